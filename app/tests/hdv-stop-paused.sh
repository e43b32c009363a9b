#!/usr/bin/env bash
# Stop from pause during an HDV capture, then the camcorder pulled out, on
# the display it is given (1280 x 800): a simulated HDV camcorder plays a
# 40 s transport-stream tape made by ffmpeg onto a disk made slow (each
# picture written takes 120 ms longer), so the decoder falls behind. The
# tape is paused under the capture, then stopped: the "Finishing the HDV
# import" panel waits for the decoder as after a stop from play. The
# camcorder is then pulled out (its tape file removed): the wait ends at
# once, the user is told the import ended before all was written, and the
# clip keeps what was written, a movie ffprobe reads. Screenshots go to the
# folder given.
#   hdv-stop-paused.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-stop-paused"
. "$(dirname "$0")/session.sh"
fixture_tool="${TORVEL_SOURCE_DIR:-$(dirname "$0")/../..}/strandel/ts/tests/hdv_fixture.py"
[ -f "$fixture_tool" ] || fail "no $fixture_tool"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=25:duration=40" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=40" \
  -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
  -c:a mp2 -b:a 384k -ac 2 -f mpegts -pes_payload_size 0 -muxrate 27M "$fx/plain.ts" || fail "ffmpeg: the tape"
python3 "$fixture_tool" "$fx/plain.ts" "$fx/tape.m2t" --registration TSHV --aux || fail "the tape's HDV packs"

write_prefs DefaultVideoFormat HDV1080I25 TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t"
package="$session/Cam.TorvelProject"
empty_project "$package" HDV1080I25

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1 TORVEL_HDV_SLOW_WRITE_MS=120
start_camera_window "^Cam — "

movies() { ls "$package/Media/"*.mov 2>/dev/null; }
frames_of() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null
}

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
play_x=$middle stop_x=$((middle - 48)) pause_x=$((middle + 48))

click_until $switch_x $switch_y "camera: state 2"
click_until $play_x $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"
for _ in $(seq 1 600); do
  [ -n "$(movies)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
[ -n "$(movies)" ] || fail "no movie for the capture"
sleep 4
# Paused in play, then stopped: the completion wait comes.
click_until $pause_x $transport_y "camera: state 8"
grab "hdv-stop-paused-paused"
click_until $stop_x $transport_y "camera: HDV completion wait$"
log_has "panel: Finishing the HDV import | shown" 300 || { grab "hdv-stop-paused-no-panel"; fail "no completion panel after Stop from pause"; }
sleep 1
grab "hdv-stop-paused-completing"
log_has "camera: HDV completion wait completed" 1 && fail "the decoder caught up before the camcorder could be pulled out"

# Pulled out: the wait ends at once, the user is told, the clip is kept.
rm -f "$fx/tape.m2t"
log_has "camera: HDV completion wait ended: the camera is gone" 100 ||
  { grab "hdv-stop-paused-still-waiting"; fail "the wait went on after the camcorder was pulled out"; }
log_has "^alert: The HDV import ended before all of it was written. | shown" 100 ||
  fail "no alert told that the import ended early"
log_has "camera: HDV capture ended" 300 || fail "the capture did not end"
grab "hdv-stop-paused-gone"
movie=$(movies | head -n 1)
for _ in $(seq 1 300); do
  frames=$(frames_of "$movie")
  [ -n "$frames" ] && [ "$frames" -gt 0 ] && break
  sleep 0.1
done
[ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "ffprobe reads no pictures in the capture's movie"
# The alert goes with its default button.
for _ in $(seq 1 60); do
  [ "$(count_of '^alert: The HDV import ended before all of it was written. | answered')" -gt 0 ] && break
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" = "$main" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$window" | sed 's/^/ALERT_/')"
    xdotool mousemove --sync $((ALERT_X + ALERT_WIDTH - 69)) $((ALERT_Y + ALERT_HEIGHT - 32)) click 1
  done
  sleep 0.5
done
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv stop paused: passed ($frames pictures kept)"
