#!/usr/bin/env bash
# Stray files at launch: the package's Media folder holds a DV movie no clip
# plays. Opening the project (given on the command line) puts it into the
# project trash and says so; "Show Trash" opens the trash window, which
# lists it with its picture. Saved, the project file keeps it as a trashed
# clip.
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
# The stray movie's row shows its picture (the test pattern's colour bars),
# not a flat box: the preview at the left of the first row, inside the
# list's frame, holds many colours and no colour fills most of it.
row_picture() {
  eval "$(xdotool getwindowgeometry --shell "$trash")"
  python3 - "$session/$1.rgb" "$X" "$Y" <<'PY'
import sys
path, x0, y0 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
colours = {}
for y in range(y0 + 22, y0 + 54):
    for x in range(x0 + 24, x0 + 76):
        if 0 <= x < 1280 and 0 <= y < 800:
            i = (y * 1280 + x) * 3
            colour = data[i:i + 3]
            colours[colour] = colours.get(colour, 0) + 1
total = sum(colours.values()) or 1
print(len(colours), max(colours.values(), default=0) * 100 // total)
PY
}
picture=
for try in $(seq 1 20); do
  grab stray-files-trash
  read -r kinds share <<<"$(row_picture stray-files-trash)"
  [ "${kinds:-0}" -ge 6 ] && [ "${share:-100}" -lt 60 ] && picture=yes && break
  sleep 1
done
[ -n "$picture" ] || fail "the stray movie's row shows no picture ($kinds colours, the commonest on $share% of the box)"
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
# The package's folders carry the project-folder icon as the desktop reads
# it: the picture in the folder and the desktop entry naming it.
for folder in Cache Media; do
  [ -s "$package/$folder/.folder-icon.png" ] || fail "the $folder folder has no icon picture"
  grep -qx 'Icon=./.folder-icon.png' "$package/$folder/.directory" 2>/dev/null ||
    fail "the $folder folder's desktop entry names no icon"
done
quit_program
echo "stray-files: the alert's Show Trash opened the trash window with the stray movie and its picture"
