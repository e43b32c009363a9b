#!/usr/bin/env bash
# Opening projects from the desktop, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a project inside the desktop's Trash
# (a package's project file, deep down) is refused with its alert; while the
# program runs, a second copy started with a project hands it to the running
# copy and ends at once, and the running copy opens it, or shows its own
# alert for a project in the Trash, a damaged one or a file that is no
# project, and one handed over
# while a menu is open waits, and the second copy with it, for the menu to
# close; a copy that crashed
# leaves a socket that does not stop the next launch.
#   open-handover.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=open-handover
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_ALERTS=1 TORVEL_TRACE_MENUS=1

package() { # name fixture-or-text folder
  mkdir -p "$3/$1.TorvelProject/Media"
  if [ -f "$2" ]; then cp "$2" "$3/$1.TorvelProject/$1.TorvelProj"; else printf '%s' "$2" >"$3/$1.TorvelProject/$1.TorvelProj"; fi
}

# 1. A project deep inside the desktop's Trash, named on the command line:
# the alert, and no project opens.
package Old "$fixture" "$session/data/Trash/files/Folder"
start "$session/data/Trash/files/Folder/Old.TorvelProject"
answer_titled_alert 'The project “Old” is in the Trash.' 0 open-handover-trash-at-launch
await_window
quit_program "$window"
echo "open-handover: a package deep in the Trash is refused at launch"

# 2. The running copy takes a second copy's project.
start_fixture_project "$fixture"
package Other "$fixture" "$session"
started=$SECONDS
second_copy "$session/Other.TorvelProject"
echo "open-handover: the second copy ended with status 0 after $((SECONDS - started)) s"
await_name '^Other — DV PAL$' 600
grab open-handover-other
grep -q "file://$session/Other.TorvelProject\"" "$session/data/recently-used.xbel" ||
  fail "Other is not among the desktop's recent documents"
[ -n "$(xdotool search --onlyvisible --name '^Ten — DV PAL$' 2>/dev/null)" ] && fail "Ten is still shown"
grep -aq "another copy hands over $session/Other.TorvelProject" "$session/log" || fail "the hand-over is not in the log"

# 2b. A project handed over while the user has a menu open waits for the
# menu to close: no save question or new timeline inside the menu.
package Menu "$fixture" "$session"
main=$(xdotool search --onlyvisible --name '^Other — DV PAL$' 2>/dev/null | head -n 1)
[ -n "$main" ] || fail "Other is not shown"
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
# The second copy is told the files are taken only once they are: it
# waits while the menu is open.
start_second_copy "$session/Menu.TorvelProject"
sleep 3
grab open-handover-menu-open
kill -0 "$second" 2>/dev/null || { cat "$session/second.log" >&2; fail "the second copy ended while the menu was open"; }
grep -aq "another copy hands over $session/Menu.TorvelProject" "$session/log" &&
  fail "the project handed over was opened while the menu was open"
[ -n "$(xdotool search --onlyvisible --name '^Menu — DV PAL$' 2>/dev/null)" ] && fail "Menu opened inside the menu"
for _ in $(seq 1 10); do
  xdotool key Escape
  seek_name '^Menu — DV PAL$' 50 && break
done
await_name '^Menu — DV PAL$' 300
await_second_copy
grab open-handover-menu-closed
echo "open-handover: a project handed over while a menu is open opens once it closes"

# 3. A project in the Trash, handed over: the running copy's alert, and
# Menu stays open.
before=$(alert_shown 'The project “Old” is in the Trash.')
second_copy "$session/data/Trash/files/Folder/Old.TorvelProject/Old.TorvelProj"
answer_titled_alert 'The project “Old” is in the Trash.' "$before" open-handover-trash-handed
await_name '^Menu — DV PAL$' 100

# 4. A damaged project, handed over: the running copy's alert.
# The fixture cut off in the middle of its clips.
package Bad "$fixture" "$session"
head -c $(( $(wc -c <"$fixture") / 2 )) "$fixture" >"$session/Bad.TorvelProject/Bad.TorvelProj"
before=$(alert_shown 'The project file cannot be read.')
second_copy "$session/Bad.TorvelProject"
answer_titled_alert 'The project file cannot be read.' "$before" open-handover-damaged
# A file that is no project: the running copy names it in an alert.
printf 'not a project\n' >"$session/notes.txt"
before=$(alert_shown 'The file “notes.txt” could not be opened.')
second_copy "$session/notes.txt"
answer_titled_alert 'The file “notes.txt” could not be opened.' "$before" open-handover-not-a-project
echo "open-handover: the running copy showed the alerts of the files handed over"

# 5. A copy that crashed leaves its socket; the next launch is not stopped
# by it and takes hand-overs again.
[ -S "$session/runtime/torvel-open.socket" ] || fail "no socket of the running copy"
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=
[ -S "$session/runtime/torvel-open.socket" ] || fail "the crashed copy's socket is gone; nothing is tested"
await_launch start_fixture_package '^Ten — DV PAL$'
main=$found
second_copy "$session/Other.TorvelProject"
await_name '^Other — DV PAL$' 600
grab open-handover-after-crash
quit_program "$found"
[ -e "$session/runtime/torvel-open.socket" ] && fail "the socket stayed after quitting"
echo "open-handover: a crashed copy's socket does not stop the next launch"
