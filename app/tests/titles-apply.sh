#!/usr/bin/env bash
# Titles put on clips from the titles pane, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): the fixture project (DV-PAL, colour
# clips) whose first clip plays a DV movie that ffmpeg makes; the titles
# pane, the style Stripe Subtitle, a title typed into its text field, the
# third clip selected and Apply. The title renders into the Media folder
# (its frames counted, its middle frame showing light text on the clip's
# colour). Edit > Undo takes it off before any save (a save ends the undo
# history) and the saved project (read with plistutil) holds the clips as
# they were. Then a title entry ended with Return previews the title and
# Apply, pressed while it plays, puts the title on again: the saved project
# holds the title clip named after the text. Then the style is dragged from
# the pane's list onto a clip of the clip viewer, which puts a title there
# too, and the Undo key takes that one off. Screenshots go to the folder
# given.
#   titles-apply.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=titles-apply
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
package="$session/Titles.TorvelProject"
media="$package/Media"
mkdir -p "$media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Titles.TorvelProj" 0

# The title clips of the saved project: name and file, one a line.
saved_titles() {
  plistutil -i "$package/Titles.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    if clip.get("type") == 3:
        print(clip.get("name"), "|", clip.get("file"))'
}
# The clips of the saved project in order: "name type frames", one a line.
saved_clips() {
  plistutil -i "$package/Titles.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    print(clip.get("name"), clip.get("type"), clip.get("out", 0) - clip.get("in", 0))'
}

# Undoes the last edit with the Edit menu's Undo item ($1 = menu) or the
# Undo key ($1 = key), before any save (a save ends the undo history): the
# Edit menu is opened again until its Redo item is on, the undo given again
# when it was lost (five times at most).
undo_last_edit() {
  local redone
  redone=$(grep -c '^menu: Edit | Redo .* | 305 | on$' "$session/log")
  for _ in $(seq 1 5); do
    if [ "$1" = key ]; then
      xdotool key --window "$main" ctrl+z
    elif ! press_menu_item Edit 2 301; then
      xdotool key Escape
      sleep 1
      continue
    fi
    sleep 2
    press_menu_item Edit 2 0 || true
    xdotool key Escape
    sleep 1
    [ "$(grep -c '^menu: Edit | Redo .* | 305 | on$' "$session/log")" -gt "$redone" ] && return 0
  done
  return 1
}
# The clips as the project holds them before any title.
fixture_clips=$(saved_clips)
start "$package"
await_name '^Titles — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
# The Titles pane's button (the pane buttons' row is 213 points above the
# window's bottom, Titles the fourth from x 675).
xdotool mousemove --sync $((X + 839)) $((Y + HEIGHT - 213)) click 1
sleep 2
# Stripe Subtitle: the second row under Captions, 74 points under the
# window's top; its title field under the list.
style_x=$((X + 765))
style_y=$((Y + 74))
# The first showing of the pane builds the font menu under a progress panel
# (longer on a loaded machine), which takes the clicks while it shows: the
# row is clicked until it is drawn selected (the list's blue at its margin).
for _ in $(seq 1 30); do
  xdotool mousemove --sync "$style_x" "$style_y" click 1
  sleep 1
  set -- $(ffmpeg -v error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 \
    -vf "crop=1:1:$((X + 708)):$style_y" -f rawvideo -pix_fmt rgb24 - | od -An -tu1)
  [ "$#" = 3 ] && [ "$1" -lt 100 ] && [ "$3" -gt 150 ] && break
  sleep 1
done
xdotool mousemove --sync $((X + 748)) $((Y + 159)) click 1
xdotool key End
for _ in $(seq 1 40); do xdotool key BackSpace; done
xdotool type --delay 20 "Summer Trip"
# Tab stores the text without a preview.
xdotool key Tab
sleep 1
grab titles-apply-typed
# The third clip of the clip viewer (100 frames, then the 60 of the fourth:
# the title's frames cross no transition), then Apply.
clip2_x=$((X + 248))
clip_y=$((Y + HEIGHT - 68))
xdotool mousemove --sync "$clip2_x" "$clip_y" click 1
sleep 1
# A press that comes while the clip viewer takes the selection may be
# lost: Apply is pressed again while no render has started (two minutes).
for _ in $(seq 1 6); do
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  for _ in $(seq 1 200); do
    [ -f "$media/Stripe Subtitle 01.dv" ] && break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended after Apply"
    sleep 0.1
  done
done
if [ ! -f "$media/Stripe Subtitle 01.dv" ]; then
  grab titles-apply-no-render
  fail "Apply started no title render"
fi
await_dv_render "$media/Stripe Subtitle 01.dv" "the title's media"
grab titles-apply-rendered
# The title's middle frame: light text over the clip's blue.
ffmpeg -v error -y -i "$media/Stripe Subtitle 01.dv" -vf "select=eq(n\\,$((frames / 2)))" -frames:v 1 \
  "$shots/titles-apply-frame.png" || fail "the title's frame could not be read"
light=$(ffmpeg -v error -i "$shots/titles-apply-frame.png" -f rawvideo -pix_fmt gray - | python3 -c '
import sys
data = sys.stdin.buffer.read()
print(sum(1 for v in data if v > 200) * 100.0 / max(len(data), 1))')
python3 -c "import sys; sys.exit(0 if float('${light:-0}') > 0.2 else 1)" ||
  fail "the title's frame shows no text (light pixels ${light:-none} %)"
echo "titles-apply: the applied title rendered $frames frames (light ${light})"

# Edit > Undo takes the title off: the clips are as they were before Apply.
undo_last_edit menu || fail "Edit > Undo was not taken after the title's render"
await_saved saved_titles -v '^Summer Trip | ' || fail "Edit > Undo left the title in the saved project ($(saved_titles | tr '\n' ';'))"
[ "$(saved_clips)" = "$fixture_clips" ] ||
  fail "after the undo the clips are not as before Apply: $(saved_clips | tr '\n' ';')"
grab titles-apply-undone

# A title entry ended with Return previews the title in the pane; Apply,
# pressed while the preview plays, still renders.
xdotool mousemove --sync "$clip2_x" "$clip_y" click 1
sleep 1
xdotool mousemove --sync $((X + 748)) $((Y + 159)) click 1
xdotool key End
xdotool key Return
before=$(ls "$media" | grep -c '^Stripe Subtitle')
started=
for _ in $(seq 1 6); do
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  for _ in $(seq 1 200); do
    if [ "$(ls "$media" | grep -c '^Stripe Subtitle')" -gt "$before" ]; then started=1; break 2; fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended after Apply"
    sleep 0.1
  done
done
if [ -z "$started" ]; then
  grab titles-apply-no-render-after-preview
  fail "after a preview started with Return, Apply started no title render"
fi
file="$media/$(ls -t "$media" | grep '^Stripe Subtitle' | head -n 1)"
await_dv_render "$file" "the title's media after the preview"
await_saved saved_titles "^Summer Trip | $(basename "$file")\$" ||
  fail "the saved project holds no title applied after the preview ($(saved_titles | tr '\n' ';'))"
grab titles-apply-after-preview

# The style dragged from the list onto the sixth clip of the clip viewer
# (90 frames, then the 125 of the seventh).
target_x=$((X + 588))
before=$(ls "$media" | grep -c '^Stripe Subtitle')
dropped=
for attempt in 1 2 3; do
  xdotool mousemove --sync "$style_x" "$style_y" mousedown 1
  for step in $(seq 1 16); do
    xdotool mousemove --sync $((style_x + (target_x - style_x) * step / 16)) $((style_y + (clip_y - style_y) * step / 16))
    sleep 0.05
  done
  sleep 0.3
  grab titles-apply-dragging
  xdotool mouseup 1
  for _ in $(seq 1 100); do
    if [ "$(ls "$media" | grep -c '^Stripe Subtitle')" -gt "$before" ]; then dropped=1; break 2; fi
    sleep 0.1
  done
done
[ -n "$dropped" ] || fail "the dragged style put no title on the clip"
file="$media/$(ls -t "$media" | grep '^Stripe Subtitle' | head -n 1)"
await_dv_render "$file" "the title's media"
grab titles-apply-dropped
dropped_file=$(basename "$file")
# The Undo key takes the dropped title off (the keyboard is the window's,
# not a text field's); the title applied before stays.
undo_last_edit key || fail "the Undo key was not taken after the dropped title's render"
await_saved saved_titles -v "^Summer Trip | $dropped_file\$" ||
  fail "the Undo key left the dropped title in the saved project ($(saved_titles | tr '\n' ';'))"
saved_titles | grep -q '^Summer Trip | ' ||
  fail "the Undo key took more than the dropped title ($(saved_titles | tr '\n' ';'))"
grab titles-apply-key-undone
xdotool key --window "$main" ctrl+q
echo "titles applied from the pane and by a drag"
