#!/usr/bin/env bash
# A camcorder of the other television standard on the display it is given
# (1280 x 800): the simulated DV camcorder plays an NTSC tape made by ffmpeg
# and is on the bus from launch; the project opened is DV-PAL with a clip.
# Opening the project refuses the camcorder as the current camera: camera
# mode shows no camera, the camera menu lists it as of the other video
# standard and choosing it explains so; Import captures nothing and no
# low-resolution alert comes. Screenshots go to the folder given.
#   camera-wrong-standard.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=camera-wrong-standard
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x480:rate=30000/1001:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -shortest \
  -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
dv_clip_package Pal "$fixture"

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Pal — DV PAL$'
# The camcorder found (before or after the project opened, as the bus
# answers).
log_has "camera: camera list changed (1 decks" 600 || fail "the camcorder was not found on the bus"

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
menu_x=63

# Camera mode: no camera is current, so the view says none is connected.
click_until $switch_x $switch_y "camera: help button shown"
sleep 1
grab "wrong-standard-camera-mode"
log_has 'camera: state [2-9]' 1 && fail "the NTSC camcorder was made the current camera"

# The menu names the camcorder as of the other standard.
log_has 'camera: menu \[Simulated DV Camcorder (other video standard)\]' 300 ||
  fail "the menu does not mark the camcorder: $(grep 'camera: menu' "$session/log" | tail -n 1)"
# Choosing it explains why it cannot be used.
open_menu_and_choose_first() {
  click_at $menu_x $import_y
  sleep 1
  xdotool key Down Return
}
until_logged "^alert: The camera's video standard does not match | shown" open_menu_and_choose_first
grab "wrong-standard-alert"
for _ in $(seq 1 60); do
  [ "$(count_of "^alert: The camera's video standard does not match | answered")" -gt 0 ] && break
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" = "$main" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$window" | sed 's/^/ALERT_/')"
    xdotool mousemove --sync $((ALERT_X + ALERT_WIDTH - 69)) $((ALERT_Y + ALERT_HEIGHT - 32)) click 1
  done
  sleep 0.5
done
[ "$(count_of "^alert: The camera's video standard does not match | answered")" -gt 0 ] ||
  { grab "wrong-standard-alert-stayed"; fail "the alert could not be answered"; }

# Play and Import reach no camera: nothing is captured, no low-resolution
# alert.
click_at $middle $transport_y
click_at $middle $import_y
sleep 3
grab "wrong-standard-import"
log_has 'camera: capture started' 1 && fail "Import captured from the camcorder of the other standard"
log_has '^alert: Low-resolution picture' 1 && fail "Import told of low-resolution frames"
log_has 'camera: state [2-9]' 1 && fail "the NTSC camcorder became the current camera"
ls "$package/Media" | grep -qv '^Clip1.dv$' && fail "a file came into Media: $(ls "$package/Media")"
until_logged "camera: left" click_at $switch_x $switch_y
quit_program
echo "camera wrong standard: passed"
