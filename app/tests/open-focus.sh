#!/usr/bin/env bash
# A project opened on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800): from the command line the clip movies start opening in idle
# time (the movie preloader, traced with TORVEL_TRACE_PRELOADER) and Close
# stops that walk while it is still under way (the mouse kept moving holds
# it back); then Open from the welcome window, and with no click in the
# window the keys reach the timeline: Select All and Delete (the
# backspace key) empty it.
#   open-focus.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=open-focus
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
export TORVEL_TRACE_PRELOADER=1 TORVEL_TRACE_TIMELINE=1
mkdir -p "$session/Ten.TorvelProject/Media"
cp "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj"

preloader() { grep '^movie preloader: ' "$session/log" | tail -n 1; }
# The pointer moves on (every 0.3 s) until the walk is to be let go.
keep_mouse_moving() {
  while :; do
    xdotool mousemove 300 300 2>/dev/null
    sleep 0.3
    xdotool mousemove 340 320 2>/dev/null
    sleep 0.3
  done
}
keep_mouse_moving &
mover=$!
trap 'kill $mover 2>/dev/null; finish' EXIT

start "$session/Ten.TorvelProject"
await_name '^Ten — DV PAL$' 600
main=$found
log_has "movie preloader: starts" 300 || fail "opening the project did not start the movie preloader"
# Nothing else stops the walk once the project's views have settled.
sleep 3
[ "$(preloader)" = "movie preloader: starts" ] || fail "the movie preloader stopped by itself: $(preloader)"
grab open-focus-opened

xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+w
await_name '^Welcome to Torvel$'
welcome=$found
xdotool keyup w keyup Control_L
kill $mover 2>/dev/null
wait $mover 2>/dev/null
log_has "movie preloader: stops" 100 || fail "closing the project left the movie preloader running"
[ "$(preloader)" = "movie preloader: stops" ] || fail "the movie preloader runs on after Close: $(preloader)"

# Open from the welcome window: the panel, the project file.
opens=$(count_of "movie preloader: starts")
for _ in $(seq 1 5); do
  eval "$(xdotool getwindowgeometry --shell "$welcome")"
  xdotool mousemove --sync $((X + 110 + 190)) $((Y + 140)) click 1
  for _ in $(seq 1 50); do
    panel=$(xdotool search --onlyvisible --name 'Open a Project' 2>/dev/null | head -n 1)
    [ -n "$panel" ] && break 2
    sleep 0.1
  done
done
[ -n "$panel" ] || fail "the welcome window's Open showed no panel"
choose "$panel" "$session/Ten.TorvelProject/Ten.TorvelProj"
await_name '^Ten — DV PAL$' 600
main=$found
await_traced video 'Clip 1' 300 || fail "the opened project shows no clips: $(traced video)"
[ "$(count_of "movie preloader: starts")" -gt "$opens" ] || fail "Open did not start the movie preloader"
await_focus "$main"
grab open-focus-reopened

# Select All takes the timeline's clips and Delete, which only the view
# holding the window's keyboard answers, clears them. Pressed again while the
# track still holds clips (a loaded machine can lose a key).
emptied=
for _ in 1 2 3; do
  xdotool key ctrl+a
  sleep 0.5
  xdotool key BackSpace
  await_traced video '^timeline: video$' 50 && { emptied=1; break; }
done
grab open-focus-deleted
[ -n "$emptied" ] || fail "keys after Open did not reach the timeline: $(traced video)"
echo "open-focus: ok"
