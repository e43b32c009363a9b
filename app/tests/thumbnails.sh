#!/usr/bin/env bash
# The clips' thumbnails in the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL project whose clips ffmpeg
# makes in plain colours, red and blue on the shelf, green and a clip that
# turns from magenta to cyan half-way on the timeline. Each colour must
# cover a thumbnail's area of the screen (the cells were black while no
# thumbnail was made). Split at the play head in the cyan half, the new
# clip shows cyan, in the clip viewer and in the timeline's strips. The
# saved package holds "Cache/Thumbnails.plist"
# (plistutil) of version 2 with the clips' keys.
#   thumbnails.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=thumbnails
. "$(dirname "$0")/session.sh"

package="$session/Colours.TorvelProject"
media="$package/Media"
mkdir -p "$media"
clip() {
  ffmpeg -v error -f lavfi -i "$2" -f lavfi -i anullsrc=r=48000:cl=stereo -t 4 \
    -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -f dv "$media/$1.dv" || fail "ffmpeg could not make $1"
}
clip Red color=c=red:size=720x576:rate=25
clip Blue color=c=blue:size=720x576:rate=25
clip Green color=c=lime:size=720x576:rate=25
clip Halves "color=c=magenta:size=720x576:rate=25:d=2[a];color=c=cyan:size=720x576:rate=25:d=2[b];[a][b]concat"
python3 - "$package/Colours.TorvelProj" <<'PY'
import plistlib, re, sys
def clip(i, name, track, column=-1):
    return {"version": "4", "name": name, "uniqueID": 100 + i, "class": "video", "in": 0, "out": 100,
            "type": 1, "file": name + ".dv", "track": track, "shelfX": column, "shelfY": 0 if column >= 0 else -1}
clips = [clip(1, "Red", 0, 0), clip(2, "Blue", 0, 1), clip(3, "Green", 1), clip(4, "Halves", 1)]
project = {"version": "4", "videoStandard": "DV-PAL", "playheadPosition": 175, "timelineZoom": 0,
           "lastClipUniqueID": 110, "videoClips": clips, "audioClips": []}
text = re.sub(rb"<!DOCTYPE[^>]*>",
              b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.com/DTDs/PropertyList-1.0.dtd">',
              plistlib.dumps(project), count=1)
open(sys.argv[1], "wb").write(text)
PY

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
start "$package"
await_name '^Colours — DV PAL$' 600
window=$found
xdotool windowactivate --sync "$window" 2>/dev/null

# The shelf (right of the monitor) and the clip viewer (under the play
# controls) as "left,top,right,bottom" on the screen, the window being
# placed as the program places it on a 1280 x 800 screen.
shelf=806,50,1140,512
viewer=140,590,1140,730
# The timeline's video strips, above where the clip viewer's pictures go.
strips=140,600,1140,640
# How many pixels of the screenshot $1, in the area $3, lie within 48 of the
# colour $2 (r,g,b) in each channel.
count_colour() {
  python3 - "$session/$1.rgb" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
r, g, b = (int(v) for v in sys.argv[2].split(","))
left, top, right, bottom = (int(v) for v in sys.argv[3].split(","))
n = 0
for y in range(top, bottom):
    row = data[y * 1280 * 3:(y + 1) * 1280 * 3]
    for x in range(left * 3, right * 3, 3):
        if abs(row[x] - r) < 48 and abs(row[x + 1] - g) < 48 and abs(row[x + 2] - b) < 48:
            n += 1
print(n)
PY
}
# Takes screenshots until every colour named ("name r,g,b area") covers
# at least $least pixels of its area (1,500 unless told: a slide's thumbnail
# is about 80 by 60), two minutes at most: the cells draw their thumbnails
# as the program gets to it.
await_colours() {
  local shot=$1 spec name rgb area n missing
  shift
  for _ in $(seq 1 60); do
    grab "$shot"
    missing=
    for spec in "$@"; do
      read -r name rgb area <<<"$spec"
      n=$(count_colour "$shot" "$rgb" "$area")
      [ "$n" -ge "${least:-1500}" ] || missing="$missing $name($n)"
    done
    [ -z "$missing" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while its cells were drawn"
    sleep 1
  done
  fail "no thumbnail of$missing in $shot"
}
await_colours thumbnails-opened "red 255,0,0 $shelf" "blue 0,0,255 $shelf" \
  "green 0,255,0 $viewer" "magenta 255,0,255 $viewer"
[ "$(count_colour thumbnails-opened 0,255,255 $viewer)" -lt 500 ] ||
  fail "the clip that begins in magenta shows cyan"

# Split at the play head (frame 175: the Halves clip's frame 75, cyan); the
# new clip's thumbnail is its own first frame. A key the loaded machine lost
# is pressed again while no cyan shows.
for _ in $(seq 1 10); do
  xdotool key --window "$window" ctrl+t
  grab thumbnails-split
  [ "$(count_colour thumbnails-split 0,255,255 $viewer)" -ge 1500 ] && break
  sleep 2
done
await_colours thumbnails-split "cyan 0,255,255 $viewer" "magenta 255,0,255 $viewer" "green 0,255,0 $viewer"

# The timeline (its toggle beside the clip viewer's): the same pictures in
# the strips of the three clips. A click the loaded machine lost is made
# again while the strips do not show.
for _ in $(seq 1 10); do
  xdotool mousemove 189 577 click 1
  grab thumbnails-timeline
  [ "$(count_colour thumbnails-timeline 0,255,0 $strips)" -ge 500 ] && break
  sleep 2
done
least=500 await_colours thumbnails-timeline "cyan 0,255,255 $strips" "magenta 255,0,255 $strips" \
  "green 0,255,0 $strips"

# Saved: the cache in the package, version 2, with the shown frames' keys.
# The cache is written after the project file: both are waited for.
cache="$package/Cache/Thumbnails.plist"
before=$(stat -c %.9Y "$package/Colours.TorvelProj")
for _ in $(seq 1 10); do
  xdotool key --window "$window" ctrl+s
  for _ in $(seq 1 100); do
    [ "$(stat -c %.9Y "$package/Colours.TorvelProj")" != "$before" ] && break 2
    sleep 0.1
  done
done
for _ in $(seq 1 300); do
  [ -f "$cache" ] && plistutil -i "$cache" -f xml >"$session/cache.xml" 2>/dev/null && break
  sleep 0.1
done
[ -f "$cache" ] || fail "no thumbnail cache was saved"
plistutil -i "$cache" -f xml >"$session/cache.xml" || fail "plistutil cannot read the thumbnail cache"
python3 - "$session/cache.xml" <<'PY' || fail "the thumbnail cache's contents"
import re, sys
xml = open(sys.argv[1]).read()
keys = set(re.findall(r"<key>(-?\d+,-?\d+)</key>", xml))
print("keys:", sorted(keys))
for key in ("101,0", "102,0", "103,0", "104,0"):
    assert key in keys, key
split_off = [k for k in keys if k.endswith(",75")]
assert len(split_off) == 1 and int(split_off[0].split(",")[0]) > 104, "no key of the split-off clip's frame 75"
assert len(keys) == 5, "a picture no cell shows was saved"
assert re.search(r"FlexibleImageCache_version</key>\s*<integer>2</integer>", xml), "not version 2"
PY
grep -q "uncaught exception" "$session/log" && fail "the program raised"
echo "thumbnails shown, followed the split and saved"
