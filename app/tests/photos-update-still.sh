#!/usr/bin/env bash
# Update in the photos pane with pan and zoom off: a photo applied from the
# browser becomes a still clip of the timeline; its start framing zoomed in
# the zoom field and Update pressed with the clip selected make the still
# again at that framing, as a new clip record and a new picture file in the
# same place of the timeline, and the pane's zoom field shows the new
# clip's 1.5. The saved project holds one clip that plays
# the new file with the new framing, whose first frame matches ffmpeg's
# scale of the photo at that zoom (PSNR floor). Screenshots go to the
# folder given.
#   photos-update-still.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-update-still
. "$(dirname "$0")/session.sh"

library="$session/Library"
mkdir -p "$library"
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$library/Card.jpg" || fail "ffmpeg: Card.jpg"
write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ImportToTimeline true \
  PhotoLibraryFolder "$library" DefaultPanZoomDuration 2.0 EnablePansweep false PanZoomStartZoom 1.0 PanZoomEndZoom 1.0 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
export TORVEL_TRACE_PHOTOS=1 XDG_CACHE_HOME="$session/cache"
start_empty_project Photos
# The panes' lower left corner is 675 points right of the window's left and
# 236 above its bottom; the pane's points are y-up from there.
at() { echo "$((X + 675 + $1)) $((Y + HEIGHT - 236 - $2))"; }
click_at() { xdotool mousemove $(at "$1" "$2"); sleep 0.2; xdotool click 1; }

shown=
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + 675 + 73)) $((Y + HEIGHT - 210)) click 1
  for _ in $(seq 1 20); do
    grep -q "photos pane shows" "$session/log" && { shown=1; break 2; }
    sleep 0.25
  done
done
[ -n "$shown" ] || { grab photos-update-no-pane; fail "the photos pane did not show"; }
for _ in $(seq 1 600); do
  grep -q "still preview shows .*(Card)" "$session/log" && break
  sleep 0.1
done
grep -q "still preview shows .*(Card)" "$session/log" || fail "the still preview shows no photo"

# The program's stills: DV files of "Media" (a still holds one frame,
# repeated for its length).
stills() { ls "$package"/Media/*.dv 2>/dev/null | sort; }
# Apply: the photo imported as a still; pressed again only while no still
# comes in 60 s.
for n in $(seq 1 2400); do
  [ $((n % 600)) = 1 ] && click_at $((331 - 98 + 45)) 22
  [ -n "$(stills)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while applying"
  sleep 0.1
done
first=$(stills)
[ "$(echo "$first" | grep -c .)" = 1 ] || { ls -l "$package/Media" >&2; fail "not one still: $first"; }
sleep 1
grab photos-update-applied

pref() { plistutil -i "$prefs" -f xml | python3 -c "import plistlib,sys;print(round(plistlib.loads(sys.stdin.buffer.read()).get('$1',0),3))"; }
type_zoom() {
  click_at $((331 - 8 - 29)) 145
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 40 "$1"
  xdotool key Return
}
# The clip selected first (Select All in the project window): a selection
# shows its clip's own framing in the preview.
shown=
for _ in $(seq 1 6); do
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+a
  for _ in $(seq 1 50); do
    grep -q "still preview shows .* (a timeline still)" "$session/log" && { shown=1; break 2; }
    sleep 0.1
  done
done
[ -n "$shown" ] || { grab photos-update-not-selected; fail "the selected still is not the preview's source"; }
sleep 1
for _ in 1 2 3 4 5; do
  type_zoom 1.5
  for _ in $(seq 1 30); do [ "$(pref PanZoomStartZoom)" = 1.5 ] && break 2; sleep 0.1; done
done
[ "$(pref PanZoomStartZoom)" = 1.5 ] || fail "the start zoom was not taken: $(pref PanZoomStartZoom)"
grab photos-update-zoomed
# The open hand over the picture (x11grab draws the pointer).
read -r top pw ph px py <<<"$(grep -o 'photos pane shows, .*' "$session/log" | tail -n 1 |
  sed -E 's/.*shows, ([0-9]+) points high; the still preview ([0-9]+) x ([0-9]+) at ([0-9]+), ([0-9]+).*/\1 \2 \3 \4 \5/')"
if [ -n "$py" ]; then
  xdotool mousemove $(at $((px + pw / 2)) $((py + ph / 2)))
  sleep 0.5
  grab photos-update-hand
fi

# Update, again while no new still comes.
made=
for _ in $(seq 1 6); do
  click_at $((331 - 98 + 45)) 22
  for _ in $(seq 1 200); do
    grep -q "the still was made again at zoom 1.500" "$session/log" && { made=1; break 2; }
    sleep 0.1
  done
done
[ -n "$made" ] || { grab photos-update-not-made; fail "Update did not make the still again"; }
sleep 1
grab photos-update-updated
# The pane shows the new clip's framing: the still preview, showing the
# new clip, says what its zoom field holds (the log's last such line).
field=
for _ in $(seq 1 100); do
  field=$(grep -o 'still preview shows .*(a timeline still), the zoom field .*' "$session/log" | tail -n 1 |
    sed -E 's/.*the zoom field //')
  [ "$field" = 1.500 ] && break
  sleep 0.1
done
xdotool mousemove 0 0
grab photos-update-field
echo "the zoom field after Update: $field"
[ "$field" = 1.500 ] || fail "after Update the zoom field shows \"$field\", not the new clip's 1.500"
second=$(stills | grep -vxF "$first" | head -n 1)
[ -n "$second" ] || { ls -l "$package/Media" >&2; fail "no new still file"; }

save_until_named '^Photos — DV PAL$'
saved=$(plistutil -i "$package/Photos.TorvelProj" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
print("|".join(str(v) for v in [len(clips)] + ([clips[0].get(k, "none") for k in ("stillStartZoom", "stillEndZoom", "file")] if clips else [])))')
echo "saved: $saved"
# The program's still names begin with spaces: the fields are split at "|".
IFS='|' read -r count z0 z1 file <<<"$saved"
[ "$count" = 1 ] || fail "the timeline holds $count clips, not one"
[ "$file" = "$(basename "$second")" ] || fail "the saved clip plays \"$file\", not the new still $(basename "$second")"
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - 1.5) < 0.01 and abs(float(sys.argv[2]) - 1.5) < 0.01 else 1)" \
  "$z0" "$z1" || fail "the saved framing is not zoom 1.5 at start and end: $z0 $z1"

# The new still against the photo fitted into the frame (PAL's 59:54
# pixels: 703 of 720 across), scaled 1.5 times about the centre.
fit=$(( (768 * 54 + 29) / 59 ))
w=$(python3 -c "print(round($fit * 1.5))") h=$((576 * 3 / 2))
left=$(python3 -c "print(round(360 + 1.5 * ((720 - $fit) / 2 - 360)))") top=$((288 - 288 * 3 / 2))
ffmpeg -v error -y -f lavfi -i color=black:s=720x576 -i "$library/Card.jpg" -filter_complex \
  "[1:v]scale=$w:$h:flags=bilinear[s];[0:v][s]overlay=x=$left:y=$top:shortest=1,format=yuv420p" \
  -frames:v 1 "$session/expect.png" || fail "ffmpeg: expected frame"
ffmpeg -v error -y -i "$second" -frames:v 1 "$session/frame.png" || fail "ffmpeg: the still's frame"
cp "$session/expect.png" "$shots/photos-update-expected.png"
cp "$session/frame.png" "$shots/photos-update-still.png"
psnr=$(ffmpeg -v info -i "$session/frame.png" -i "$session/expect.png" \
  -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2)
echo "the new still: PSNR $psnr dB"
python3 -c "import sys; v=sys.argv[1]; sys.exit(0 if v=='inf' or float(v) >= 22 else 1)" "${psnr:-0}" ||
  fail "the new still is not the photo at zoom 1.5 (PSNR ${psnr:-none} dB)"
quit_program
echo "photos-update-still: passed"
