#!/usr/bin/env bash
# Builds the decoder library's threaded tests under ThreadSanitizer
# (build/tsan-decoder) and runs them: the output stages, the movie writer
# and the decoding threads (the runs that draw through their own
# call-backs, not OpenGL). Not part of scripts/test.sh: the build takes
# several minutes of processor time (Qt, the media framework and the whole
# library under ThreadSanitizer).
#   TORVEL_JOBS=N   parallel build jobs (default: processor count)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TORVEL_JOBS:-$(nproc)}
cmake -S . -B build/tsan-decoder -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTORVEL_TSAN=ON -DTORVEL_TESTS=ON -DTORVEL_APP=OFF \
  -DTORVEL_FOLDERS="testsupport;platform/loom;platform/flint;platform/gfx;platform/gl;platform/media;platform/tapelink;platform/quickvane;strandel" >/dev/null
cmake --build build/tsan-decoder -j "$jobs" --target strandel_output_tests strandel_movie_tests strandel_decoder_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"
status=0
build/tsan-decoder/strandel/output/tests/strandel_output_tests --gtest_brief=1 || status=$?
build/tsan-decoder/strandel/movie/tests/strandel_movie_tests --gtest_brief=1 \
  --gtest_filter='KSMovieWriterTest.*:-*PastFourGibibytes*' || status=$?
build/tsan-decoder/strandel/decoder/tests/strandel_decoder_tests --gtest_brief=1 \
  --gtest_filter='*SlowDisplay*:*DisplayOrder/IBBP:*StreamsEndCleanly*:*DecoderMovieTest*i1080scenes*:*DecoderLiveTest*' || status=$?
exit $status
