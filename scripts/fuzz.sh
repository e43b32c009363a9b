#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for
# TORVEL_FUZZ_SECONDS seconds (default 20), starting from its checked-in corpus.
# The mutation seed is fixed (TORVEL_FUZZ_SEED, default 1), so a run walks the
# same inputs as a longer run made before it with the same seed. The targets
# run TORVEL_JOBS at a time (default: processor count); line tables are all
# the debug information a finding's stack needs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${TORVEL_FUZZ_SECONDS:-20}
jobs=${TORVEL_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DTORVEL_FUZZ=ON -DTORVEL_TESTS=OFF -DTORVEL_APP=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
list=build/fuzz/fuzzers.txt
[ -f "$list" ] || { echo "fuzz: no targets"; exit 0; }
# One fuzzer: its corpus copied into a scratch folder, its log kept, its
# finding printed.
fuzz_one() {
  local name=$1 corpus=$2 exe work
  exe=$(find build/fuzz -type f -name "$name" -perm -u+x | head -n 1)
  work=$(mktemp -d)
  [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $name for ${seconds} s"
  local result=0
  "$exe" -seed="${TORVEL_FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=65536 \
    -artifact_prefix="build/fuzz/$name-" "$work" > "build/fuzz/$name.log" 2>&1 || result=$?
  if [ $result -ne 0 ]; then
    echo "fuzz: $name found a failure:"; tail -n 40 "build/fuzz/$name.log"
  fi
  rm -rf "$work"
  return $result
}

status=0
running=()
while IFS='=' read -r name corpus; do
  fuzz_one "$name" "$corpus" &
  running+=($!)
  if [ ${#running[@]} -ge "$jobs" ]; then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
done < "$list"
for pid in "${running[@]}"; do
  wait "$pid" || status=1
done
exit $status
