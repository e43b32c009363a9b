#!/usr/bin/env bash
# The camera menu with an HDV camcorder and a web camera, on the display it
# is given (1280 x 800): a simulated HDV camcorder on the bus holding a
# short transport-stream tape made by ffmpeg, and a simulated web camera
# filming a movie. The menu (its button left of Import) lists the camcorder
# first, then the web camera. Choosing the web camera starts it in camera
# mode; choosing the camcorder then leaves the web camera, makes the
# camcorder current and camera mode shows it (its state and time code), and
# Play runs its tape. Screenshots go to the folder given.
#   camera-hdv-menu.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-hdv-menu
. "$(dirname "$0")/session.sh"
fixture_tool="${TORVEL_SOURCE_DIR:-$(dirname "$0")/../..}/strandel/ts/tests/hdv_fixture.py"
[ -f "$fixture_tool" ] || fail "no $fixture_tool"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=4" \
  -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
  -c:a mp2 -b:a 384k -ac 2 -f mpegts -pes_payload_size 0 -muxrate 27M "$fx/plain.ts" || fail "ffmpeg: the tape"
python3 "$fixture_tool" "$fx/plain.ts" "$fx/tape.m2t" --registration TSHV --aux || fail "the tape's HDV packs"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"

write_prefs DefaultVideoFormat HDV1080I25 TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t" \
  SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Menu.TorvelProject"
empty_project "$package" HDV1080I25

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window "^Menu — "

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
menu_x=63

# The camera switch shows camera mode: the camcorder is found and stopped.
until_logged "camera: state 2" click_at $switch_x $switch_y
# Both cameras in the menu, the camcorder first.
log_has 'camera: menu \[Simulated HDV Camcorder[^]]*\] \[Simulated Camera\]' 600 ||
  { grab "hdv-menu-not-listed"; fail "the menu does not list the camcorder, then the web camera: $(grep 'camera: menu' "$session/log" | tail -n 1)"; }
grab "hdv-menu-camcorder"

# Opens the camera menu and chooses its item $1 (1 the first) with the keys.
choose_item() {
  click_at $menu_x $import_y
  sleep 1
  grab "hdv-menu-open-$1"
  local keys=()
  for _ in $(seq 1 "$1"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
# The web camera: its preview starts in place of the camcorder.
until_logged 'camera: chose web camera "Simulated Web Camera" input 0' choose_item 2
log_has 'camera: web camera on "Simulated Web Camera"' 300 || { grab "hdv-menu-web-camera-off"; fail "the web camera did not start"; }
grab "hdv-menu-web-camera"

# The camcorder again: chosen by name, the web camera let go, its state
# shown again in camera mode.
states_before=$(count_of "camera: state 2")
until_logged 'camera: chose deck 1 "Simulated HDV Camcorder"' choose_item 1
for _ in $(seq 1 300); do
  [ "$(count_of "camera: state 2")" -gt "$states_before" ] && break
  sleep 0.1
done
[ "$(count_of "camera: state 2")" -gt "$states_before" ] || { grab "hdv-menu-no-state"; fail "camera mode does not show the camcorder"; }
grab "hdv-menu-chosen"
# It is the current deck: Play runs its tape, which plays to its end and
# stops there.
stops_before=$(count_of "camera: state 2")
until_logged "camera: state 3" click_at $middle $transport_y
grab "hdv-menu-playing"
for _ in $(seq 1 600); do
  [ "$(count_of "camera: state 2")" -gt "$stops_before" ] && break
  sleep 0.1
done
[ "$(count_of "camera: state 2")" -gt "$stops_before" ] || { grab "hdv-menu-not-stopped"; fail "the tape did not play to its end"; }
grep -q '^alert: ' "$session/log" && { grab "hdv-menu-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
until_logged "camera: left" click_at $switch_x $switch_y
quit_program
echo "camera menu with an HDV camcorder: passed"
