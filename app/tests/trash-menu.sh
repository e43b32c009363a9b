#!/usr/bin/env bash
# The project trash from the File menu and around the main window, on the
# display it is given (cmake/run-on-xvfb.sh: 1280 x 800), the program
# playing into a sound server of the test's own. A DV-PAL project opens
# with a 20-second movie on the timeline and, in its trash, a red movie
# ("Gone") and a mono 1000 Hz voice ("Voice"):
# - the trash window lists both; the voice's row shows the audio picture;
#   chosen, the preview is black under its bar; played, the voice is heard
#   over the black picture;
# - the monitor plays the timeline; Delete Selected, pressed with Control
#   (no question) on the red movie's row, stops the monitor first: its play
#   head stands still, and the red movie's file is gone;
# - the File menu's Empty Project Trash by its key (Control+Shift+Backspace)
#   asks first; Cancel keeps the voice, and the trash window closes;
# - chosen from the File menu with Alt (Option) held it asks nothing: the
#   voice's file is gone and the saved trash is empty;
# - the timeline's first clip deleted into the trash, the trash window open, Close
#   Project asks to save on the main window, which stands above the trash
#   window while it asks; saved, the project closes and the trash window
#   goes with it.
# Screenshots go to the folder given.
#   trash-menu.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=trash-menu
. "$(dirname "$0")/session.sh"

own_sound_server torvel_out
package="$session/Ten.TorvelProject"
project="$package/Ten.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the timeline's movie"
ffmpeg -v error -f lavfi -i color=c=red:size=720x576:rate=25:duration=2 -f lavfi -i anullsrc=r=48000:cl=stereo \
  -t 2 -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ar 48000 -f dv "$package/Media/Gone.dv" ||
  fail "ffmpeg could not make the trashed movie"
ffmpeg -v error -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=6" -ac 1 -c:a pcm_s16le \
  "$package/Media/Voice.wav" || fail "ffmpeg could not make the voice"
movie_clip_project "$fixture" "$project" 0
# The timeline's first clip plays the whole movie; the red movie and the
# voice are in the trash.
python3 - "$project" <<'PY' || fail "the trash could not be filled"
import copy, plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
clip = next(c for c in p["videoClips"] if c.get("file") == "Clip1.dv")
clip["in"], clip["out"] = 0, 500
gone = copy.deepcopy(clip)
gone.update(name="Gone", file="Gone.dv", uniqueID=880)
gone["in"], gone["out"] = 0, 50
for key in ("track", "shelfX", "shelfY"):
    gone.pop(key, None)
p["videoTrashClips"] = [gone]
p["audioTrashClips"] = [{"class": "audio", "version": "4", "name": "Voice", "file": "Voice.wav", "uniqueID": 881,
                         "in": 0, "out": 150, "duration": 6, "startFrame": 0, "track": 2, "trimmedStartFrame": 0,
                         "trimmedEndFrame": 150}]
plistlib.dump(p, open(sys.argv[1], "wb"))
PY
write_prefs

export TORVEL_TRACE_TIMELINE=1 TORVEL_TRACE_ALERTS=1 TORVEL_TRACE_MENUS=1
launch() { start "$package"; }
await_launch launch '^Ten — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
MX=$X MY=$Y MH=$HEIGHT
read -r well_x well_y <<<"$((MX + 118)) $((MY + MH - 171))"
# A property list's value through plistutil, by a Python expression over p.
plist() {
  plistutil -i "$project" -f xml | python3 -c "import plistlib, sys; p = plistlib.loads(sys.stdin.buffer.read()); print($1)"
}
# The colour at a point of the screenshot $1 (taken by grab): "r g b".
colour_in() {
  python3 - "$session/$1.rgb" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
print(*data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])
PY
}
black() { local r g b; read -r r g b <<<"$(colour_in "$@")"; [ $((r + g + b)) -lt 40 ]; }
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }
# Opens the trash window with the well (clicked again while it does not
# come); sets $trash_window and its place $TX, $TY.
open_trash() {
  for attempt in 1 2 3; do
    xdotool mousemove --sync "$well_x" "$well_y" click 1
    seek_name '^Project Trash$' 100 && break
    [ "$attempt" = 3 ] && fail "the trash window did not open"
  done
  trash_window=$found
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$trash_window" | sed 's/^/T/')"
}
log_count() { grep -c "$1" "$session/log"; }

# The monitor plays the timeline (Space in the main window).
heads() { grep -c '^timeline: head' "$session/log"; }
for attempt in 1 2 3; do
  before=$(heads)
  xdotool key space
  for _ in $(seq 1 30); do [ "$(heads)" -gt $((before + 2)) ] && break; sleep 0.1; done
  [ "$(heads)" -gt $((before + 2)) ] && break
  [ "$attempt" = 3 ] && fail "the monitor did not play"
done

# The trash window: the red movie's row, then the voice's, whose picture is
# the audio tile (purple).
open_trash
row_x=$((TX + 160))
video_row=$((TY + 12 + 26))
audio_row=$((TY + 12 + 52 + 26))
preview_x=$((TX + 420 + 124)) preview_y=$((TY + 12 + 93))
grab trash-menu-window
python3 - "$session/trash-menu-window.rgb" "$((TX + 18))" "$((TY + 12 + 52 + 4))" <<'PY2' || fail "the voice's row does not show the audio picture"
import sys
data = open(sys.argv[1], "rb").read()
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
purple = 0
for y in range(y0, y0 + 44):
    for x in range(x0, x0 + 64):
        r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
        purple += abs(r - 130) < 25 and abs(g - 90) < 25 and abs(b - 190) < 25
sys.exit(0 if purple > 64 * 44 // 3 else 1)
PY2

# The red movie's row chosen while the monitor plays on; Delete Selected
# with Control (no question) stops the monitor first.
xdotool mousemove --sync "$row_x" "$video_row" click 1
before=$(heads)
for _ in $(seq 1 30); do [ "$(heads)" -gt $((before + 1)) ] && break; sleep 0.1; done
[ "$(heads)" -gt $((before + 1)) ] || fail "the monitor stopped before Delete Selected"
xdotool keydown ctrl mousemove --sync "$((TX + 102))" "$((TY + 411))" click 1 keyup ctrl
for _ in $(seq 1 100); do [ -f "$package/Media/Gone.dv" ] || break; sleep 0.1; done
[ -f "$package/Media/Gone.dv" ] && { grab trash-menu-not-deleted; fail "Delete Selected left the red movie's file"; }
sleep 0.5
stopped_at=$(grep '^timeline: head' "$session/log" | tail -n 1)
sleep 1.5
[ "$(grep '^timeline: head' "$session/log" | tail -n 1)" = "$stopped_at" ] ||
  fail "the monitor played on after Delete Selected ($stopped_at, then $(grep '^timeline: head' "$session/log" | tail -n 1))"
grab trash-menu-deleted
[ "$(plist '[c["name"] for c in p.get("audioTrashClips", [])]')" = "['Voice']" ] || fail "the voice left the trash"

# The voice's row, now the first: black under the bar; a double click plays
# the voice, heard over the black picture (recorded from before the click).
for attempt in 1 2 3; do
  started=$(log_count "the trash preview started")
  parecord --device=torvel_out.monitor --file-format=wav --rate=48000 --channels=1 "$session/voice.wav" &
  recorder=$!
  sleep 0.5
  xdotool mousemove --sync "$row_x" "$video_row" click --repeat 2 --delay 80 1
  for _ in $(seq 1 50); do [ "$(log_count "the trash preview started")" -gt "$started" ] && break; sleep 0.1; done
  sleep 2
  grab trash-menu-voice
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  level=$(tone_level "$session/voice.wav")
  [ "$(log_count "the trash preview started")" -gt "$started" ] && above "$level" 0.05 && break
  [ "$attempt" = 3 ] && fail "a double click on the voice's row was not heard (level $level)"
  echo "trash-menu: the voice's row not heard yet (level $level)"
  xdotool mousemove --sync "$((TX + 420 + 14))" "$((TY + 12 + 208 - 11))" click 1
  sleep 1
done
black trash-menu-voice "$preview_x" "$preview_y" || fail "the voice plays over a picture that is not black ($(colour_in trash-menu-voice "$preview_x" "$preview_y"))"
read -r r g b <<<"$(colour_in trash-menu-voice "$((TX + 420 + 124))" "$((TY + 12 + 208 - 4))")"
[ "$r" -gt 150 ] && [ "$g" -gt 150 ] && [ "$b" -gt 150 ] || fail "the preview shows no bar under the voice ($r $g $b)"
echo "trash-menu: the voice plays at level $level"

# Empty Project Trash by its key: the question; Cancel keeps the voice, and
# the trash window closes.
xdotool windowactivate --sync "$trash_window" 2>/dev/null
asked=$(alert_shown "Empty the project trash?")
for _ in 1 2 3; do
  xdotool key --window "$trash_window" ctrl+shift+BackSpace
  for _ in $(seq 1 50); do [ "$(alert_shown "Empty the project trash?")" -gt "$asked" ] && break 2; sleep 0.1; done
done
answer_titled_alert "Empty the project trash?" "$asked" trash-menu-question Escape
await_gone '^Project Trash$'
[ -f "$package/Media/Voice.wav" ] || fail "the declined question took the voice's file"

# Empty Project Trash from the File menu with Alt (Option) held: no question.
xdotool windowactivate --sync "$main" 2>/dev/null
for attempt in 1 2 3 4 5; do
  xdotool keydown alt
  if press_file_item 235; then
    sleep 0.3
    xdotool keyup alt
    for _ in $(seq 1 50); do [ -f "$package/Media/Voice.wav" ] || break 2; sleep 0.1; done
  fi
  xdotool keyup alt
  xdotool key Escape
  sleep 0.5
  [ "$attempt" = 5 ] && { grab trash-menu-not-emptied; fail "the File menu's Empty Project Trash with Alt did not empty the trash"; }
done
[ "$(alert_shown "Empty the project trash?")" = $((asked + 1)) ] || fail "Empty Project Trash with Alt asked first"
sleep 1
grab trash-menu-emptied
[ "$(plist 'len(p.get("audioTrashClips", [])) + len(p.get("videoTrashClips", []))')" = 0 ] ||
  fail "the saved trash is not empty after emptying"
[ -f "$package/Media/Clip1.dv" ] || fail "emptying the trash took the timeline's movie"

# The timeline's first clip into the trash, the trash window open; Close Project
# asks to save on the main window, which comes above the trash window.
xdotool windowactivate --sync "$main" 2>/dev/null
# The clip viewer's first clip chosen, then the Edit menu's Clear.
read -r clip_x clip_y <<<"$((MX + 52)) $((MY + MH - 90))"
for attempt in 1 2 3; do
  xdotool mousemove --sync "$clip_x" "$clip_y" click 1
  sleep 0.5
  press_menu_item Edit 2 320 || { xdotool key Escape; sleep 1; continue; }
  await_untraced video 'Clip 1 ' 50 && break
  [ "$attempt" = 3 ] && fail "the timeline's first clip was not deleted"
done
open_trash
asked=$(alert_shown 'Do you want to save the changes.*')
xdotool key --window "$trash_window" ctrl+w
for _ in $(seq 1 100); do
  [ "$(alert_shown 'Do you want to save the changes.*')" -gt "$asked" ] && break
  sleep 0.1
done
[ "$(alert_shown 'Do you want to save the changes.*')" -gt "$asked" ] || fail "Close Project asked nothing"
sleep 1
grab trash-menu-save-question
# The root's children from the top of the stack down.
stack=$(xwininfo -root -children | awk '/^ +0x/ {print $1}')
main_at=$(echo "$stack" | grep -n -i "^$(printf '0x%x' "$main")\$" | cut -d: -f1)
trash_at=$(echo "$stack" | grep -n -i "^$(printf '0x%x' "$trash_window")\$" | cut -d: -f1)
[ -n "$main_at" ] && [ -n "$trash_at" ] || fail "the windows are not in the stack (main $main_at, trash $trash_at)"
[ "$main_at" -lt "$trash_at" ] || fail "the save question's window stands behind the trash window"
answer_titled_alert 'Do you want to save the changes.*' "$asked" trash-menu-save-answered Return
await_gone '^Project Trash$'
await_name '^Welcome to Torvel$' 100
welcome=$found
grab trash-menu-closed
[ -n "$(plist '[c["name"] for c in p.get("videoTrashClips", []) if c["name"] == "Clip 1"]' | grep Clip)" ] ||
  fail "the saved project does not hold the deleted clip in its trash"
quit_program "$welcome"
echo "trash-menu: ok"
