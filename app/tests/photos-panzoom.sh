#!/usr/bin/env bash
# The photos pane on the display it is given (1280 x 800), with a photo
# library folder of fixtures: the pane's button shows the browser with the
# library's thumbnails (made in the cache folder, checked with ffprobe);
# a click on a photo shows it in the still preview; the start framing is
# zoomed by typing in the zoom field and moved by a drag, the switch's End
# half selects the end framing, zoomed and dragged the same way; the
# preferences keep the move. Apply imports the photo into an empty DV-PAL
# project with that move, which is rendered into a clip of 50 frames
# (2 s) whose first and last frames match ffmpeg's scale and crop of the
# photo at the saved start and end framings (PSNR floor). Screenshots go to
# the folder given.
#   photos-panzoom.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-panzoom
. "$(dirname "$0")/session.sh"

library="$session/Library"
mkdir -p "$library/Trip"
# A 4:3 JPEG photo with fine detail all over, so a wrong framing shows; a
# second album; another JPEG, and a FIFO with a picture's name that is never read.
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$library/Card.jpg" || fail "ffmpeg: Card.jpg"
ffmpeg -v error -f lavfi -i smptebars=size=640x480 -frames:v 1 "$library/Trip/Bars.jpg" || fail "ffmpeg: Bars.jpg"
ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -q:v 3 "$library/Odd.jpg" || fail "ffmpeg: Odd.jpg"
mkfifo "$library/Pipe.jpg"
write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ImportToTimeline true \
  PhotoLibraryFolder "$library" DefaultPanZoomDuration 2.0 EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.0 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
export TORVEL_TRACE_PHOTOS=1 XDG_CACHE_HOME="$session/cache"
start_empty_project Photos
# The panes' lower left corner is 675 points right of the window's left and
# 236 above its bottom; the pane's points are y-up from there.
at() { echo "$((X + 675 + $1)) $((Y + HEIGHT - 236 - $2))"; }
# No --sync: the pointer may already be there (a second click on a field).
click_at() { xdotool mousemove $(at "$1" "$2"); sleep 0.2; xdotool click 1; }

# The photos pane's button, again while the pane does not show.
shown=
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + 675 + 73)) $((Y + HEIGHT - 210)) click 1
  for _ in $(seq 1 20); do
    grep -q "photos pane shows" "$session/log" && { shown=1; break 2; }
    sleep 0.25
  done
done
[ -n "$shown" ] || { grab photos-no-pane; fail "the photos pane did not show"; }

# The thumbnails of the library's first album (its own folder): two
# pictures, 320 points on the long side, JPEG; the FIFO was never read.
thumbs="$session/cache/torvel/photo-thumbnails"
for _ in $(seq 1 600); do
  [ "$(ls "$thumbs"/*.jpg 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done
sizes=$(for t in "$thumbs"/*.jpg; do
  ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$t"
done | sort | tr '\n' ';')
[ "$sizes" = "mjpeg,320,240;mjpeg,320,240;" ] || fail "the thumbnails are not two 320 x 240 JPEGs: $sizes"
sleep 1
grab photos-pane

# The pane previews the album's first photo (Card, by name). A click on it
# in the browser's grid (its first cell, under the album row at the pane's
# top) previews its move again; once that preview ends the end framing is
# the edited one.
read -r top pw ph px py <<<"$(grep -o 'photos pane shows, .*' "$session/log" | tail -n 1 |
  sed -E 's/.*shows, ([0-9]+) points high; the still preview ([0-9]+) x ([0-9]+) at ([0-9]+), ([0-9]+).*/\1 \2 \3 \4 \5/')"
[ -n "$py" ] || fail "the pane's layout is not known"
echo "pane $top high; still preview $pw x $ph at $px, $py"
ended() { grep -c "the preview of the move ended" "$session/log"; }
before=$(ended)
for _ in $(seq 1 10); do
  click_at 38 $((top - 30 - 36))
  for _ in $(seq 1 20); do
    grep -q "still preview shows .*(Card)" "$session/log" && break 2
    sleep 0.25
  done
done
grep -q "still preview shows .*(Card)" "$session/log" || { grab photos-no-preview; fail "the still preview shows no photo"; }
grab photos-selected
for _ in $(seq 1 600); do
  [ "$(ended)" -gt "$before" ] && break
  sleep 0.1
done
[ "$(ended)" -gt "$before" ] || fail "the preview of the move did not end"
preview_x=$((px + pw / 2)) preview_y=$((py + ph / 2))
# The switch's Start half (the left one); a click on the half shown does
# nothing, so when Start still shows, End first.
for _ in 1 2 3 4 5; do
  click_at $((192 + 6)) $((162 + 7))
  sleep 0.5
  grep -q "editing the start framing" "$session/log" && break
  click_at $((192 + 28)) $((162 + 7))
  sleep 0.5
done
grep -q "editing the start framing" "$session/log" || fail "the switch did not select the start framing"

# Types a zoom into the zoom field: select its text, type, Return.
type_zoom() {
  click_at $((331 - 8 - 29)) 145
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 40 "$1"
  xdotool key Return
}
# Drags the preview's picture by dx, dy (screen points, y down) in steps.
drag_preview() {
  read -r px py <<<"$(at $preview_x $preview_y)"
  xdotool mousemove --sync "$px" "$py" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --sync $((px + $1 * step / 8)) $((py + $2 * step / 8))
    sleep 0.05
  done
  xdotool mouseup 1
}
pref() { plistutil -i "$prefs" -f xml | python3 -c "import plistlib,sys;print(round(plistlib.loads(sys.stdin.buffer.read()).get('$1',0),3))"; }
await_pref() {
  for _ in $(seq 1 100); do
    [ "$(pref "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "the preference $1 is $(pref "$1"), not $2"
}

# Start: zoom 1.25, moved 12 right and 8 down.
for _ in 1 2 3; do type_zoom 1.25; [ "$(pref PanZoomStartZoom)" = 1.25 ] && break; done
await_pref PanZoomStartZoom 1.25
drag_preview 12 8
await_pref PanZoomOffsetStartX 12.0
await_pref PanZoomOffsetStartY -8.0
grab photos-start-framed
# End: the switch's End half, zoom 1.6, moved 10 left and 6 up.
ends=$(grep -c "editing the end framing" "$session/log")
for _ in 1 2 3; do
  click_at $((192 + 28)) $((162 + 7))
  sleep 0.5
  [ "$(grep -c "editing the end framing" "$session/log")" -gt "$ends" ] && break
done
[ "$(grep -c "editing the end framing" "$session/log")" -gt "$ends" ] || fail "the switch did not select the end framing"
for _ in 1 2 3; do type_zoom 1.6; [ "$(pref PanZoomEndZoom)" = 1.6 ] && break; done
await_pref PanZoomEndZoom 1.6
drag_preview -10 -6
await_pref PanZoomOffsetEndX -10.0
await_pref PanZoomOffsetEndY 6.0
[ "$(pref PanZoomStartZoom)" = 1.25 ] || fail "editing the end changed the start zoom"
grab photos-end-framed

# Apply, pressed again every 30 s while nothing comes: the photo imported
# with the move and rendered.
await_rendered_move "click_at $((331 - 98 + 45)) 22"
sleep 1
grab photos-applied
# The imported still is the preview's source now, drawn from its thumbnail.
grep -q "still preview shows .*\.jpg (a timeline still)" "$session/log" ||
  fail "the still preview does not show the imported still's thumbnail"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames,width,height -of default=nw=1 "$rendered")
for want in nb_read_frames=50 width=720 height=576; do
  echo "$probe" | grep -q "^$want\$" || fail "the rendered clip is not $want: $probe"
done

# Save (again while the title marks changes), then the saved clip's move.
save_until_named '^Photos — DV PAL$'
move=$(plistutil -i "$package/Photos.TorvelProj" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
c = clips[0] if len(clips) == 1 else {}
print(*(c.get(k, "none") for k in ("stillStartZoom", "stillStartX", "stillStartY", "stillEndZoom", "stillEndX", "stillEndY", "file")))')
echo "saved clip: $move"
read -r z0 x0 y0 z1 x1 y1 file <<<"$move"
[ "$file" = "$(basename "$rendered")" ] || fail "the saved clip plays \"$file\", not the rendered file"
# The move in frame pixels: the preview's points times 720 / its width
# across and 576 / its height up.
python3 - "$z0" "$x0" "$y0" "$z1" "$x1" "$y1" "$pw" "$ph" <<'PY' || fail "the saved move is not the one framed: $move"
import sys
z0, x0, y0, z1, x1, y1, pw, ph = map(float, sys.argv[1:])
sx, sy = 720 / pw, 576 / ph
want = (1.25, 12 * sx, -8 * sy, 1.6, -10 * sx, 6 * sy)
got = (z0, x0, y0, z1, x1, y1)
sys.exit(0 if all(abs(a - b) < 0.02 for a, b in zip(got, want)) else 1)
PY

# First and last frames against the photo fitted whole into the frame (its
# square pixels made PAL's 59:54 ones: 703 of 720 across), scaled by the
# zoom about the frame's centre and moved (x right, y up), over black.
expect_frame() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
z, x, y = map(float, sys.argv[1:])
fit = round(768 * 54 / 59)
w, h = round(fit * z), round(576 * z)
left = 360 + z * ((720 - fit) / 2 - 360) + x
top = 288 - 288 * z - y
print("color=black:s=720x576[bg];[1:v]scale=%d:%d:flags=bilinear[s];[bg][s]overlay=x=%d:y=%d:shortest=1,format=yuv420p"
      % (w, h, round(left), round(top)))
PY
}
for pair in "0 $z0 $x0 $y0" "49 $z1 $x1 $y1"; do
  read -r n z x y <<<"$pair"
  ffmpeg -v error -y -f lavfi -i color=black:s=720x576 -i "$library/Card.jpg" \
    -filter_complex "$(expect_frame "$z" "$x" "$y")" -frames:v 1 "$session/expect-$n.png" || fail "ffmpeg: expected frame $n"
  ffmpeg -v error -y -i "$rendered" -vf "select=eq(n\,$n)" -frames:v 1 "$session/frame-$n.png" || fail "ffmpeg: frame $n"
  cp "$session/expect-$n.png" "$shots/photos-expected-$n.png"
  cp "$session/frame-$n.png" "$shots/photos-rendered-$n.png"
  psnr=$(ffmpeg -v info -i "$session/frame-$n.png" -i "$session/expect-$n.png" -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" -f null - 2>&1 |
    grep -o 'average:[0-9.inf]*' | cut -d: -f2)
  echo "frame $n: PSNR $psnr dB"
  python3 -c "import sys; v=sys.argv[1]; sys.exit(0 if v=='inf' or float(v) >= 22 else 1)" "${psnr:-0}" ||
    fail "frame $n is not the photo at its framing (PSNR ${psnr:-none} dB)"
done

quit_program
echo "photos-panzoom: passed"
