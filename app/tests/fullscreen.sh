#!/usr/bin/env bash
# Full-screen playback in the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL project whose first clip is
# thirty seconds of a DV movie, the play head on its first frame. The play
# controls' full-screen button opens a window over the whole screen that
# plays the movie (the picture changes, black at the sides, the format's
# shape centred); the space bar pauses and the pause holds past the
# once-a-second watch; a click ends it, and the saved play head shows the
# monitor left where full screen stopped. Screenshots are kept.
#   fullscreen.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=fullscreen
. "$(dirname "$0")/session.sh"

package="$session/Full.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=30 -f lavfi -i sine=frequency=440:duration=30 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
project="$package/Full.TorvelProj"
movie_clip_project "$fixture" "$project" 0
# The movie clip plays the whole thirty seconds (a loaded machine may be
# slow to pause).
python3 - "$project" <<'PY'
import sys
text = open(sys.argv[1]).read()
head, clip, rest = text.partition("<string>Clip1.dv</string>")
head = head[::-1].replace("<key>out</key>\n\t\t\t<integer>75</integer>"[::-1],
                          "<key>out</key>\n\t\t\t<integer>750</integer>"[::-1], 1)[::-1]
open(sys.argv[1], "w").write(head + clip + rest)
PY
grep -q '<integer>750</integer>' "$project" || fail "the movie clip was not lengthened"

start_project() { start "$package"; }
await_launch start_project '^Full — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"

# The differing share of two grabs' middle rows (the picture's area).
differs() {
  python3 - "$session/$1.rgb" "$session/$2.rgb" <<'PY'
import sys
a, b = (open(name, "rb").read() for name in sys.argv[1:3])
rows = range(300, 500, 4)
changed = sum(a[(y * 1280 + 200) * 3:(y * 1280 + 1080) * 3] != b[(y * 1280 + 200) * 3:(y * 1280 + 1080) * 3]
              for y in rows)
sys.exit(0 if changed > len(rows) // 4 else 1)
PY
}

# The full-screen button, right of the play button under the monitor (at
# 374,514 in the window); it is pressed again while no full-screen window
# comes (a click may be lost).
for _ in 1 2 3; do
  xdotool mousemove $((X + 374)) $((Y + 514)) click 1
  seek_name '^FullScreenMovie$' 100 && break
done
[ -n "$found" ] || fail "no full-screen window after three clicks"
full=$found
eval "$(xdotool getwindowgeometry --shell "$full")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "0,0,1280,800" ] || fail "the full-screen window does not cover the screen: $X,$Y $WIDTH x $HEIGHT"

# It plays: two grabs a second apart differ.
playing=
for _ in $(seq 1 30); do
  grab fullscreen-a
  sleep 1
  grab fullscreen-playing
  differs fullscreen-a fullscreen-playing && { playing=1; break; }
done
[ -n "$playing" ] || fail "the full-screen picture does not move"

# The space bar pauses at once (the movie would end by itself on a slow
# machine), and the pause holds past the watch: the picture stands still
# and the window stays. Pressed again only while it still moves after
# five looks (a loaded machine may take its time; a second press that
# came through would resume).
paused=
for _ in 1 2 3; do
  xdotool key --window "$full" space
  for _ in 1 2 3 4 5; do
    grab fullscreen-b
    sleep 2.5
    grab fullscreen-paused
    differs fullscreen-b fullscreen-paused || { paused=1; break 2; }
    seek_name '^FullScreenMovie$' 10 || fail "full-screen playback ended before the space bar paused it"
  done
done
[ -n "$paused" ] || fail "the space bar did not pause full-screen playback"
seek_name '^FullScreenMovie$' 10 || fail "a pause ended full-screen playback"
python3 - "$session/fullscreen-playing.rgb" <<'PY' || fail "the full-screen picture is not the movie's shape, centred on black"
import sys
data = open(sys.argv[1], "rb").read()
def coloured(x, y):
    i = (y * 1280 + x) * 3
    return max(data[i:i + 3]) > 40
# Row 650 crosses the test picture's rainbow band, which spans its width.
xs = [x for x in range(1280) if coloured(x, 650)]
ys = [y for y in range(800) if coloured(640, y)]
if not xs or not ys:
    sys.exit("no picture")
left, right, top, bottom = xs[0], 1279 - xs[-1], ys[0], 799 - ys[-1]
width, height = 1280 - left - right, 800 - top - bottom
print("fullscreen: picture %d x %d, margins %d %d %d %d" % (width, height, left, right, top, bottom))
# DV-PAL's 4:3 on an 800-line screen: the full height, black at the sides.
sys.exit(0 if height >= 796 and abs(width / height - 4 / 3) < 0.06 and abs(left - right) <= 4 and left > 50 else 1)
PY

# A click ends it; the program's window is back.
for _ in 1 2 3; do
  xdotool mousemove 640 400 click 1
  for _ in $(seq 1 50); do
    [ -z "$(xdotool search --onlyvisible --name '^FullScreenMovie$' 2>/dev/null)" ] && break 2
    sleep 0.1
  done
done
await_gone '^FullScreenMovie$'
grab fullscreen-ended

# The monitor stands where full screen stopped: the saved play head lies
# past the second it played and short of the timeline's end (1,500 frames).
# Saved with its key, pressed again while the file stays as it was.
before=$(stat -c %Y.%N "$project")
xdotool windowactivate --sync "$main" 2>/dev/null
for _ in 1 2 3; do
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 100); do
    [ "$(stat -c %Y.%N "$project")" != "$before" ] && break 2
    sleep 0.1
  done
done
[ "$(stat -c %Y.%N "$project")" != "$before" ] || fail "the project was not saved"
frame=$(plistutil -i "$project" -f xml | grep -A1 playheadPosition | tail -n 1 | tr -dc '0-9')
echo "fullscreen: the play head after full screen is on frame ${frame:-none}"
[ -n "$frame" ] && [ "$frame" -gt 25 ] && [ "$frame" -lt 1490 ] ||
  fail "the play head is not where full-screen playback stopped: ${frame:-none}"
# The monitor took the frame after the one full screen held paused: that
# frame is ffmpeg's decoding of the movie's frame before the play head
# (more like it than the frame a second earlier), while inside the clip.
if [ "$frame" -le 750 ]; then
  python3 - "$session/fullscreen-paused.rgb" "$package/Media/Clip1.dv" "$((frame - 1))" <<'PY' ||
import math, subprocess, sys
shot, dv, frame = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3])
def decoded(n):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", dv, "-vf", "select=eq(n\\,%d),scale=1080:800" % n,
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout
def psnr(picture):
    total = count = 0
    for y in range(0, 800, 4):
        for x in range(0, 1080, 4):
            i, j = (y * 1280 + 100 + x) * 3, (y * 1080 + x) * 3
            total += sum((shot[i + k] - picture[j + k]) ** 2 for k in range(3))
            count += 3
    return 99.0 if total == 0 else 10 * math.log10(255 * 255 * count / total)
held, earlier = psnr(decoded(frame)), psnr(decoded(max(0, frame - 25)))
print("fullscreen: the paused picture against frame %d %.1f dB, against a second earlier %.1f dB" % (frame, held, earlier))
sys.exit(0 if held > 20 and held > earlier else 1)
PY
    fail "the paused picture is not the frame before the play head"
fi
# Quit: the program ends with status 0, its leak check clean after
# full-screen play.
quit_program
echo "fullscreen: played full screen, paused, ended on a click"
