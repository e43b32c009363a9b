#!/usr/bin/env bash
# The welcome window of a user with no project, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): it is up after the launch; its Create
# button brings the new-project panel, and the project made there replaces
# it; closing the project (Command-W) brings it back; its Open button brings
# the open panel, and the project opened there replaces it again.
#   welcome.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=welcome
. "$(dirname "$0")/session.sh"

grab() {
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
choose() {
  await_focus "$1"
  xdotool key --window "$1" ctrl+a
  xdotool type --window "$1" --delay 10 "$2"
  # The field's completion list may come up late (the folder is read in the
  # background) and takes the first Return for itself: Return is pressed
  # again for as long as the panel stays, 30 s at most.
  for _ in $(seq 1 30); do
    xdotool key --window "$1" Return 2>/dev/null
    for _ in $(seq 1 10); do
      xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
      sleep 0.1
    done
  done
  fail "the panel stayed after Return"
}
# Clicks one of the welcome window's three large buttons (0, 1 or 2).
press() {
  eval "$(xdotool getwindowgeometry --shell "$welcome")"
  xdotool mousemove --sync $((X + 110 + 190 * $1)) $((Y + 140)) click 1
}

# A display that takes no client at launch gets the program again.
await_launch start '^Welcome to Torvel$'
welcome=$found
grab welcome-launch
press 0
await_name 'Create a New Project'
choose "$found" "$session/Fresh"
await_name '^Fresh — '
main=$found
await_gone '^Welcome to Torvel$'
[ -f "$session/Fresh.TorvelProject/Fresh.TorvelProj" ] || fail "no project made from the welcome window"
grab welcome-created

xdotool key --window "$main" ctrl+w
await_name '^Welcome to Torvel$'
# The window the key went to has gone: nothing may keep the key down.
xdotool keyup w keyup Control_L
welcome=$found
grab welcome-after-close
press 1
await_name 'Open a Project'
await_focus "$found"
grab welcome-open-panel
choose "$found" "$session/Fresh.TorvelProject/Fresh.TorvelProj"
await_name '^Fresh — '
await_gone '^Welcome to Torvel$'
grab welcome-opened
echo "welcome: ok"
