#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for
# TORVEL_FUZZ_SECONDS seconds (default 20), starting from its checked-in corpus.
# The mutation seed is fixed (TORVEL_FUZZ_SEED, default 1), so a run walks the
# same inputs as a longer run made before it with the same seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${TORVEL_FUZZ_SECONDS:-20}
jobs=${TORVEL_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVEL_FUZZ=ON -DTORVEL_TESTS=OFF -DTORVEL_APP=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
list=build/fuzz/fuzzers.txt
[ -f "$list" ] || { echo "fuzz: no targets"; exit 0; }
status=0
while IFS='=' read -r name corpus; do
  exe=$(find build/fuzz -type f -name "$name" -perm -u+x | head -n 1)
  work=$(mktemp -d)
  [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $name for ${seconds} s"
  if ! "$exe" -seed="${TORVEL_FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=65536 \
       -artifact_prefix="build/fuzz/$name-" "$work" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name found a failure:"; tail -n 40 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done < "$list"
exit $status
