#!/usr/bin/env bash
# The timeline's clips and transitions cleared into the project trash, the
# project closed and the program quit, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), under the leak checker: every road
# must end with status 0, nothing left behind. The project of ten colour
# clips, two transitions and a gap is opened three times; each time Select
# All (Control+A) takes the whole timeline and the Edit menu's Clear sends
# it to the trash, then
# - the project is closed (File > Close Project by its key, Save) and the
#   saved trash holds the clips, no transition;
# - Undo brings the clips and the transitions back before the close, and
#   the saved timeline holds them again;
# - the File menu's Empty Project Trash (its question answered with Return)
#   empties the trash before the close, and the saved trash is empty.
# Screenshots go to the folder given.
#   clear-close.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=clear-close
. "$(dirname "$0")/session.sh"

write_prefs
export TORVEL_TRACE_TIMELINE=1 TORVEL_TRACE_ALERTS=1 TORVEL_TRACE_MENUS=1
# A property list's value through plistutil, by a Python expression over p.
plist() {
  plistutil -i "$project" -f xml | python3 -c "import plistlib, sys; p = plistlib.loads(sys.stdin.buffer.read()); print($1)"
}
saved_timeline='[c["name"] for c in p["videoClips"] if c.get("track") == 1]'
saved_trash='[c["name"] for c in p.get("videoTrashClips", [])]'
fixture_timeline=$(project=$fixture plist "$saved_timeline")

# Opens the fixture afresh, selects the whole timeline and clears it into
# the trash with the Edit menu's Clear (both again while the timeline still
# holds clips: a loaded machine can lose a key).
open_and_clear() {
  start_fixture_project "$fixture"
  await_traced video 'Cross Dissolve' 300 || fail "the opened project shows no transitions: $(traced video)"
  for attempt in 1 2 3; do
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool key --window "$main" ctrl+a
    sleep 0.5
    press_menu_item Edit 2 320 || { xdotool key Escape; sleep 1; continue; }
    await_traced video '^timeline: video$' 50 && break
    [ "$attempt" = 3 ] && { grab "clear-close-$1-not-cleared"; fail "Select All and Clear left $(traced video)"; }
  done
  grab "clear-close-$1-cleared"
}
# Closes the project with its key, saving at the question, and quits from
# the welcome window; the leak checker fails the program's exit on a leak.
close_and_quit() {
  local asked
  asked=$(alert_shown 'Do you want to save the changes.*')
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool key --window "$main" ctrl+w
    for _ in $(seq 1 100); do
      [ "$(alert_shown 'Do you want to save the changes.*')" -gt "$asked" ] && break 2
      sleep 0.1
    done
  done
  answer_titled_alert 'Do you want to save the changes.*' "$asked" "clear-close-$1-save-question" Return
  await_name '^Welcome to Torvel$' 300
  grab "clear-close-$1-closed"
  quit_program "$found"
}

# Cleared, closed and saved: the trash holds the clips, no transition.
open_and_clear trash
close_and_quit trash
[ "$(plist "$saved_timeline")" = "[]" ] || fail "the saved timeline still holds $(plist "$saved_timeline")"
[ "$(plist "$saved_trash")" = "$(project=$fixture plist "[n for n in $saved_timeline if n not in ('Gap', 'Cross Dissolve')]")" ] ||
  fail "the saved trash holds $(plist "$saved_trash")"

# Cleared, undone, closed and saved: the timeline as it was opened.
open_and_clear undo
for attempt in 1 2 3; do
  xdotool key --window "$main" ctrl+z
  await_traced video 'Cross Dissolve' 50 && break
  [ "$attempt" = 3 ] && { grab clear-close-undo-not-undone; fail "Undo left $(traced video)"; }
done
grab clear-close-undo-undone
close_and_quit undo
[ "$(plist "$saved_timeline")" = "$fixture_timeline" ] || fail "the undone clear saved $(plist "$saved_timeline")"
[ "$(plist "$saved_trash")" = "[]" ] || fail "the undone clear left $(plist "$saved_trash") in the trash"

# Cleared, the trash emptied, closed and saved: nothing in the trash.
open_and_clear empty
asked=$(alert_shown "Empty the project trash?")
for attempt in 1 2 3 4 5; do
  press_file_item 235 && for _ in $(seq 1 50); do
    [ "$(alert_shown "Empty the project trash?")" -gt "$asked" ] && break 2
    sleep 0.1
  done
  xdotool key Escape
  sleep 0.5
  [ "$attempt" = 5 ] && { grab clear-close-empty-not-asked; fail "File > Empty Project Trash asked nothing"; }
done
answer_titled_alert "Empty the project trash?" "$asked" clear-close-empty-question Return
close_and_quit empty
[ "$(plist "$saved_timeline")" = "[]" ] || fail "the emptied project saved $(plist "$saved_timeline")"
[ "$(plist "$saved_trash")" = "[]" ] || fail "the emptied trash saved $(plist "$saved_trash")"
echo "clear-close: ok"
