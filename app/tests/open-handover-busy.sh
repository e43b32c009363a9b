#!/usr/bin/env bash
# A second copy hands a project over while the running copy is busy, on
# the display it is given (cmake/run-on-xvfb.sh: 1280 x 800):
# 1. during a drag in the timeline (the button held on a clip): the second
#    copy waits for the release, the project opens only after it, once the
#    drag's edit was saved at the save question; the next drag works;
# 2. during the quit's save question: the running copy takes nothing while
#    the question is up (the second copy waits); Cancel, and the running
#    copy takes the file and opens it;
# 3. the same, answered Don't Save: the running copy ends without saving
#    and the second copy, whose hand-over found nobody, opens the file
#    itself;
# 4. while a menu is open: the second copy waits; Quit chosen in that menu,
#    Don't Save: the file is not lost, the second copy opens it itself.
#   open-handover-busy.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=open-handover-busy
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_ALERTS=1 TORVEL_TRACE_LIFECYCLE=1 TORVEL_TRACE_MENUS=1

package() { # name
  mkdir -p "$session/$1.TorvelProject/Media"
  cp "$fixture" "$session/$1.TorvelProject/$1.TorvelProj"
}
question() { echo "Do you want to save the changes you made to “$1”?"; }
# The saved clips of the project $1: "name length", one a line.
saved_clips() {
  plistutil -i "$session/$1.TorvelProject/$1.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    print(clip.get("name", ""), clip["out"] - clip["in"])'
}
# The timeline shown in the window $main: its half of the toggle.
show_timeline() {
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --sync $((X + 58)) $((Y + 550)) click 1
  sleep 1.5
}
# The clip after the gap (the track's row is 591 points below the window's
# top) pressed and carried 30 points left into the gap; the button stays
# down.
press_and_carry() {
  local x=$((X + 448)) y=$((Y + 591)) step
  xdotool mousemove --sync "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  for step in $(seq 1 10); do
    xdotool mousemove --sync $((x - 3 * step)) "$y"
    sleep 0.15
  done
}
# The clips after a drag of press_and_carry, saved, against those of the
# fixture: one more (black fills where the clip was), the gap shorter.
moved_in() {
  python3 - "$1" "$2" <<'PY'
import sys
def read(text):
    return [line.rsplit(" ", 1) for line in text.strip().split("\n")]
before, after = read(sys.argv[1]), read(sys.argv[2])
gap = lambda clips: next(int(l) for n, l in clips if n == "Gap")
sys.exit(0 if len(after) == len(before) + 1 and 0 < gap(after) < gap(before) else 1)
PY
}
fixture_clips=$(plistutil -i "$fixture" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    print(clip.get("name", ""), clip["out"] - clip["in"])')

# 1. A hand-over while the button is held on a clip. The window keeps its
# frame when the projects open (the preferences' default here).
write_prefs
start_fixture_project "$fixture"
package Other
show_timeline
grab open-handover-busy-timeline
press_and_carry
start_second_copy "$session/Other.TorvelProject"
sleep 3
grab open-handover-busy-held
kill -0 "$second" 2>/dev/null || { xdotool mouseup 1; cat "$session/second.log" >&2; fail "the second copy ended during the drag"; }
grep -aq "another copy hands over" "$session/log" && { xdotool mouseup 1; fail "the project was opened during the drag"; }
[ -n "$(xdotool search --onlyvisible --name '^Ten — DV PAL' 2>/dev/null)" ] || fail "Ten is not shown during the drag"
xdotool mouseup 1
# The drag edited Ten: the save question first, answered Save.
answer_titled_alert "$(question Ten)" 0 open-handover-busy-save-ten
await_name '^Other — DV PAL$' 600
main=$found
await_second_copy
grab open-handover-busy-other
moved_in "$fixture_clips" "$(saved_clips Ten)" || fail "Ten was not saved with the drag's move: $(saved_clips Ten | tr '\n' ,)"
# The next press works: the same drag in Other, saved.
show_timeline
press_and_carry
xdotool mouseup 1
save_until_named '^Other — DV PAL$'
moved_in "$fixture_clips" "$(saved_clips Other)" || fail "the drag after the hand-over did nothing: $(saved_clips Other | tr '\n' ,)"
grab open-handover-busy-dragged-again
echo "open-handover-busy: a project handed over during a drag opened after the release"

# Edits the project $1 shown (the clip after the gap carried into it).
edit_project() {
  for _ in $(seq 1 5); do
    show_timeline
    press_and_carry
    xdotool mouseup 1
    seek_name "^$1 — DV PAL.+\$" 30 && break
  done
  await_name "^$1 — DV PAL.+\$" 10
}
# Edits the project $1 shown and presses Quit until its save question comes.
edit_and_quit() {
  local before
  before=$(alert_shown "$(question "$1")")
  edit_project "$1"
  for _ in $(seq 1 10); do
    xdotool key --window "$main" ctrl+q
    for _ in $(seq 1 50); do
      [ "$(alert_shown "$(question "$1")")" -gt "$before" ] && return 0
      sleep 0.1
    done
  done
  fail "Quit did not ask to save $1"
}
# Starts a second copy with the project $1 while the quit's question is
# up: nobody listens then, and it waits.
hand_over_during_question() {
  hands_before=$(grep -ac "another copy hands over" "$session/log")
  start_second_copy "$session/$1.TorvelProject"
  # Long enough to see it wait, short of its 20 s of trying.
  sleep 2
  grab "open-handover-busy-question-$1"
  kill -0 "$second" 2>/dev/null || { cat "$session/second.log" >&2; fail "the second copy did not wait for the question"; }
  [ -e "$session/runtime/torvel-open.socket" ] && fail "the running copy listens during the quit's question"
  [ "$(grep -ac "another copy hands over" "$session/log")" = "$hands_before" ] ||
    fail "a file was taken during the quit's question"
  return 0
}

# 2. The quit's question, Cancel: the file goes to the running copy, which
# asks about Other's edits first (Don't Save: the file keeps step 1's save).
package Later
edit_and_quit Other
asked=$(alert_shown "$(question Other)")
hand_over_during_question Later
answer_titled_alert "$(question Other)" $((asked - 1)) open-handover-busy-quit-cancel Escape
for _ in $(seq 1 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "the second copy did not end once the quit was cancelled"
wait "$second"
status=$?
second=
[ "$status" = 0 ] && grep -q "it opens the files" "$session/second.log" ||
  { cat "$session/second.log" >&2; fail "the second copy (status $status) did not hand Later over after Cancel"; }
grep -aq "^quit: cancelled" "$session/log" || fail "the quit was not cancelled"
answer_titled_alert "$(question Other)" "$asked" open-handover-busy-open-later dont-save
await_name '^Later — DV PAL$' 600
main=$found
grab open-handover-busy-later
moved_in "$fixture_clips" "$(saved_clips Other)" || fail "Don't Save changed Other: $(saved_clips Other | tr '\n' ,)"
echo "open-handover-busy: a file handed over during the quit's question opened after Cancel"

# 3. The quit's question, Don't Save: the running copy ends; the second
# copy opens the file itself (not the project open when the program last
# ended), also when the running copy ends only while it starts.
package Last
edit_and_quit Later
asked=$(alert_shown "$(question Later)")
hand_over_during_question Last
answer_titled_alert "$(question Later)" $((asked - 1)) open-handover-busy-quit-dont-save dont-save
await_end
[ "$status" = 0 ] || fail "the running copy ended with status $status"
[ "$(grep -ac "another copy hands over" "$session/log")" = "$hands_before" ] || fail "the quitting copy took Last"
[ "$(saved_clips Later)" = "$fixture_clips" ] || fail "Don't Save saved Later: $(saved_clips Later | tr '\n' ,)"
# The second copy gives up its hand-over and opens Last itself.
pid=$second
second=
mv "$session/log" "$session/first.log"
ln -s "$session/second.log" "$session/log"
await_name '^Last — DV PAL$' 600
main=$found
grep -q "the copy already running did not take the files" "$session/log" || fail "the second copy did not say why it runs"
grab open-handover-busy-last
echo "open-handover-busy: after Don't Save the second copy opened the file itself"

# 4. The program's menu open, a second copy waits; Quit chosen in that
# menu, Don't Save: the running copy ends and the second copy opens the
# file itself.
mv "$session/second.log" "$session/last.log"
ln -sfn "$session/last.log" "$session/log"
package Final
edit_project Last
asked=$(alert_shown "$(question Last)")
menu_opened=
for _ in 1 2 3 4 5; do
  before=$(grep -ac '^menu: Torvel | end$' "$session/log")
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove --window "$main" 20 10 click 1
  for _ in $(seq 1 50); do
    [ "$(grep -ac '^menu: Torvel | end$' "$session/log")" -gt "$before" ] && { menu_opened=1; break 2; }
    sleep 0.1
  done
  xdotool key Escape
done
[ -n "$menu_opened" ] || fail "the program's menu did not open"
hands_before=$(grep -ac "another copy hands over" "$session/log")
start_second_copy "$session/Final.TorvelProject"
sleep 3
grab open-handover-busy-menu-second
kill -0 "$second" 2>/dev/null || { cat "$session/second.log" >&2; fail "the second copy ended while the menu was open"; }
# Quit, the menu's last item: Up from its first item wraps to it.
grep -q '^menu: Torvel | Quit Torvel | [0-9]* | on$' "$session/log" || fail "the program's menu has no Quit"
[ "$(grep '^menu: Torvel |' "$session/log" | tail -n 2 | head -n 1 | cut -d'|' -f2)" = " Quit Torvel " ] ||
  fail "Quit is not the menu's last item"
xdotool key Up
sleep 0.3
xdotool key Return
answer_titled_alert "$(question Last)" "$asked" open-handover-busy-menu-quit dont-save
await_end
[ "$status" = 0 ] || fail "the running copy ended with status $status"
[ "$(grep -ac "another copy hands over" "$session/log")" = "$hands_before" ] || fail "the quitting copy took Final"
pid=$second
second=
rm "$session/log"
ln -s "$session/second.log" "$session/log"
await_name '^Final — DV PAL$' 600
main=$found
grep -q "the copy already running did not take the files" "$session/log" || fail "the second copy did not say why it runs"
grab open-handover-busy-final
quit_program
echo "open-handover-busy: a file handed over while a menu was open survived Quit and Don't Save"
