#!/usr/bin/env bash
# The speed effect applied through the effects pane in the running program
# on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL
# project with one 4-second clip (100 frames) that ffmpeg makes, opened from
# the command line; the clip clicked in the clip viewer, the effects pane,
# Fast/Slow/Reverse, its speed slider dragged to the "Faster" end (five
# times faster), Reverse ticked, Apply. The clip's movie is written into the
# Media folder: ffprobe counts 100 / 5 = 20 frames in it, its first frame is
# the clip's last, its sound is there; the saved project's clip lasts those
# 20 frames and plays that file.
#   speed-effect.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=speed-effect
. "$(dirname "$0")/session.sh"

one_dv_clip_package Speedy 4

start "$package"
await_name '^Speedy'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1

# The clip, the effects pane, the speed effect (the list's first row), the
# slider's knob dragged past its "Faster" end, Reverse, Apply; the whole sequence
# again should a click be lost on a loaded machine (the effect's movie is
# written within a minute of the Apply).
file="$media/Fast-Slow-Reverse 01.dv"
for attempt in 1 2 3; do
  xdotool mousemove --sync 185 680 click 1
  sleep 0.5
  xdotool mousemove --sync $((X + 675 + 257)) $((Y + HEIGHT - 210)) click 1
  sleep 1
  xdotool mousemove --sync 887 69 click 1
  sleep 1
  xdotool mousemove --sync 900 275 mousedown 1
  xdotool mousemove --sync 860 275 sleep 0.2 mousemove --sync 700 275 sleep 0.2 mouseup 1
  sleep 0.5
  # Reverse ticked (a second round finds it ticked already).
  [ "$attempt" = 1 ] && xdotool mousemove --sync 822 418 click 1
  sleep 0.5
  [ "$attempt" = 1 ] && grab speed-effect-chosen
  xdotool mousemove --sync 1084 489 click 1
  for _ in $(seq 1 600); do
    [ -s "$file" ] && break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the effect's movie was written"
    sleep 0.1
  done
done
[ -s "$file" ] || fail "Apply made no movie (nothing in $(ls "$media" | tr '\n' ' '))"
await_dv_render "$file" "the speed effect's movie"
grab speed-effect-rendered
[ "$frames" = 20 ] || fail "the effect's movie holds $frames frames, not 100 / 5"

# Reversed: its first frame is the clip's last, its last the clip's fifth.
frame() { ffmpeg -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$session/$3.png"; }
frame "$file" 0 first
frame "$media/Clip1.dv" 99 last-of-clip
psnr() { ffmpeg -v info -i "$session/$1.png" -i "$session/$2.png" -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.]*' | cut -d: -f2; }
match=$(psnr first last-of-clip)
echo "speed-effect: $frames frames; PSNR first/clip's last ${match:-none} dB"
python3 -c "import sys; sys.exit(0 if float('${match:-0}') > 25 else 1)" ||
  fail "the effect's movie does not start on the clip's last frame"
sound=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$file")
[ "$sound" = audio ] || fail "the effect's movie has no sound"

# Saved, the clip plays the effect's movie for its 20 frames.
for _ in $(seq 1 30); do
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 20); do
    grep -q 'Fast-Slow-Reverse 01.dv' "$project" && break 2
    sleep 0.1
  done
done
clips=$(python3 - "$project" <<'PY'
import plistlib, sys
for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]:
    print(c.get("file", "-"), c["out"] - c["in"], float(c.get("clipSpeed", 0.0)), bool(c.get("reverseDirection", False)))
PY
)
[ "$clips" = "Fast-Slow-Reverse 01.dv 20 0.0 False" ] || fail "the saved project's clips are not the effect's:
$clips"
quit_program
echo "speed-effect: ok"
