#!/usr/bin/env bash
# Installs what is missing, builds Torvel with the sanitizers and runs every
# test; then builds the fuzz targets with clang and runs each one briefly.
#   TORVEL_FUZZ_SECONDS=N   how long each fuzzer runs (default 20; 0 skips fuzzing)
#   TORVEL_JOBS=N           parallel build and test jobs (default: processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=${TORVEL_JOBS:-$(nproc)}

bash scripts/install-deps.sh

# Line tables (-g1) are all a sanitizer's stack needs: full debug information
# costs a third more compile time and twice the object bytes to link.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DTORVEL_SANITIZE=ON -DTORVEL_TESTS=ON >/dev/null
cmake --build build/test -j "$jobs"
built=$(date +%s)
echo "build: $((built - start)) s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600 || status=$?
tested=$(date +%s)
echo "tests: $((tested - built)) s"

# The encoder's threads under ThreadSanitizer: its worker pool's own test and
# the encoder's test program (every whole encode runs on the engine's
# threads), the latter split into shards run side by side.
if [ $status -eq 0 ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTORVEL_TSAN=ON -DTORVEL_TESTS=ON -DTORVEL_APP=OFF \
    -DTORVEL_FOLDERS="testsupport;platform/flint;platform/fft;encoder;hdvexport" >/dev/null
  cmake --build build/tsan -j "$jobs" --target encoder_pool_tests encoder_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  build/tsan/encoder/tests/encoder_pool_tests --gtest_brief=1 || status=$?
  shards=$(( jobs < 4 ? jobs : 4 ))
  pids=()
  # An interrupted run takes its shards with it.
  trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i build/tsan/encoder/tests/encoder_tests --gtest_brief=1 \
      >"build/tsan/encoder_tests.$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    wait "${pids[$i]}" || { status=1; cat "build/tsan/encoder_tests.$i.log"; }
  done
  trap - INT TERM
  echo "thread-sanitizer tests: $(( $(date +%s) - tested )) s"
fi

if [ "${TORVEL_FUZZ_SECONDS:-20}" != 0 ] && [ $status -eq 0 ]; then
  bash scripts/fuzz.sh || status=$?
fi
echo "total: $(( $(date +%s) - start )) s"
exit $status
