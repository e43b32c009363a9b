#!/usr/bin/env bash
# A phone's portrait photo, stored sideways with an orientation tag saying
# to turn it a quarter clockwise: its thumbnail stands upright, and the
# pan-and-zoom clip applied from the photos pane renders it upright too: the
# red marker at the picture's top stays at the top of the rendered frames.
#   photos-portrait.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-portrait
. "$(dirname "$0")/session.sh"
library="$session/Library"
mkdir -p "$library"
# Stored 768 x 576: red on the left half, blue on the right; upright it is
# 576 x 768, red above blue.
ffmpeg -v error -f lavfi -i color=red:s=384x576 -f lavfi -i color=blue:s=384x576 -filter_complex '[0][1]hstack' \
  -frames:v 1 -q:v 2 "$library/Portrait.jpg" || fail "ffmpeg could not make the photo"
python3 - "$library/Portrait.jpg" <<'PY' || fail "the orientation tag could not be written"
import struct, sys
path = sys.argv[1]
data = open(path, 'rb').read()
assert data[:2] == b'\xff\xd8'
at = 2
if data[2:4] == b'\xff\xe0':
    at = 4 + struct.unpack('>H', data[4:6])[0]
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 1) + struct.pack('<HHII', 0x0112, 3, 1, 6) + b'\x00' * 4
body = b'Exif\x00\x00' + tiff
open(path, 'wb').write(data[:at] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + data[at:])
PY
start_on_portrait_photo
grab photos-portrait-selected
# The grid's thumbnail: red above blue down the column under the pointer.
read -r cx cy <<<"$(pane_at 38 $((top - 30 - 36)))"
grid=$(python3 - "$session/photos-portrait-selected.rgb" "$cx" "$cy" <<'PY'
import sys
rgb = open(sys.argv[1], 'rb').read()
x, y = int(sys.argv[2]), int(sys.argv[3])
seen = []
for row in range(max(0, y - 60), min(800, y + 60)):
    r, g, b = rgb[(row * 1280 + x) * 3:(row * 1280 + x) * 3 + 3]
    c = 'R' if r > 200 and g < 80 and b < 80 else 'B' if b > 200 and r < 80 and g < 80 else ''
    if c and (not seen or seen[-1] != c):
        seen.append(c)
print(''.join(seen))
PY
)
[ "$grid" = "RB" ] || fail "the grid's thumbnail is not upright (top to bottom: $grid)"
# The library's thumbnail stands upright.
thumb=
for _ in $(seq 1 300); do
  thumb=$(find "$session/cache/torvel/photo-thumbnails" -name '*.jpg' 2>/dev/null | head -n 1)
  [ -n "$thumb" ] && break
  sleep 0.1
done
[ -n "$thumb" ] || fail "no thumbnail was made"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$thumb")
[ "$size" = "240x320" ] || fail "the thumbnail is $size, not upright"
# Apply.
pane_click $((331 - 98 + 45)) 22
rendered=
for _ in $(seq 1 1200); do
  for f in "$package"/Media/Video\ [0-9]*.dv; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" = 7200000 ] && rendered=$f
  done
  [ -n "$rendered" ] && break
  grep -q '^alert: .* | shown$' "$session/log" && break
  sleep 0.1
done
grab photos-portrait-applied
! grep '^alert: .* | shown$' "$session/log" || fail "an alert came at Apply"
[ -n "$rendered" ] || fail "the photo's move was not rendered"
# The first and last frames: red at the top of the middle, blue at its
# bottom, black beside the upright picture.
for frame in 0 49; do
  ffmpeg -v error -y -f dv -i "$rendered" -vf "select=eq(n\\,$frame)" -frames:v 1 "$shots/photos-portrait-frame$frame.png" ||
    fail "frame $frame could not be read"
  colours=$(ffmpeg -v error -i "$shots/photos-portrait-frame$frame.png" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
rgb = sys.stdin.buffer.read()
def at(x, y):
    r, g, b = rgb[(y * 720 + x) * 3:(y * 720 + x) * 3 + 3]
    if r < 60 and g < 60 and b < 60:
        return "black"
    return "red" if r > b else "blue"
print(at(300, 60), at(300, 516), at(40, 288), at(680, 288))')
  [ "$colours" = "red blue black black" ] || fail "frame $frame is not upright: $colours"
done
save_until_named '^Portrait — DV PAL$'
quit_program
echo "photos-portrait: the tagged portrait photo was thumbnailed and rendered upright"
