#!/usr/bin/env bash
# The camcorder's sound in camera mode, on the display it is given (1280 x
# 800), played into a sound server of the test's own: the simulated DV
# camcorder plays a PAL tape made by ffmpeg whose sound is a 440 Hz tone at
# the sample rate given (48000 or 32000). Playing the tape in camera mode
# sounds the tone (recorded from the server's output); the master volume
# slider (under the camera picture) drawn down to a quarter lowers it.
# Screenshots go to the folder given.
#   camera-sound.sh <torvel> <screenshot folder> <sample rate>
set -u
program=$1
shots=$2
rate=$3
mkdir -p "$shots"
test_name="camera-sound ($rate)"
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=60" \
  -f lavfi -i "aevalsrc='0.5*sin(2*PI*440*t)':d=60:s=$rate" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar "$rate" -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$fx/tape.dv")" = "$rate" ] ||
  fail "the tape's sound is not at $rate Hz"

own_sound_server torvel_out
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Sound.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1
start_camera_window '^Sound — DV PAL$'

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
slider_left=$((X + 544))
slider_right=$((X + 645))
slider_y=$((Y + 512))

# Records the server's output for $2 seconds into "$session/$1.wav" and
# prints the loudest tenth of a second's amplitude of the 440 Hz tone in it
# (0 to 1). A recording during which the program lost the server (a loaded
# machine can stall its stream; the program says so) is made again.
record_level() {
  local lost recorder
  for _ in 1 2 3; do
    lost=$(count_of "sound device failed")
    parecord --device=torvel_out.monitor --file-format=wav --rate=48000 --channels=1 "$session/$1.wav" &
    recorder=$!
    sleep "$2"
    kill -INT "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    [ "$(count_of "sound device failed")" = "$lost" ] && break
    sleep 1
  done
  tone_level "$session/$1.wav" 440
}
# Whether $1 > $2 (decimal numbers).
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }

click_until $switch_x $switch_y "camera: state 2"
grep -q 'camera: playback volume 256' "$session/log" || fail "camera mode did not take the full master volume"
click_until $middle $transport_y "camera: state 3"
sleep 1
loud=$(record_level full 2)
grab "camera-sound-$rate-playing"
above "$loud" 0.1 || fail "the tape's tone was not heard in camera mode (level $loud)"

# The slider's knob (at its right end) drawn to a quarter of its way.
xdotool mousemove --sync "$slider_right" "$slider_y" mousedown 1
target=$((slider_left + (slider_right - slider_left) / 4))
for step in $(seq 1 10); do
  xdotool mousemove --sync $((slider_right - (slider_right - target) * step / 10)) "$slider_y"
  sleep 0.05
done
xdotool mouseup 1
# The camera view takes the slider's last value.
level=
for _ in $(seq 1 100); do
  level=$(grep 'camera: playback volume' "$session/log" | tail -n 1 | awk '{print $4}')
  [ -n "$level" ] && [ "$level" -lt 128 ] && break
  sleep 0.1
done
[ "$level" -gt 16 ] && [ "$level" -lt 128 ] || fail "the slider set the playback volume to $level"
sleep 1
quiet=$(record_level down 2)
grab "camera-sound-$rate-down"
above "$quiet" 0.01 || fail "the tone went silent at playback volume $level (before: $loud)"
above "$(python3 -c "print($loud * 0.6)")" "$quiet" ||
  fail "the tone stayed at level $quiet after the volume went down to $level (before: $loud)"

until_logged "camera: state 2" click_at $((middle - 48)) $transport_y
until_logged "camera: left" click_at $switch_x $switch_y
# Out of camera mode the program's streamed sound plays at the level it had
# before; the slider's level was the camcorder's.
after=$(grep 'camera: playback volume' "$session/log" | tail -n 1 | awk '{print $4}')
[ "$after" = 256 ] || fail "after camera mode the streamed sound stays at playback volume $after"
quit_program
echo "camera sound: passed (levels $loud, then $quiet at volume $level)"
