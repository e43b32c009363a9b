#!/usr/bin/env bash
# Save Frame As on the display it is given (cmake/run-on-xvfb.sh: 1280 x
# 800): a DV-PAL project whose first clip is a DV movie, the play head on
# its frame 40; the File menu's Save Frame As chosen by its key, a name
# typed into the panel; the file is then read with ffprobe (a JPEG picture
# at the format's full display resolution, 576 lines) and compared with
# ffmpeg's decoding of the same frame within a PSNR floor.
#   save-frame.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=save-frame
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Pictures"
mkdir -p "$session/Frame.TorvelProject/Media"
dv="$session/Frame.TorvelProject/Media/Clip1.dv"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -pix_fmt yuv420p -c:v dvvideo -f dv "$dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$session/Frame.TorvelProject/Frame.TorvelProj" 40

start "$session/Frame.TorvelProject"
await_name '^Frame — '
main=$found
sleep 1
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+shift+f
# The panel comes down as a sheet on the window (no window of its own):
# its name field is clicked, the name typed and taken.
sleep 2
ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/save-frame-panel.png"
xdotool mousemove --window "$main" 505 387 click 1
sleep 0.3
xdotool type --window "$main" --delay 10 "$session/Pictures/Still"
xdotool key --window "$main" Return
frame="$session/Pictures/Still.jpg"
for _ in $(seq 1 100); do
  [ -s "$frame" ] && break
  sleep 0.1
done
[ -s "$frame" ] || fail "no frame was written"
cp "$frame" "$shots/save-frame-still.jpg"
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$frame")
echo "save-frame: $probe"
codec=${probe%%,*}
size=${probe#*,}
width=${size%,*}
height=${size#*,}
[ "$codec" = mjpeg ] || fail "the frame is not a JPEG picture: $probe"
[ "$height" = 576 ] && [ "$width" -ge 768 ] && [ "$width" -le 800 ] || fail "the frame is not at full resolution: $probe"
python3 - "$frame" "$dv" "$width" "$height" <<'PY' || fail "the saved frame is not the movie's frame 40"
import math, subprocess, sys
frame, dv, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def decode(args):
    return subprocess.run(["ffmpeg", "-v", "error"] + args + ["-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout
saved = decode(["-i", frame])
expected = decode(["-i", dv, "-vf", "select=eq(n\\,40),scale=%d:%d" % (w, h)])
mse = sum((a - b) ** 2 for a, b in zip(saved, expected)) / len(saved)
psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
other = decode(["-i", dv, "-vf", "select=eq(n\\,10),scale=%d:%d" % (w, h)])
mse_other = sum((a - b) ** 2 for a, b in zip(saved, other)) / len(saved)
psnr_other = 99.0 if mse_other == 0 else 10 * math.log10(255 * 255 / mse_other)
print("save-frame: PSNR against ffmpeg's frame 40 %.1f dB, against frame 10 %.1f dB" % (psnr, psnr_other))
sys.exit(0 if psnr > 20 and psnr > psnr_other else 1)
PY
xdotool key --window "$main" ctrl+q
await_end
echo "save-frame: the frame at the play head was saved at full resolution"
