#!/usr/bin/env bash
# Two cameras of one name in the camera menu: a simulated DV camcorder on
# the bus and a simulated web camera whose input bears the camcorder's
# name. Both are listed, the camcorder first, and each item chooses its
# own camera: the second the web camera (its preview starts), the first
# the camcorder again (camera mode shows its stopped tape, the status
# screen in front once no picture comes).
#   camera-menu-same-name.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-menu-same-name
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=4" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"

name="Simulated DV Camcorder"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv" \
  SimulatedWebCameraMovie "$fx/film.mp4" SimulatedWebCameraName "$name"
package="$session/Same.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window "^Same — "

switch_x=57 switch_y=204
import_y=244
menu_x=63

until_logged "camera: state 2" click_at $switch_x $switch_y
log_has "camera: menu \\[$name\\] \\[$name\\]\$" 600 ||
  { grab "same-name-not-listed"; fail "the menu does not list both cameras: $(grep 'camera: menu' "$session/log" | tail -n 1)"; }

# Opens the camera menu and chooses its item $1 (1 the first) with the keys.
choose_item() {
  click_at $menu_x $import_y
  sleep 1
  grab "same-name-open-$1"
  local keys=()
  for _ in $(seq 1 "$1"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
until_logged "camera: chose web camera \"Simulated Web Camera\" input 0" choose_item 2
log_has 'camera: web camera on "Simulated Web Camera"' 300 || { grab "same-name-web-camera-off"; fail "the web camera did not start"; }
grab "same-name-web-camera"

states_before=$(count_of "camera: state 2")
screens_before=$(count_of "camera: status screen shown")
until_logged "camera: chose deck 1 \"$name\"" choose_item 1
for _ in $(seq 1 300); do
  [ "$(count_of "camera: state 2")" -gt "$states_before" ] && break
  sleep 0.1
done
[ "$(count_of "camera: state 2")" -gt "$states_before" ] || { grab "same-name-no-state"; fail "camera mode does not show the camcorder"; }
grab "same-name-camcorder"
# The stopped tape sends no pictures: after a second the status screen is
# put in front of whatever picture was last shown.
for _ in $(seq 1 200); do
  [ "$(count_of "camera: status screen shown")" -gt "$screens_before" ] && break
  sleep 0.1
done
[ "$(count_of "camera: status screen shown")" -gt "$screens_before" ] ||
  { grab "same-name-no-status"; fail "the status screen did not come back"; }
grab "same-name-status-screen"
grep -q '^alert: ' "$session/log" && { grab "same-name-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
until_logged "camera: left" click_at $switch_x $switch_y
quit_program
echo "camera menu, two cameras of one name: passed"
