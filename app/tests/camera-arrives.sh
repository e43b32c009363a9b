#!/usr/bin/env bash
# A camcorder plugged in while the program runs, on the display it is given
# (1280 x 800). The simulated DV camcorder is on the bus while its tape file
# exists: the program starts in edit mode with none; when the tape appears
# the bus resets, the deck list is made again and the window switches to
# camera mode by itself, the deck stopped with its time code. Pulled out,
# the camera view says no camera is attached. Back in edit mode by the
# switch, the camcorder plugged in again leaves the window in edit mode:
# the switch happens once a run. Screenshots go to the folder given.
#   camera-arrives.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="camera-arrives"
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/recorded.dv" || fail "ffmpeg: the tape"

# The tape the camcorder plays is not there yet: no camcorder on the bus.
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Cam.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1
start_camera_window '^Cam — DV PAL$'
sleep 2
log_has "camera: state" 1 && fail "camera mode came without a camera"
grab "camera-arrives-none"

# Plugged in: the tape appears whole (renamed into place).
cp "$fx/recorded.dv" "$fx/tape.part"
mv "$fx/tape.part" "$fx/tape.dv"
log_has "camera: camera list changed (1 decks)" 300 || fail "the bus reset did not make the deck list again"
log_has "camera: state 2" 300 || { grab "camera-arrives-no-switch"; fail "camera mode did not come with the camera"; }
sleep 1
grab "camera-arrives-camera-mode"

# Pulled out: the camera view tells that no camera is attached.
helps=$(count_of "camera: help button shown")
rm -f "$fx/tape.dv"
log_has "camera: camera list changed (0 decks)" 300 || fail "the deck list kept the camcorder after it was pulled out"
for _ in $(seq 1 300); do
  [ "$(count_of "camera: help button shown")" -gt "$helps" ] && break
  sleep 0.1
done
[ "$(count_of "camera: help button shown")" -gt "$helps" ] \
  || { grab "camera-arrives-still-there"; fail "the camera view does not say the camera is gone"; }
sleep 1
grab "camera-arrives-gone"

# Edit mode by the switch, then the camcorder again: no second switch.
switch_x=57 switch_y=204
click_until $switch_x $switch_y "camera: left"
states=$(count_of "camera: state")
cp "$fx/recorded.dv" "$fx/tape.part"
mv "$fx/tape.part" "$fx/tape.dv"
for _ in $(seq 1 300); do
  [ "$(count_of "camera: camera list changed (1 decks)")" -ge 2 ] && break
  sleep 0.1
done
[ "$(count_of "camera: camera list changed (1 decks)")" -ge 2 ] || fail "the camcorder plugged in again was not found"
sleep 3
[ "$(count_of "camera: state")" = "$states" ] || { grab "camera-arrives-second-switch"; fail "camera mode came a second time"; }
grab "camera-arrives-edit-again"
quit_program
echo "camera arrives: passed"
