#!/usr/bin/env bash
# On a screen smaller than 1024 x 720 (cmake/run-on-xvfb.sh --screen=800x600)
# the program beeps, says so in its alert before it opens anything, and
# quits cleanly once the alert's OK is pressed: the project named on the
# command line is not opened, the quit steps run, the status is 0.
#   small-screen.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=small-screen
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session"
empty_project "$session/Small.TorvelProject" DV-PAL
export TORVEL_TRACE_LIFECYCLE=1
start "$session/Small.TorvelProject"
# The alert: the program's only window, once the log says why.
alert=
for _ in $(seq 1 600); do
  if grep -q 'smaller than 1024 x 720' "$session/log"; then
    alert=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$alert" ] && break
  fi
  kill -0 "$pid" 2>/dev/null || relaunch_refused || fail "the program ended (status $status) before its alert"
  sleep 0.1
done
[ -n "$alert" ] || fail "no alert about the screen"
grep -q 'the screen (800 x 600)' "$session/log" || fail "the program measured another screen"
sleep 1
ffmpeg -v error -y -f x11grab -video_size 800x600 -i "$DISPLAY" -frames:v 1 "$shots/small-screen-alert.png" ||
  fail "no screenshot"
[ "$(xdotool search --onlyvisible --name '^Torvel$|TorvelProject|— DV PAL' 2>/dev/null | wc -l)" -eq 0 ] ||
  fail "the main window is shown behind the alert"
# OK by its key, pressed again while a loaded machine loses it.
for _ in $(seq 1 10); do
  xdotool windowactivate --sync "$alert" 2>/dev/null
  press_key_in_focus Return "$alert"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break 2
    sleep 0.1
  done
done
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q '^quit: terminate now$' "$session/log" || fail "the quit steps did not run"
! grep -q 'launch: opening project' "$session/log" || fail "the project was opened on a screen too small"
echo "small-screen: alert answered, the program quit with status 0"
