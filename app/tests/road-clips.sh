#!/usr/bin/env bash
# A new user's road through a clip's own edits, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), every step through the program's own
# windows, keys and drags: a DV-PAL project "Cuts" opened from the command
# line, its timeline a DV clip of 8 s and one of 4 s; a range drawn out in
# the scrubber's marker strip under the monitor, then Edit > Crop by its
# key (Control-K): the timeline keeps only the range's frames; the first
# clip reversed by the effects pane's Fast/Slow/Reverse, the second set to
# half speed by its slider. Undo (Control-Z)
# brings the clips back as they were, Redo (Shift-Control-Z) does the edit
# again; each is followed in the program's timeline trace
# (TORVEL_TRACE_TIMELINE, as a save would clear the undo steps) and the
# result read from the saved project by plistutil. Screenshots go to the
# folder given.
#   road-clips.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=road-clips
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/scrubber-bar.sh"
. "$(dirname "$0")/road-times.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_TIMELINE=1

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session"
package="$session/Cuts.TorvelProject"
project="$package/Cuts.TorvelProj"
empty_project "$package" DV-PAL
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=8" \
  -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=8" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$package/Media/beach.dv" || fail "ffmpeg: the first DV movie"
ffmpeg -v error -f lavfi -i "testsrc2=size=720x576:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=500:sample_rate=48000:duration=4" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$package/Media/hills.dv" || fail "ffmpeg: the second DV movie"
python3 - "$project" <<'PY' || fail "the project's clips were not written"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoClips"] = [
    {"version": "4", "name": "beach", "uniqueID": 101, "class": "video", "in": 0, "out": 200, "type": 1,
     "file": "beach.dv", "track": 1},
    {"version": "4", "name": "hills", "uniqueID": 102, "class": "video", "in": 0, "out": 100, "type": 1,
     "file": "hills.dv", "track": 1}]
p["lastClipUniqueID"] = 102
plistlib.dump(p, open(sys.argv[1], "wb"), fmt=plistlib.FMT_XML)
PY
cd "$session" || fail "no session folder"
open_cuts() { start "$package"; }
await_launch open_cuts '^Cuts — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
await_traced video '^timeline: video \| 1 beach 0-200 \| 1 hills 0-100 *$' 300 ||
  fail "the project opened without its clips: $(traced video)"
uncut=$(traced video)
echo "road-clips: the project opened ($SECONDS s)"
road_step open
road_keep "$package/Media/beach.dv"
road_keep "$package/Media/hills.dv"

# The timeline's clips as saved: "name in out", one a line.
saved_clips() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
for c in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    if c.get("track", 1) != 0:
        print(c.get("name"), c.get("in"), c.get("out"))'
}
# The timeline's clips' files as saved: "place|file", one a line.
saved_files() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
clips = [c for c in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []) if c.get("track", 1) != 0]
for n, c in enumerate(clips, 1):
    print(n, c.get("file"), sep="|")'
}
# Presses the key $1 until the traced video track is the line $2; again
# only after 15 s without it (a late press would undo or redo a further
# step).
key_until_video() {
  for _ in 1 2 3; do
    xdotool key --window "$main" "$1"
    for _ in $(seq 1 150); do
      [ "$(traced video)" = "$2" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended after $1"
      sleep 0.1
    done
  done
  return 1
}

# 4. Crop: the scrubber bar under the monitor spans the timeline's 300
# frames; a drag in its marker strip from two fifths to four fifths of the
# bar marks about frames 120 to 240, across the two clips' join. Control-K
# crops the timeline to them: the first clip keeps its frames from the
# range's start, the second its frames up to the range's end.
for _ in $(seq 1 60); do
  grab road-clips-opened
  find_bar road-clips-opened && break
done
find_bar road-clips-opened ||
  fail "no scrubber bar under the monitor (${bar_left:-}..${bar_right:-} at ${bar_top:-}..${bar_bottom:-})"
strip_y=$((bar_bottom + 4))
from_x=$((bar_left + (bar_right - bar_left) * 2 / 5))
to_x=$((bar_left + (bar_right - bar_left) * 4 / 5))
cropped=
for attempt in 1 2 3; do
  xdotool mousemove "$from_x" "$strip_y"
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 10); do
    xdotool mousemove $((from_x + (to_x - from_x) * i / 10)) "$strip_y"
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.5
  [ "$attempt" = 1 ] && grab road-clips-marked
  xdotool key --window "$main" ctrl+k
  for _ in $(seq 1 100); do
    [ "$(traced video)" != "$uncut" ] && { cropped=1; break 2; }
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the crop"
    sleep 0.1
  done
done
[ -n "$cropped" ] || { grab road-clips-not-cropped; fail "Control-K did not crop the marked range: $(traced video)"; }
cut=$(traced video)
grab road-clips-cropped
read -r beach_in beach_out hills_in hills_out <<<"$(echo "$cut" |
  sed -E -n 's/^timeline: video \| 1 beach ([0-9]+)-([0-9]+) \| 1 hills ([0-9]+)-([0-9]+) *$/\1 \2 \3 \4/p')"
[ -n "${hills_out:-}" ] || fail "the crop did not leave the two clips' parts: $cut"
# The range's ends lie within a few frames of where the drag began and
# ended (the bar is about 2 pixels a frame); the first clip keeps its end,
# the second its start.
python3 - "$beach_in" "$beach_out" "$hills_in" "$hills_out" <<'PY' ||
import sys
b_in, b_out, h_in, h_out = (int(v) for v in sys.argv[1:])
sys.exit(0 if abs(b_in - 120) <= 6 and b_out == 200 and h_in == 0 and abs(h_out - 40) <= 6 else 1)
PY
  fail "the crop kept beach $beach_in-$beach_out and hills $hills_in-$hills_out, not about 120-200 and 0-40"
echo "road-clips: 4. cropped to beach $beach_in-$beach_out, hills $hills_in-$hills_out ($SECONDS s)"
road_step crop

# Undo brings the whole clips back; Redo crops again to the same frames.
key_until_video ctrl+z "$uncut" || { grab road-clips-undo; fail "Undo did not bring the cropped frames back: $(traced video)"; }
grab road-clips-crop-undone
key_until_video ctrl+shift+z "$cut" || { grab road-clips-redo; fail "Redo did not crop again: $(traced video)"; }
grab road-clips-crop-redone
# What the trace shows is what is saved.
await_saved saved_clips "^hills 0 $hills_out\$" || fail "the saved project is not the cropped one: $(saved_clips)"
[ "$(saved_clips | tr '\n' ,)" = "beach $beach_in $beach_out,hills 0 $hills_out," ] ||
  fail "the saved timeline holds $(saved_clips | tr '\n' ,)"
echo "road-clips: 4. the crop undone and redone ($SECONDS s)"
road_step crop-undo-redo

# 4. Reverse: the first clip clicked in the clip viewer, the effects pane
# (its button in the pane row), Fast/Slow/Reverse (the list's first row),
# Reverse ticked, Apply: the clip then plays a movie of its frames
# backwards, written into the Media folder, as long as the clip was.
# Undo brings the clip back as it was, Redo the reversed one.
reversed_file="$package/Media/Fast-Slow-Reverse 01.dv"
reversed_written() { [ "$(traced video)" != "$cut" ] && [ -s "$reversed_file" ]; }
apply_reverse 53 road-clips reversed_written ||
  { grab road-clips-not-reversed; fail "Apply did not reverse the clip: $(traced video), $(ls "$package/Media" | tr '\n' ' ')"; }
await_dv_render "$reversed_file" "the reversed movie"
[ "$frames" = $((beach_out - beach_in)) ] || fail "the reversed movie holds $frames frames, the clip $((beach_out - beach_in))"
backwards=$(traced video)
grab road-clips-reversed
# Its first frame is the clip's last: nearer it than the clip's first.
frame_png "$reversed_file" 0 reversed-first
frame_png "$package/Media/beach.dv" $((beach_out - 1)) beach-last
frame_png "$package/Media/beach.dv" "$beach_in" beach-first
to_last=$(png_psnr reversed-first beach-last) to_first=$(png_psnr reversed-first beach-first)
echo "road-clips: the reversed movie's first frame against the clip's last: PSNR ${to_last:-none} dB, its first ${to_first:-none} dB"
python3 -c "import sys; a = float(sys.argv[1]); b = float(sys.argv[2]); sys.exit(0 if a >= 25 and a > b + 3 else 1)" \
  "${to_last:-0}" "${to_first:-99}" || fail "the reversed movie does not start on the clip's last frame"
key_until_video ctrl+z "$cut" || { grab road-clips-reverse-undo; fail "Undo did not bring the clip back: $(traced video)"; }
grab road-clips-reverse-undone
key_until_video ctrl+shift+z "$backwards" || { grab road-clips-reverse-redo; fail "Redo did not reverse the clip again: $(traced video)"; }
grab road-clips-reverse-redone
await_saved saved_files '^1|Fast-Slow-Reverse' || fail "the saved first clip does not play the reversed movie: $(saved_files)"
echo "road-clips: 4. the first clip reversed, undone and redone ($SECONDS s)"
road_step reverse-undo-redo

# 4. Half speed: the second clip clicked, Fast/Slow/Reverse again, Reverse
# unticked, the speed slider's knob dragged from the middle to the next
# tick mark towards "Slower" (a speed slider's step, twice as long): the
# clip then plays a movie of its frames forwards at half speed, about twice
# as long as the clip (the slider's reach of a pixel is a frame or two).
# Undo brings the clip back as it was, Redo the slow one.
box_ticked() { # screenshot: whether the Reverse box holds its dark tick
  python3 - "$session/$1.rgb" $((X + 686)) $((Y + 387)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
dark = sum(1 for y in range(y0, y0 + 9) for x in range(x0, x0 + 9)
           if max(data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]) < 90)
sys.exit(0 if dark >= 4 else 1)
PY
}
slow_file=
before_slow=$(traced video)
hills_frames=$(echo "$backwards" | sed -E -n 's/.*\| 1 hills ([0-9]+)-([0-9]+) *$/\1 \2/p' | awk '{ print $2 - $1 }')
for attempt in 1 2 3; do
  xdotool mousemove --sync $((X + 138)) $((Y + 653)) click 1
  sleep 0.5
  xdotool mousemove --sync $((X + 675 + 257)) $((Y + HEIGHT - 210)) click 1
  sleep 1
  xdotool mousemove --sync $((X + 755)) $((Y + 42)) click 1
  sleep 1
  grab road-clips-slow-box
  box_ticked road-clips-slow-box && xdotool mousemove --sync $((X + 690)) $((Y + 391)) click 1
  sleep 0.5
  grab road-clips-slow-box
  box_ticked road-clips-slow-box && continue
  xdotool mousemove --sync $((X + 768)) $((Y + 248)) mousedown 1
  xdotool mousemove --sync $((X + 778)) $((Y + 248)) sleep 0.2 mousemove --sync $((X + 787)) $((Y + 248)) sleep 0.2 mouseup 1
  sleep 0.5
  grab road-clips-slow-chosen
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  for _ in $(seq 1 600); do
    slow_file=$(ls "$package/Media/"Fast-Slow-Reverse*.dv 2>/dev/null | grep -v ' 01\.dv$' | head -n 1)
    [ "$(traced video)" != "$before_slow" ] && [ -n "$slow_file" ] && break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the slow movie was written"
    sleep 0.1
  done
done
[ -n "$slow_file" ] && [ "$(traced video)" != "$before_slow" ] ||
  { grab road-clips-not-slow; fail "Apply did not slow the clip: $(traced video), $(ls "$package/Media" | tr '\n' ' ')"; }
await_dv_render "$slow_file" "the slow movie"
[ "$frames" -ge $((2 * hills_frames - 3)) ] && [ "$frames" -le $((2 * hills_frames + 3)) ] ||
  fail "the slow movie holds $frames frames, the clip $hills_frames: not half speed"
slow=$(traced video)
grab road-clips-slow
# Forwards: its first frame is the clip's first.
frame_png "$slow_file" 0 slow-first
frame_png "$package/Media/hills.dv" 0 hills-first
frame_png "$package/Media/hills.dv" $((hills_frames - 1)) hills-last
to_first=$(png_psnr slow-first hills-first) to_last=$(png_psnr slow-first hills-last)
echo "road-clips: the slow movie of $frames frames; its first frame against the clip's first: PSNR ${to_first:-none} dB, its last ${to_last:-none} dB"
python3 -c "import sys; a = float(sys.argv[1]); b = float(sys.argv[2]); sys.exit(0 if a >= 25 and a > b + 3 else 1)" \
  "${to_first:-0}" "${to_last:-99}" || fail "the slow movie does not start on the clip's first frame"
key_until_video ctrl+z "$before_slow" || { grab road-clips-slow-undo; fail "Undo did not bring the clip back: $(traced video)"; }
grab road-clips-slow-undone
key_until_video ctrl+shift+z "$slow" || { grab road-clips-slow-redo; fail "Redo did not slow the clip again: $(traced video)"; }
grab road-clips-slow-redone
await_saved saved_files "^2|$(basename "$slow_file")\$" || fail "the saved second clip does not play the slow movie: $(saved_files)"
echo "road-clips: 4. the second clip at half speed, undone and redone ($SECONDS s)"
road_step half-speed-undo-redo

save_until_named '^Cuts — DV PAL$'
peak_memory
quit_program
road_step save-quit
echo "road-clips: passed"
