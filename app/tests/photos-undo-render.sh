#!/usr/bin/env bash
# Undo and Redo across a pan-and-zoom render on the display it is given
# (1280 x 800): a photo applied from the photos pane with a move is rendered
# into a clip of its own; that clip selected, a new zoom and Update
# render it again. Undo (Control+Z) then brings back the first clip with its
# picture: the pane previews it from a picture file that is still there and
# draws the photo, as the monitor does (pixel probes), at its own zoom. Redo (Control+Shift+Z) puts
# the new clip back; the saved project holds it, rendered, at the new zoom,
# and no further render starts. Screenshots go to the folder given.
#   photos-undo-render.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-undo-render
. "$(dirname "$0")/session.sh"

library="$session/Library"
mkdir -p "$library"
# Colour all over, so a drawn picture shows against the pane's greys.
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$library/Portrait.jpg" ||
  fail "ffmpeg could not make the photo"
export TORVEL_TRACE_TIMELINE=1
start_on_portrait_photo
apply() { pane_click $((331 - 98 + 45)) 22; }

# Apply: the photo imported with its move and rendered.
await_rendered_move apply
first=$rendered
sleep 1
grab photos-undo-render-applied

# The rendered files of "Media" that are whole (2 s, 50 DV-PAL frames).
whole() {
  local f
  for f in "$package"/Media/Video\ [0-9]*.dv; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" = 7200000 ] && echo "$f"
  done
}
# Does $1 (a key in the project window) and waits until the pane
# previews the timeline clip once more than before, pressing Select All
# every 5 s while it does not; sets $line, the preview's trace.
preview_after() {
  local trace='still preview shows .* (a timeline still)' before
  before=$(count_of "$trace")
  xdotool windowactivate --sync "$main" 2>/dev/null
  # A click on the monitor's picture takes the keys from the zoom field.
  xdotool mousemove --sync $((X + 300)) $((Y + 200)) click 1
  sleep 0.3
  [ -n "$1" ] && xdotool key --window "$main" "$1"
  for n in $(seq 1 300); do
    [ "$(count_of "$trace")" -gt "$before" ] && {
      sleep 0.5
      line=$(grep -o "the still preview shows .*" "$session/log" | tail -n 1)
      return 0
    }
    [ $((n % 50)) = 0 ] && xdotool key --window "$main" ctrl+a
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  grab "$test_name-not-selected"
  fail "the timeline clip is not the preview's source after ${1:-Select All}"
}
# Presses $1 until the preview shows the zoom $2: again only 15 s after a
# press that changed nothing (a late press would undo or redo one more step).
step_to_zoom() {
  for _ in 1 2 3; do
    preview_after "$1"
    [ "$(zoom_of "$line")" = "$2" ] && return 0
    sleep 15
    preview_after ctrl+a
    [ "$(zoom_of "$line")" = "$2" ] && return 0
  done
  return 1
}
# The picture the preview line $1 draws from and the zoom field it shows.
picture_of() { sed -E 's/^the still preview shows (.*) \(a timeline still\).*/\1/' <<<"$1"; }
zoom_of() { sed -E 's/.*, the zoom field //' <<<"$1"; }
# How many pixels of the screenshot $1 are brightly coloured (the photo is;
# the window's greys are not) in the middle half of the still preview, or
# with "monitor" as $2, in the middle of the monitor's picture.
read -r pw ph px py <<<"$(grep -o 'photos pane shows, .*' "$session/log" | tail -n 1 |
  sed -E 's/.*the still preview ([0-9]+) x ([0-9]+) at ([0-9]+), ([0-9]+).*/\1 \2 \3 \4/')"
[ -n "$py" ] || fail "the still preview's place is not known"
coloured() {
  local cx cy rx=$((pw / 4)) ry=$((ph / 4))
  read -r cx cy <<<"$(pane_at $((px + pw / 2)) $((py + ph / 2)))"
  [ "${2:-}" = monitor ] && { cx=$((X + 465)) cy=$((Y + 265)) rx=250 ry=180; }
  python3 - "$session/$1.rgb" "$cx" "$cy" "$rx" "$ry" <<'PY'
import sys
rgb = open(sys.argv[1], "rb").read()
cx, cy, rx, ry = map(int, sys.argv[2:])
count = 0
for y in range(max(cy - ry, 0), min(cy + ry, 800), 2):
    for x in range(max(cx - rx, 0), min(cx + rx, 1280), 2):
        i = (y * 1280 + x) * 3
        count += max(rgb[i:i + 3]) - min(rgb[i:i + 3]) > 100
print(count)
PY
}

preview_after ctrl+a
echo "selected: $line"
# The zoom field shows the framing the switch selects, start or end.
zoom=$(zoom_of "$line")
[ "$zoom" = 1.000 ] || [ "$zoom" = 1.010 ] || fail "the rendered clip shows the zoom $zoom, not its own"
picture=$(picture_of "$line")
[ -f "$picture" ] || fail "the rendered clip's picture \"$picture\" is not there"

# A new zoom and Update: the clip rendered again into a new file.
typed_zoom() { plistutil -i "$prefs" -f xml | python3 -c "import plistlib,sys;p=plistlib.loads(sys.stdin.buffer.read());print(max(round(p.get(k,0),3) for k in ('PanZoomStartZoom','PanZoomEndZoom')))"; }
for _ in 1 2 3 4 5; do
  pane_click $((331 - 8 - 29)) 145
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 40 1.3
  xdotool key Return
  for _ in $(seq 1 30); do [ "$(typed_zoom)" = 1.3 ] && break 2; sleep 0.1; done
done
[ "$(typed_zoom)" = 1.3 ] || fail "the zoom was not taken: $(typed_zoom)"
second=
for n in $(seq 1 1200); do
  [ $((n % 300)) = 1 ] && apply
  second=$(whole | grep -vxF "$first" | head -n 1)
  [ -n "$second" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering again"
  sleep 0.1
done
[ -n "$second" ] || { grab "$test_name-no-second"; ls -l "$package/Media" >&2; fail "Update rendered no new clip"; }
sleep 2
grab photos-undo-render-updated

# Undo, back past the second render: the first clip with its picture.
step_to_zoom ctrl+z "$zoom" || { grab "$test_name-not-undone"; fail "Undo did not bring back the first clip: $line"; }
echo "undone: $line"
back=$(picture_of "$line")
[ -n "$back" ] && [ -f "$back" ] || fail "the clip Undo brought back has no picture: \"$back\""
xdotool mousemove 0 0
grab photos-undo-render-undone
count=$(coloured photos-undo-render-undone)
echo "undone: $count coloured samples in the preview"
[ "$count" -gt 200 ] || fail "the preview of the clip Undo brought back shows no photo ($count coloured samples)"
count=$(coloured photos-undo-render-undone monitor)
echo "undone: $count coloured samples in the monitor"
[ "$count" -gt 2000 ] || fail "the monitor does not show the clip Undo brought back ($count coloured samples)"

# Redo: the new clip again, rendered.
step_to_zoom ctrl+shift+z 1.300 || { grab "$test_name-not-redone"; fail "Redo did not bring back the new clip: $line"; }
echo "redone: $line"
[ -f "$(picture_of "$line")" ] || fail "the clip Redo brought back has no picture: \"$(picture_of "$line")\""
xdotool mousemove 0 0
grab photos-undo-render-redone
count=$(coloured photos-undo-render-redone)
[ "$count" -gt 200 ] || fail "the preview of the clip Redo brought back shows no photo ($count coloured samples)"
count=$(coloured photos-undo-render-redone monitor)
[ "$count" -gt 2000 ] || fail "the monitor does not show the clip Redo brought back ($count coloured samples)"

save_until_named '^Portrait — DV PAL$'
saved=$(plistutil -i "$package/Portrait.TorvelProj" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
print("|".join(str(v) for v in [len(clips)] + ([max(clips[0].get(k, 0) for k in ("stillStartZoom", "stillEndZoom")), clips[0].get("file")] if clips else [])))')
echo "saved: $saved"
IFS='|' read -r count saved_zoom file <<<"$saved"
[ "$count" = 1 ] || fail "the saved timeline holds $count clips, not one"
[ "$file" = "$(basename "$second")" ] || fail "the saved clip plays \"$file\", not the second render $(basename "$second")"
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - 1.3) < 0.01 else 1)" "$saved_zoom" ||
  fail "the saved clip's zoom is $saved_zoom, not 1.3"
# Nothing renders on: no third clip file comes (the save let the first go).
sleep 5
others=$(ls "$package"/Media/Video\ [0-9]*.dv | grep -vxF -e "$first" -e "$second")
[ -z "$others" ] || { ls -l "$package/Media" >&2; fail "a further render started: $others"; }
quit_program
echo "photos-undo-render: passed"
