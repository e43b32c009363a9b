#!/usr/bin/env bash
# Builds the capture layer's tests under ThreadSanitizer (build/tsan-capture)
# and runs them: the deck list rebuilt on another thread, the decks' polling
# threads, the DV receive stream of the simulated camcorder, the DV
# captor's capture thread, the buffered DV file object against the
# toolbox's I/O thread and the tests' fault-injecting request thread, and the
# default sound output's play thread against a sound server that stops. Not part of scripts/test.sh: the build takes
# minutes of processor time (the framework, the core and the media layer
# under ThreadSanitizer).
#   TORVEL_JOBS=N   parallel build jobs (default: processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TORVEL_JOBS:-$(nproc)}
cmake -S . -B build/tsan-capture -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTORVEL_TSAN=ON -DTORVEL_TESTS=ON -DTORVEL_APP=OFF \
  -DTORVEL_FOLDERS="testsupport;platform/loom;platform/flint;platform/gfx;platform/gl;platform/media;platform/sound;platform/fft;platform/tapelink;platform/quickvane;support;core;media;strandel;capture" >/dev/null
cmake --build build/tsan-capture -j "$jobs" --target torvel_capture_tests torvel_tapelink_tests \
  torvel_media_dvfile_tests torvel_sound_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"
status=0
build/tsan-capture/capture/tests/torvel_capture_tests --gtest_brief=1 || status=$?
build/tsan-capture/platform/tapelink/tests/torvel_tapelink_tests --gtest_brief=1 \
  --gtest_filter='DVReceiver.*:AVCBus.*:SimulatedDV.*' || status=$?
build/tsan-capture/media/tests/torvel_media_dvfile_tests --gtest_brief=1 || status=$?
build/tsan-capture/platform/sound/tests/torvel_sound_tests --gtest_brief=1 || status=$?
exit $status
