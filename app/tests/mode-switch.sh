#!/usr/bin/env bash
# The camera/edit switch on the display it is given (1280 x 800), in an
# empty DV-PAL project with no camera: its left half is the camera and its
# right half editing. A click on the half of the mode the window is in
# changes nothing, a click on the other half or on the middle changes the
# mode; in camera mode the scrubber bar is out of the window, back in edit
# mode it is in it again. Screenshots go to the folder given.
#   mode-switch.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=mode-switch
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_MENUS=1
start_empty_project Switch
switch_y=204 left=35 middle=57 right=80

# The modes the clicks brought (opening the project applies edit mode
# first).
modes() { grep -a '^camera: mode ' "$session/log" | sed 's/^camera: mode //' | sed -n '/^camera/,$p'; }
# Every click before is handled once a menu opened after them has shown.
settle() {
  local before
  before=$(count_of '^menu: File | end$')
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove --window "$main" 20 10 click 1
  for _ in $(seq 1 100); do
    [ "$(count_of '^menu: File | end$')" -gt "$before" ] && break
    sleep 0.1
  done
  xdotool key Escape
  sleep 0.3
}

# Editing: the right half is ignored, the left half shows the camera.
click_at $right $switch_y
click_until $left $switch_y '^camera: mode camera'
grab mode-switch-camera
# Camera: the left half is ignored, the right half goes back to editing.
click_at $left $switch_y
click_until $right $switch_y '^camera: mode edit'
# The middle changes the mode whichever it is.
click_until $middle $switch_y '^camera: mode camera'
click_until $middle $switch_y '^camera: mode edit'
settle
grab mode-switch-edit
expected="camera, scrubber bar kept aside
edit, scrubber bar in the window
camera, scrubber bar kept aside
edit, scrubber bar in the window"
[ "$(modes)" = "$expected" ] || fail "the switch went through these modes: $(modes | tr '\n' ';')"
quit_program
echo "mode-switch: each half of the switch as the mode wants it, the scrubber bar out of the window in camera mode"
