#!/usr/bin/env bash
# Stray files at launch: the package's Media folder holds a DV movie no clip
# plays. Opening the project (given on the command line) puts it into the
# project trash and says so; "Show Trash" opens the trash window, which
# lists it. Saved, the project file keeps it as a trashed clip.
#   stray-files.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=stray-files
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_ALERTS=1

dv_clip_package Ten "$fixture"
cp "$package/Media/Clip1.dv" "$package/Media/Stray.dv"
title='Some files in the project’s Media folder are not used by any clip.'

start "$package"
await_log "alert: $title | shown" 600 || fail "no stray-files alert"
grab stray-files-alert
# Show Trash is the alert's right-hand button; clicked again while the alert
# waits (a loaded machine can lose a click).
# The alert is the program's window of an alert's width (440).
for _ in $(seq 1 10); do
  alert=
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" = 440 ] && alert=$w && break
  done
  [ -n "$alert" ] || { sleep 1; continue; }
  xdotool mousemove --sync $((X + WIDTH - 68)) $((Y + HEIGHT - 32)) click 1
  await_log "alert: $title | answered" 20 && break
done
await_log "alert: $title | answered" 40 || fail "the stray-files alert took no answer"

await_name '^Project Trash$'
trash=$found
grab stray-files-trash
await_name '^Ten — DV PAL$'
main=$found
in_saved_trash() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
sys.exit(0 if "Stray.dv" in [c.get("file") for c in p.get("videoTrashClips", [])] else 1)'
}
for _ in $(seq 1 20); do
  xdotool key --window "$main" ctrl+s
  sleep 1
  in_saved_trash && break
done
in_saved_trash || fail "the stray movie is not in the saved trash"
[ -f "$package/Media/Stray.dv" ] || fail "the stray movie left the package"
quit_program
echo "stray-files: the alert's Show Trash opened the trash window with the stray movie"
