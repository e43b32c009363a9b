#!/usr/bin/env bash
# A web-camera recording that cannot start, on the display it is given
# (1280 x 800): the simulated web camera previews in camera mode, the
# project's Media folder is made immutable, and Import cannot make the
# recording's file. One alert tells the user that the capture failed, the
# Import button is off again and the preview runs on. Skipped where folders
# cannot be made immutable. Screenshots go to the folder given.
#   web-camera-record-failure.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=web-camera-record-failure
shot=web-camera-record-failure
. "$(dirname "$0")/session.sh"

# The camera's microphone: a sound server of the test's own with a tone.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Web.TorvelProject"
empty_project "$package" DV-PAL
media=$package/Media
mkdir -p "$media"
locked=
unlock() { [ -n "$locked" ] && chattr -i "$media" 2>/dev/null; locked=; }
trap 'unlock; finish' EXIT

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Web — DV PAL$'

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244

log_has 'camera: menu.*\[Simulated Camera\]' 300 || fail "the camera menu never listed the web camera"
until_logged "camera: web camera on" click_at $switch_x $switch_y
if ! chattr +i "$media" 2>/dev/null; then
  echo "web-camera-record-failure: skipped, chattr cannot make the Media folder immutable here"
  exit 77
fi
locked=1
touch "$media/probe" 2>/dev/null && fail "the immutable Media folder still takes files"
until_logged "camera: web camera recording did not start" click_at $middle $import_y
log_has '^alert: .* | shown' 100 || { grab "$shot-no-alert"; fail "no alert told that the recording did not start"; }
grab "$shot-alert"
for _ in $(seq 1 60); do
  other=
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" != "$main" ] && other=$window
  done
  [ -z "$other" ] && [ "$(count_of '^alert: .* | answered')" -gt 0 ] && break
  if [ -n "$other" ]; then
    # Its default button sits at its lower right.
    eval "$(xdotool getwindowgeometry --shell "$other" | sed 's/^/ALERT_/')"
    xdotool mousemove --sync $((ALERT_X + ALERT_WIDTH - 69)) $((ALERT_Y + ALERT_HEIGHT - 32)) click 1
  fi
  sleep 0.5
done
[ "$(count_of '^alert: .* | answered')" -gt 0 ] || { grab "$shot-alert-stayed"; fail "the alert could not be answered"; }
grep -q "camera: capture started" "$session/log" && fail "the failed recording counted as started"
sleep 1
grab "$shot-after"
unlock
click_until $switch_x $switch_y "camera: left"
# A question about saving is answered with its default (save).
for _ in $(seq 1 10); do
  xdotool key --window "$main" ctrl+q
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break 2
    sleep 0.1
  done
  xdotool key Return
done
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
grep -q 'AddressSanitizer\|runtime error:' "$session/log" && fail "the sanitizers reported a fault"
echo "web camera record failure: passed"
