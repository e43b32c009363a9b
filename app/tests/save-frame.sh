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

# The format pop-up's second item: the same frame as a picture file of the
# toolbox's drawing format, with its extension; its pixels, read from the
# file's direct-bits opcode, against ffmpeg's decoding of the frame.
xdotool key --window "$main" ctrl+shift+f
sleep 2
xdotool mousemove --window "$main" 568 459 click 1
sleep 1
grab save-frame-formats
xdotool key Down Return
sleep 0.5
grab save-frame-pict-chosen
xdotool mousemove --window "$main" 505 387 click 1
sleep 0.3
xdotool type --window "$main" --delay 10 "$session/Pictures/Other"
xdotool key --window "$main" Return
picture="$session/Pictures/Other.pct"
for _ in $(seq 1 100); do
  [ -s "$picture" ] && break
  sleep 0.1
done
[ -s "$picture" ] || fail "no picture file was written: $(ls "$session/Pictures" | tr '\n' ' ')"
python3 - "$picture" "$dv" <<'PY' || fail "the picture file is not the movie's frame 40 at full resolution"
import math, struct, subprocess, sys
data = open(sys.argv[1], "rb").read()
at = 512 + 2
top, left, bottom, right = struct.unpack(">4h", data[at:at + 8])
w, h = right - left, bottom - top
assert data[at + 8:at + 12] == b"\x00\x11\x02\xff", "not a version 2 picture"
at = data.index(b"\x00\x9a", at + 12 + 26)
row_bytes = struct.unpack(">H", data[at + 6:at + 8])[0] & 0x3FFF
pack_type, = struct.unpack(">h", data[at + 18:at + 20])
pixel_type, pixel_size, components = struct.unpack(">3h", data[at + 32:at + 38])
assert (pack_type, pixel_type, pixel_size, components) == (4, 16, 32, 3), (pack_type, pixel_type, pixel_size, components)
at += 2 + 4 + 46 + 18
rgb = bytearray()
for y in range(h):
    if row_bytes > 250:
        count = struct.unpack(">H", data[at:at + 2])[0]; at += 2
    else:
        count = data[at]; at += 1
    end, row = at + count, bytearray()
    while at < end:
        n = struct.unpack(">b", data[at:at + 1])[0]; at += 1
        if n >= 0:
            row += data[at:at + n + 1]; at += n + 1
        else:
            row += bytes([data[at]]) * (1 - n); at += 1
    assert len(row) == 3 * w, "row %d unpacks to %d bytes" % (y, len(row))
    for x in range(w):
        rgb += bytes((row[x], row[w + x], row[2 * w + x]))
print("save-frame: picture file %d x %d" % (w, h))
assert h == 576 and 768 <= w <= 800, "not at full resolution: %d x %d" % (w, h)
def gray(args, stdin=None):
    return subprocess.run(["ffmpeg", "-v", "error"] + args + ["-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          input=stdin, capture_output=True, check=True).stdout
saved = gray(["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h), "-i", "-"], bytes(rgb))
def psnr(n):
    expected = gray(["-i", sys.argv[2], "-vf", "select=eq(n\\,%d),scale=%d:%d" % (n, w, h)])
    mse = sum((a - b) ** 2 for a, b in zip(saved, expected)) / len(saved)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
right_frame, other = psnr(40), psnr(10)
print("save-frame: picture file against frame 40 %.1f dB, against frame 10 %.1f dB" % (right_frame, other))
sys.exit(0 if right_frame > 20 and right_frame > other else 1)
PY
grep -a '^alert: ' "$session/log" && fail "an alert was shown"

xdotool key --window "$main" ctrl+q
await_end
echo "save-frame: the frame at the play head was saved at full resolution, as JPEG and as a picture file"
