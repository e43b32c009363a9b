#!/usr/bin/env bash
# Letterbox and undo on the display it is given (cmake/run-on-xvfb.sh: 1280
# x 800), in a DV-PAL project whose timeline clip and shelf clip (a trimmed
# piece) both play one DV movie, "Clip 01.dv": Edit > Create Still Frame
# makes an undo step; Advanced > Letterbox converts the timeline clip, whose
# movie is put aside as "xClip 01.dv" while the converted one takes its
# name. Ctrl+Z (after a redo and another undo) brings the timeline clip back
# playing the original movie, not the converted one that now has its old
# name, and the shelf's piece plays the original too. Every movie is
# compared with the source: cmp for the original, ffprobe's size and counts
# and ffmpeg's rows for the converted one.
#   letterbox-undo.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=letterbox-undo
. "$(dirname "$0")/session.sh"

export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1
package="$session/Undo.TorvelProject"
project="$package/Undo.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -pix_fmt yuv420p -c:v dvvideo -f dv \
  "$package/Media/Clip 01.dv" || fail "ffmpeg could not make the clips' movie"
cp "$package/Media/Clip 01.dv" "$session/source.dv"
python3 - "$project" <<'PY'
import plistlib, sys
clip = lambda name, uid, track, start, end: {
    "version": "4", "name": name, "uniqueID": uid, "class": "video", "in": start, "out": end,
    "type": 1, "file": "Clip 01.dv", "track": track}
project = {"version": "4.1", "videoStandard": "DV-PAL", "playheadPosition": 40, "timelineZoom": 1.0,
           "lastClipUniqueID": 200,
           "videoClips": [clip("Whole", 101, 1, 0, 75), clip("Piece", 102, 0, 10, 60)], "audioClips": []}
with open(sys.argv[1], "wb") as out:
    plistlib.dump(project, out)
PY

start "$package"
await_name '^Undo — DV PAL$' 600
main=$found
sleep 1

file_of() { saved_clip_rows | grep "^$1 | $2 |" | head -n 1 | awk -F' [|] ' '{print $3}'; }
save() {
  xdotool key --window "$main" ctrl+s
  sleep 1
}
# Saves until the project lists the clip $2 of the list $1 playing a file
# that $3 (a command given the file's path) accepts.
saved_until() {
  local list=$1 name=$2 check=$3 file
  for _ in $(seq 1 20); do
    save
    file=$(file_of "$list" "$name")
    [ -n "$file" ] && "$check" "$package/Media/$file" && return 0
  done
  fail "the saved project's $name clip ($list) plays \"$file\": $(saved_clip_rows | tr '\n' ';')"
}
original() { cmp -s "$1" "$session/source.dv"; }
# The converted movie: DV-PAL, as many frames as the source, bars above
# and below the picture.
boxed() {
  [ -f "$1" ] && ! original "$1" || return 1
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$1")" = \
    "dvvideo,720,576" ] || return 1
  [ "$(frames_of "$1")" = "$(frames_of "$session/source.dv")" ] || return 1
  python3 - "$1" <<'PY'
import subprocess, sys
rows = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
mean = lambda y: sum(rows[y * 720:(y + 1) * 720]) / 720
sys.exit(0 if mean(20) < 24 and mean(556) < 24 and mean(288) > 40 else 1)
PY
}
# The Edit menu opened and shut again: the title its item tagged $1 has.
edit_title() {
  press_menu_item Edit 2 none
  sleep 0.3
  xdotool key Escape
  sleep 0.3
  awk -F' \\| ' -v tag="$1" '$1 == "menu: Edit" && $3 == tag { title = $2 } END { print title }' "$session/log"
}
no_still() { ! saved_clip_rows | grep -q '^shelfClips | Still'; }

# An undo step: a still of the play head's frame on the shelf. (Saving
# clears the undo steps, so the project is saved only once they are done.)
still_step() { [ "$(edit_title 301)" != "Can't Undo" ]; }
press_until Edit 2 335 still_step
echo "letterbox-undo: after the still the Edit menu's undo item reads \"$(edit_title 301)\""

# Letterbox with the timeline clip selected alone: its movie goes aside as
# "xClip 01.dv" and the converted one takes its name "Clip 01.dv".
xdotool key --window "$main" ctrl+a
sleep 0.5
letterboxed() { grep -q '^panel: Letterboxing | closed$' "$session/log"; }
press_until Advanced 3 650 letterboxed
grab letterbox-undo-boxed
original "$package/Media/xClip 01.dv" || fail "the original movie was not put aside as \"xClip 01.dv\": $(ls "$package/Media" | tr '\n' ';')"
boxed "$package/Media/Clip 01.dv" || fail "\"Clip 01.dv\" is not the converted movie"

# Undo, redo and undo again: the still goes and the timeline clip plays the
# original movie again; the shelf's piece of it plays it too, as before.
for keys in ctrl+z ctrl+shift+z ctrl+z; do
  xdotool key --window "$main" $keys
  sleep 1
done
grab letterbox-undo-undone
saved_until videoClips Whole original
echo "letterbox-undo: after the undo: $(saved_clip_rows | tr '\n' ';')"
no_still || fail "the still is still on the shelf after the undo"
[ "$(file_of videoClips Whole)" = "xClip 01.dv" ] || fail "the undone clip plays \"$(file_of videoClips Whole)\""
saved_clip_rows | grep -q '^shelfClips | Piece | xClip 01.dv | 10 | 60$' ||
  fail "the shelf's piece does not play the original movie: $(saved_clip_rows | tr '\n' ';')"
grep -a '^alert: ' "$session/log" && fail "an alert was shown"
quit_program "$main"
echo "letterbox-undo: the undone letterbox plays the original movie, the shelf's piece of it too"
