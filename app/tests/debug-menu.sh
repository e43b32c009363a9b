#!/usr/bin/env bash
# The developer's Debug menu: present only while the debug log folder
# ("~/magiclogfolder") exists. In an empty project its Toggle Video Standard
# turns DV PAL into DV NTSC and back (the window's title says so); in a
# project with clips it refuses with its alert and the standard stays. The
# menu lists the logging contexts of the monitor, the timeline view and the
# main movie's chooser.
#   debug-menu.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=debug-menu
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1
mkdir -p "$session/magiclogfolder"

# Picks the Debug menu's item tagged $1 (the menu right of Help), again
# while the window named $2 does not come (a loaded machine can lose keys).
pick_until() {
  for _ in $(seq 1 10); do
    if ! press_menu_item Debug 6 "$1"; then
      xdotool key Escape
      sleep 1
      continue
    fi
    seek_name "$2" 100 && return 0
  done
  fail "the Debug menu's item $1 did not give \"$2\""
}

package="$session/Empty.TorvelProject"
empty_project "$package" DV-PAL
start_empty() { start "$package"; }
await_launch start_empty '^Empty — DV PAL$'
main=$found
pick_until 3451 '^Empty — DV NTSC$'
grab debug-menu-ntsc
pick_until 3451 '^Empty — DV PAL$'
grep -q '^menu: Debug | Rebuild Timeline Movie | 3455 | on$' "$session/log" || fail "the Debug menu has no Rebuild Timeline Movie"
# The logging contexts of the monitor, the timeline view and the main
# movie's chooser stand after the default context's, each switched on.
for context in "default context" "movie view" "timeline view" KXMainMovie; do
  grep -q "^menu: Debug |  - $context | 34[0-4][0-9] | on\$" "$session/log" || fail "the Debug menu has no context \"$context\""
done
quit_program

# A project with clips keeps its standard.
rm -rf "$session/Ten.TorvelProject"
start_fixture_project "$fixture"
for _ in $(seq 1 10); do
  press_menu_item Debug 6 3451 || { xdotool key Escape; sleep 1; continue; }
  await_log "alert: Can't do that now | shown" 40 && break
done
await_log "alert: Can't do that now | shown" 4 || fail "no alert for a project with clips"
grab debug-menu-refused
for _ in $(seq 1 10); do
  xdotool key Return
  await_log "alert: Can't do that now | answered" 20 && break
done
await_name '^Ten — DV PAL$'
quit_program
echo "debug-menu: the standard of an empty project toggled both ways; a project with clips kept its own"
