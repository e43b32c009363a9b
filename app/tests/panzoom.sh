#!/usr/bin/env bash
# Imports a still into an empty DV-PAL project through File > Import on the
# display it is given (1280 x 800): the preferences' move is rendered in the
# background into a DV clip of its own (ffprobe: the frames of the clip's
# length, 4:3), which takes the still's place on the timeline and plays in
# the monitor: its picture there is the moving test card. The saved project
# names the rendered file. Screenshots go to the folder given.
#   panzoom.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=panzoom
. "$(dirname "$0")/session.sh"

mkdir -p "$session/fixtures"
write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ImportToTimeline true DefaultPanZoomDuration 2.0
fx=$session/fixtures
ffmpeg -v error -f lavfi -i testsrc=size=640x360 -frames:v 1 "$fx/still.png" || fail "ffmpeg: still.png"

# The chooser starts in the fixtures' folder: only the file name is typed.
cd "$fx" || fail "no fixtures folder"
start_empty_project Pz

# File > Import and the still's name in the chooser, again while the chooser
# is up (a loaded machine can lose the first keys).
xdotool key --window "$main" ctrl+shift+i
await_name '^Import$' 600
chooser=$found
for _ in $(seq 1 20); do
  xdotool search --onlyvisible --name '^Import$' >/dev/null 2>&1 || break
  xdotool key --window "$chooser" ctrl+a
  xdotool type --window "$chooser" --delay 30 still.png
  xdotool key --window "$chooser" Return
  sleep 1
done

# The rendered clip: 2 s of DV-PAL, 50 frames.
await_rendered_move
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames,width,height,display_aspect_ratio -of default=nw=1 "$rendered")
echo "rendered: $probe"
for want in nb_read_frames=50 width=720 height=576 display_aspect_ratio=4:3; do
  echo "$probe" | grep -q "^$want\$" || fail "the rendered clip is not $want: $probe"
done
# Its first and last frames differ: the picture moved.
first=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,0)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
last=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,49)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
[ "$first" != "$last" ] || fail "the rendered clip does not move"
# And shows the still: the middle of frame 25 is bright (the test card), not black.
python3 - "$rendered" <<'PY' || fail "the rendered clip is black"
import subprocess, sys
g = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-vf", "select=eq(n\\,25)", "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
mean = sum(g[200 * 720:376 * 720]) / (176 * 720)
print("frame 25 middle rows: mean %.0f" % mean)
sys.exit(0 if mean > 40 else 1)
PY
grab panzoom-rendered

# Played in the monitor: Play, and the monitor's picture, black before,
# shows the test card's colours while the clip plays (30 s at most).
grab panzoom-before-play
xdotool key --window "$main" space
playing=
for n in $(seq 1 30); do
  grab panzoom-playing
  if python3 - "$session/panzoom-playing.rgb" <<'PY'
import sys
rgb = open(sys.argv[1], "rb").read()
# The monitor's middle: bright, saturated pixels of the colour bars.
count = 0
for y in range(150, 400, 5):
    for x in range(250, 700, 5):
        i = (y * 1280 + x) * 3
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        count += max(r, g, b) - min(r, g, b) > 120
print("coloured samples:", count)
sys.exit(0 if count > 500 else 1)
PY
  then playing=1; break; fi
  # A press a loaded machine lost: once more, now and then.
  [ $((n % 10)) = 0 ] && xdotool key --window "$main" space
done
[ -n "$playing" ] || fail "the monitor does not show the rendered clip"
# Save (again while the title still marks changes: a loaded machine can lose
# a press): the project's timeline clip plays the rendered file.
save_until_named '^Pz — DV PAL$'
file=$(plistutil -i "$package/Pz.TorvelProj" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
print(clips[0].get("file", "") if len(clips) == 1 else "")')
[ "$file" = "$(basename "$rendered")" ] || fail "the saved clip plays \"$file\", not the rendered file"
quit_program
echo "panzoom: passed"
