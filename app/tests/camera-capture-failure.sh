#!/usr/bin/env bash
# A DV capture that cannot write its files: camera mode with a simulated DV
# camcorder playing a tape that ffmpeg makes, the project's Media folder
# made immutable (chattr +i) once camera mode shows the deck, then Play and
# Import. The user is told with an alert, once although the failure comes
# back at every step of the picture clock; the capture ends (the Import
# button is off, nothing records), the program runs on and, the folder
# writable again, quits cleanly. Screenshots go to the folder given.
#   camera-capture-failure.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-capture-failure
shot=camera-capture-failure
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=60" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Cam.TorvelProject"
empty_project "$package" DV-PAL
media=$package/Media
mkdir -p "$media"
locked=
unlock() { [ -n "$locked" ] && chattr -i "$media" 2>/dev/null; locked=; }
trap 'unlock; finish' EXIT

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Cam — DV PAL$'


switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208

click_until $switch_x $switch_y "camera: state 2"
# The Media folder takes no more files.
if ! chattr +i "$media" 2>/dev/null; then
  # A file system (or a user) that cannot make folders immutable: the
  # failure this test makes cannot be made here.
  echo "camera-capture-failure: skipped, chattr cannot make the Media folder immutable here"
  exit 77
fi
locked=1
touch "$media/probe" 2>/dev/null && fail "the immutable Media folder still takes files"
click_until $middle $transport_y "camera: state 3"
click_at $middle $import_y
log_has 'camera: capture failure alert' 300 || { grab "$shot-no-alert"; fail "no alert told that the capture failed"; }
log_has '^alert: ' 100 || fail "no alert came up"
grab "$shot-alert"
# The alerts of the failure go away with their default button, clicked in
# each window of the program's other than the main one (the display has no
# window manager to give them the focus); the failure that comes back at
# every step brings no more.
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
alerts=$(count_of 'camera: capture failure alert')
deck_failures=$(count_of 'camera: deck failure')
sleep 5
grab "$shot-after"
[ "$(count_of 'camera: capture failure alert')" = "$alerts" ] ||
  fail "the failure was told again ($alerts, then $(count_of 'camera: capture failure alert') times)"
# Nothing records: the capture ended.
last=$(grep 'camera: capture \(started\|stopped\)' "$session/log" | tail -n 1)
[ "$last" != "camera: capture started" ] || fail "the capture still counts as running"
for file in "$media"/*; do
  [ -e "$file" ] || continue
  before=$(stat -c %s "$file")
  sleep 1
  [ "$(stat -c %s "$file")" = "$before" ] || fail "$(basename "$file") is still being written"
done
unlock
kill -0 "$pid" 2>/dev/null || fail "the program ended"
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
echo "camera capture failure: passed ($alerts failure alert(s), $(count_of '^alert: ') alert(s) in all, $deck_failures failures)"
