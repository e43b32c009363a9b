#!/usr/bin/env bash
# An HDV camcorder whose stream the decoder can take nothing from, on the
# display it is given (1280 x 800): a simulated HDV camcorder plays a tape
# made by ffmpeg whose program tables were left out, so no video stream is
# known. The Edit/Camera switch shows the camera, Play runs the tape and
# Import captures; the capture ends and the user is told, with the camera
# alert, that nothing could be taken from the camera, rather than finding
# no clip and no word. No movie is left in the project's Media folder, and
# the program runs on and quits cleanly. Screenshots go to the folder given.
#   hdv-no-video.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-no-video"
. "$(dirname "$0")/session.sh"
fixture_tool="${TORVEL_SOURCE_DIR:-$(dirname "$0")/../..}/strandel/ts/tests/hdv_fixture.py"
[ -f "$fixture_tool" ] || fail "no $fixture_tool"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=25:duration=8" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=8" \
  -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
  -c:a mp2 -b:a 384k -ac 2 -f mpegts -pes_payload_size 0 -muxrate 27M "$fx/plain.ts" || fail "ffmpeg: the tape"
python3 "$fixture_tool" "$fx/plain.ts" "$fx/packed.m2t" --registration TSHV --aux || fail "the tape's HDV packs"
# Every packet of the program association table (PID 0) left out.
python3 - "$fx/packed.m2t" "$fx/tape.m2t" <<'PY' || fail "the tape without its tables"
import sys
data = open(sys.argv[1], "rb").read()
packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
open(sys.argv[2], "wb").write(b"".join(p for p in packets if ((p[1] & 0x1F) << 8 | p[2]) != 0))
PY

write_prefs DefaultVideoFormat HDV1080I25 TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t"
package="$session/NoVideo.TorvelProject"
empty_project "$package" HDV1080I25
cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window "^NoVideo — "

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208

click_until $switch_x $switch_y "camera: state 2"
click_until $middle $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"
grab "$test_name-capturing"

title="The camera could not be found or did not respond. Check its connection and power."
answer_titled_alert "$title" 0 "$test_name-alert"
grep -q "^alert: Some pictures were lost" "$session/log" && fail "pictures were said to be lost"
[ -z "$(movies)" ] || fail "movies were left in the Media folder: $(movies)"
last=$(grep 'camera: \(capture started\|HDV capture ended\)' "$session/log" | tail -n 1)
case $last in "camera: HDV capture ended"*) ;; *) fail "the capture still counts as running" ;; esac
sleep 2
[ "$(alert_shown "$title")" = 1 ] || fail "the camera alert came $(alert_shown "$title") times"
grab "$test_name-after"
quit_program
grep -q 'AddressSanitizer\|runtime error:' "$session/log" && fail "the sanitizers reported a fault"
echo "hdv no video: passed"
