#!/usr/bin/env bash
# The project trash in the running program, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a project whose first clip is a DV
# movie on the shelf is opened; the clip is selected on the shelf and
# deleted with the Delete key; the trash well shows a full can; a click on it opens the
# trash window, whose row is dragged onto the shelf; saved, the project
# file lists the clip on the shelf and an empty trash, and the clip's movie
# is still in the package. Then the clip is deleted again and the trash
# emptied from its window (the question answered with Return): the movie
# file is gone and the saved trash is empty. The clip goes the second time
# by a drag onto the trash well.
#   trash.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=trash
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media"
dv="$session/Ten.TorvelProject/Media/Clip1.dv"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$dv" || fail "ffmpeg could not make the clip's movie"
python3 - "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj" <<'PY'
import sys
text = open(sys.argv[1]).read()
head, clip, rest = text.partition("<string>Clip 1</string>")
rest = rest.replace("<key>type</key>\n\t\t\t<integer>5</integer>", "<key>type</key>\n\t\t\t<integer>1</integer>", 1)
rest = rest.replace("<key>isFullColorClip</key>\n\t\t\t<true/>", "<key>file</key>\n\t\t\t<string>Clip1.dv</string>", 1)
# On the shelf, at its first place.
rest = rest.replace("<key>track</key>\n\t\t\t<integer>1</integer>",
                    "<key>track</key>\n\t\t\t<integer>0</integer>\n\t\t\t<key>shelfX</key>\n\t\t\t<integer>0</integer>"
                    "\n\t\t\t<key>shelfY</key>\n\t\t\t<integer>0</integer>", 1)
open(sys.argv[2], "w").write(head + clip + rest)
PY
project="$session/Ten.TorvelProject/Ten.TorvelProj"

start "$session/Ten.TorvelProject"
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
}
# A property list's value through plistutil, by a Python expression over p.
plist() {
  plistutil -i "$project" -f xml | python3 -c "import plistlib, sys; p = plistlib.loads(sys.stdin.buffer.read()); print($1)"
}
# Drags with the left button from one point to another in small steps.
drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1
  for i in $(seq 1 12); do
    xdotool mousemove --sync $(($1 + ($3 - $1) * i / 12)) $(($2 + ($4 - $2) * i / 12))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

await_name '^Ten — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
# The window's content from its bottom left, y up (as the layout is made).
at() { echo $((X + $1)) $((Y + HEIGHT - $2)); }
grab trash-opened

# The shelf's first place and the trash well, on the screen: the shelf is
# the clips pane at the window's right, the well right of the timeline
# toggle above the clip viewer.
read -r shelf_x shelf_y <<<"$(at 732 676)"
read -r well_x well_y <<<"$(at 118 171)"

# Delete: the shelf clip is selected and deleted with the Delete key.
xdotool mousemove --sync "$shelf_x" "$shelf_y" click 1
sleep 0.5
xdotool key BackSpace
sleep 1
grab trash-deleted
xdotool key --window "$main" ctrl+s
sleep 2
[ "$(plist '[c["name"] for c in p.get("videoTrashClips", [])]')" = "['Clip 1']" ] ||
  fail "the deleted clip is not in the saved trash"
[ "$(plist '[c["name"] for c in p["videoClips"] if c.get("track") == 0]')" = "[]" ] || fail "the deleted clip is still on the shelf"

# The well opens the trash window; its row is the deleted clip.
xdotool mousemove --sync "$well_x" "$well_y" click 1
await_name '^Project Trash$'
trash_window=$found
sleep 1
grab trash-window
eval "$(xdotool getwindowgeometry --shell "$trash_window" | sed 's/^/T/')"
# Drag the first row (26 below the list's top) out onto the shelf's first place.
row_x=$((TX + 120)); row_y=$((TY + 12 + 26))
xdotool mousemove --sync "$row_x" "$row_y" mousedown 1 sleep 0.3 mousemove_relative 10 10 sleep 0.3 \
  mousemove "$((shelf_x - 40))" "$((shelf_y + 40))" sleep 0.3 mousemove "$shelf_x" "$shelf_y" sleep 0.5 mouseup 1
sleep 1.5
grab trash-dragged-back
xdotool key --window "$main" ctrl+s
sleep 2
[ "$(plist 'len(p.get("videoTrashClips", []))')" = 0 ] || fail "the trash still holds the clip after the drag back"
[ "$(plist '[c["name"] for c in p["videoClips"] if c.get("track") == 0]')" = "['Clip 1']" ] ||
  fail "the clip is not back on the shelf: $(plist '[(c["name"], c.get("track")) for c in p["videoClips"]]')"
[ -f "$dv" ] || fail "the clip's movie went with the drag"

# Again into the trash, by a drag onto the well; then Empty Trash from the
# trash window, its question answered with Return.
xdotool mousemove --sync "$shelf_x" "$shelf_y" mousedown 1 sleep 0.3 mousemove_relative 10 10 sleep 0.3 \
  mousemove "$((well_x + 20))" "$((well_y - 20))" sleep 0.3 mousemove "$well_x" "$well_y" sleep 0.5 mouseup 1
sleep 1.5
grab trash-dropped-on-well
xdotool mousemove --sync "$well_x" "$well_y" click 1
await_name '^Project Trash$'
sleep 1
grab trash-window-again
xdotool mousemove --sync "$((TX + 300))" "$((TY + THEIGHT - 29))" click 1
sleep 1.5
grab trash-empty-question
xdotool key Return
await_gone '^Project Trash$'
sleep 1
grab trash-emptied
[ -f "$dv" ] && fail "emptying the trash left the clip's movie"
[ "$(plist 'len(p.get("videoTrashClips", []))')" = 0 ] || fail "the saved trash is not empty after emptying"
[ "$(plist '[c["name"] for c in p["videoClips"] if c.get("track") == 0]')" = "[]" ] || fail "the clip is still on the shelf"
kill "$pid"
wait "$pid" 2>/dev/null
pid=
echo "trash: ok"
