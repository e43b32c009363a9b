#!/usr/bin/env bash
# Library photos the image reader may have no plug-in for, and photos too
# large to read whole, still make thumbnails and render: the pan-and-zoom
# clip applied from the photos pane comes out upright with no alert.
#   tiff:  a portrait TIFF stored sideways with an orientation tag saying to
#          turn it a quarter clockwise (upright: red above blue, black
#          beside it in the frame);
#   large: a 48-megapixel camera JPEG (8000 x 6000, red above blue), which
#          fills the frame.
#   photos-formats.sh <torvel> <screenshot folder> tiff|large
set -u
program=$1
shots=$2
kind=$3
mkdir -p "$shots"
test_name=photos-formats-$kind
. "$(dirname "$0")/session.sh"
library="$session/Library"
mkdir -p "$library"
case $kind in
tiff)
  photo="$library/Portrait.tif"
  # Written field by field: stored 768 x 576, red on the left half, blue on
  # the right, orientation 6.
  python3 - "$photo" <<'PY' || fail "the TIFF could not be written"
import struct, sys
w, h = 768, 576
row = b'\xff\x00\x00' * (w // 2) + b'\x00\x00\xff' * (w // 2)
pixels = row * h
fields = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
          (273, 4, 1, None), (274, 3, 1, 6), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(pixels))]
bits_at = 8 + 2 + len(fields) * 12 + 4
data_at = bits_at + 6
out = b'II*\x00' + struct.pack('<IH', 8, len(fields))
for tag, kind, count, value in fields:
    if tag == 258:
        out += struct.pack('<HHII', tag, kind, count, bits_at)
    elif tag == 273:
        out += struct.pack('<HHII', tag, kind, count, data_at)
    elif kind == 3:
        out += struct.pack('<HHIHH', tag, kind, count, value, 0)
    else:
        out += struct.pack('<HHII', tag, kind, count, value)
open(sys.argv[1], 'wb').write(out + struct.pack('<IHHH', 0, 8, 8, 8) + pixels)
PY
  thumb_size=240x320 expected="red blue black black" ;;
large)
  photo="$library/Portrait.jpg"
  ffmpeg -v error -f lavfi -i color=red:s=8000x3000 -f lavfi -i color=blue:s=8000x3000 -filter_complex '[0][1]vstack' \
    -frames:v 1 -q:v 2 "$photo" || fail "ffmpeg could not make the photo"
  thumb_size=320x240 expected="red blue red red" ;;
*) fail "unknown kind $kind" ;;
esac
start_on_portrait_photo
grab "photos-formats-$kind-selected"
# The library's thumbnail, upright.
thumb=
for _ in $(seq 1 600); do
  thumb=$(find "$session/cache/torvel/photo-thumbnails" -name '*.jpg' 2>/dev/null | head -n 1)
  [ -n "$thumb" ] && break
  sleep 0.1
done
[ -n "$thumb" ] || fail "no thumbnail was made"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$thumb")
[ "$size" = "$thumb_size" ] || fail "the thumbnail is $size, not $thumb_size"
# Apply.
pane_click $((331 - 98 + 45)) 22
rendered=
for _ in $(seq 1 1800); do
  for f in "$package"/Media/Video\ [0-9]*.dv; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" = 7200000 ] && rendered=$f
  done
  [ -n "$rendered" ] && break
  grep -q '^alert: .* | shown$' "$session/log" && break
  sleep 0.1
done
grab "photos-formats-$kind-applied"
! grep '^alert: .* | shown$' "$session/log" || fail "an alert came at Apply"
[ -n "$rendered" ] || fail "the photo's move was not rendered"
for frame in 0 49; do
  ffmpeg -v error -y -f dv -i "$rendered" -vf "select=eq(n\\,$frame)" -frames:v 1 "$shots/photos-formats-$kind-frame$frame.png" ||
    fail "frame $frame could not be read"
  colours=$(ffmpeg -v error -i "$shots/photos-formats-$kind-frame$frame.png" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
rgb = sys.stdin.buffer.read()
def at(x, y):
    r, g, b = rgb[(y * 720 + x) * 3:(y * 720 + x) * 3 + 3]
    if r < 60 and g < 60 and b < 60:
        return "black"
    return "red" if r > b else "blue"
print(at(300, 60), at(300, 516), at(40, 200), at(680, 200))')
  [ "$colours" = "$expected" ] || fail "frame $frame is not as the photo: $colours, not $expected"
done
save_until_named '^Portrait — DV PAL$'
quit_program
echo "photos-formats: the $kind photo was thumbnailed and rendered upright"
