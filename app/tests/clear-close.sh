#!/usr/bin/env bash
# The timeline's clips and transitions cleared into the project trash, the
# project closed and the program quit, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), under the leak checker: every road
# must end with status 0, nothing left behind. The project of ten colour
# clips (the first a DV movie), two transitions and a gap is opened three
# times; each time Select All (Control+A) takes the whole timeline and the
# Edit menu's Clear sends it to the trash, then
# - the project is closed (File > Close Project by its key, Save) and the
#   saved trash holds the clips, no transition;
# - Undo brings the clips and the transitions back before the close, which
#   then asks nothing (the project is as it was saved) and leaves the file
#   as it was;
# - the trash window's Empty Trash (its question answered with Return)
#   empties the trash and saves the project, whose close then asks
#   nothing; the saved trash is empty and the movie file gone.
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

# The first clip plays a DV movie of the package's Media folder, so the
# trash has a file to empty.
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/Clip1.dv" || fail "ffmpeg could not make the clip's movie"

# Opens the fixture afresh (its first clip the movie), selects the whole timeline and clears it into
# the trash with the Edit menu's Clear (both again while the timeline still
# holds clips: a loaded machine can lose a key).
open_and_clear() {
  mkdir -p "$session/Ten.TorvelProject/Media"
  project="$session/Ten.TorvelProject/Ten.TorvelProj"
  cp "$session/Clip1.dv" "$session/Ten.TorvelProject/Media/Clip1.dv"
  movie_clip_project "$fixture" "$project" 0
  await_launch start_fixture_package '^Ten — DV PAL$'
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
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
# Closes the project with its key, saving at the question (none when $2 is
# "unchanged": the project is as it was last saved), and quits from the welcome
# window; the leak checker fails the program's exit on a leak.
close_and_quit() {
  local asked
  asked=$(alert_shown 'Do you want to save the changes.*')
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool key --window "$main" ctrl+w
    for _ in $(seq 1 100); do
      [ "$(alert_shown 'Do you want to save the changes.*')" -gt "$asked" ] && break 2
      [ "${2:-}" = unchanged ] && seek_name '^Welcome to Torvel$' 1 && break 2
      sleep 0.1
    done
  done
  if [ "${2:-}" = unchanged ]; then
    [ "$(alert_shown 'Do you want to save the changes.*')" = "$asked" ] || fail "closing the unchanged project asked to save"
  else
    answer_titled_alert 'Do you want to save the changes.*' "$asked" "clear-close-$1-save-question" Return
  fi
  await_name '^Welcome to Torvel$' 300
  grab "clear-close-$1-closed"
  quit_program "$found"
}

# Cleared, closed and saved: the trash holds the clips, no transition.
open_and_clear trash
close_and_quit trash
[ "$(plist "$saved_timeline")" = "[]" ] || fail "the saved timeline still holds $(plist "$saved_timeline")"
[ "$(plist "$saved_trash")" = "$(project=$fixture plist "[n for n in $saved_timeline if n != 'Cross Dissolve']")" ] ||
  fail "the saved trash holds $(plist "$saved_trash")"

# Cleared, undone, closed and saved: the timeline as it was opened.
open_and_clear undo
for attempt in 1 2 3; do
  xdotool key --window "$main" ctrl+z
  await_traced video 'Cross Dissolve' 50 && break
  [ "$attempt" = 3 ] && { grab clear-close-undo-not-undone; fail "Undo left $(traced video)"; }
done
grab clear-close-undo-undone
close_and_quit undo unchanged
[ "$(plist "$saved_timeline")" = "$fixture_timeline" ] || fail "the undone clear left $(plist "$saved_timeline") in the file"
[ "$(plist "$saved_trash")" = "[]" ] || fail "the undone clear left $(plist "$saved_trash") in the trash"

# Cleared, the trash emptied, closed and saved: nothing in the trash.
open_and_clear empty
# The trash well (right of the timeline toggle above the clip viewer)
# opens the trash window, whose Empty Trash button stands at its foot.
for attempt in 1 2 3; do
  xdotool mousemove --sync $((X + 118)) $((Y + HEIGHT - 171)) click 1
  seek_name '^Project Trash$' 100 && break
  [ "$attempt" = 3 ] && { grab clear-close-empty-no-window; fail "the trash well opened no trash window"; }
done
trash_window=$found
sleep 1
grab clear-close-empty-window
eval "$(xdotool getwindowgeometry --shell "$trash_window" | sed 's/^/T/')"
asked=$(alert_shown "Empty the project trash?")
for attempt in 1 2 3; do
  xdotool mousemove --sync "$((TX + 300))" "$((TY + THEIGHT - 29))" click 1
  for _ in $(seq 1 50); do
    [ "$(alert_shown "Empty the project trash?")" -gt "$asked" ] && break 2
    sleep 0.1
  done
  [ "$attempt" = 3 ] && { grab clear-close-empty-not-asked; fail "Empty Trash asked nothing"; }
done
answer_titled_alert "Empty the project trash?" "$asked" clear-close-empty-question Return
await_gone '^Project Trash$'
# Emptying saves the project: the close asks nothing.
close_and_quit empty unchanged
[ "$(plist "$saved_timeline")" = "[]" ] || fail "the emptied project saved $(plist "$saved_timeline")"
[ "$(plist "$saved_trash")" = "[]" ] || fail "the emptied trash saved $(plist "$saved_trash")"
[ -f "$session/Ten.TorvelProject/Media/Clip1.dv" ] && fail "emptying the trash left the clip's movie"
echo "clear-close: ok"
