#!/usr/bin/env bash
# Drives the File menu's Import on the display it is given (1280 x 800) in a
# an empty DV-PAL project: a DV-PAL movie (copied byte for byte), an H.264 movie
# with B pictures at 30000/1001 of another shape (converted to DV-PAL with bars,
# checked with ffprobe), a mono sound file (onto the audio track) and stills of
# odd size (PNG and JPEG) with their thumbnails beside them.
# The saved project lists the clips; screenshots go to the folder given.
#   import.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=import
. "$(dirname "$0")/session.sh"

mkdir -p "$session/fixtures"
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session" EnablePansweep false

fx=$session/fixtures
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$fx/pal.dv" || fail "ffmpeg: pal.dv"
ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=2 \
  -f lavfi -i sine=frequency=300:duration=2:sample_rate=44100 -c:v libx264 -bf 2 -pix_fmt yuv420p -c:a aac -ac 1 \
  "$fx/wide.mp4" || fail "ffmpeg: wide.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=500:duration=3:sample_rate=44100 -ac 1 "$fx/mono.wav" || fail "ffmpeg: mono.wav"
ffmpeg -v error -f lavfi -i testsrc=size=301x199 -frames:v 1 "$fx/odd.png" || fail "ffmpeg: odd.png"
# A phone movie held upright: its track header turns the 640x360 picture a
# quarter clockwise.
ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=2 -c:v libx264 -pix_fmt yuv420p \
  "$fx/phone.mp4" || fail "ffmpeg: phone.mp4"
python3 - "$fx/phone.mp4" <<'PY' || fail "could not turn phone.mp4"
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"tkhd") + 44
data[at:at + 36] = struct.pack(">9i", 0, 0x10000, 0, -0x10000, 0, 0, 360 * 0x10000, 0, 0x40000000)
open(sys.argv[1], "wb").write(data)
PY
ffmpeg -v error -f lavfi -i testsrc2=size=301x199 -frames:v 1 -pix_fmt yuvj420p "$fx/photo.jpg" || fail "ffmpeg: photo.jpg"
# A Flash movie: Sorenson pictures and MP3 sound.
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v flv1 -q:v 2 -c:a libmp3lame -ar 44100 "$fx/flash.flv" || fail "ffmpeg: flash.flv"

# The program runs in the fixtures' folder, where the chooser starts: only
# file names are typed.
cd "$fx" || fail "no fixtures folder"
await_name() {
  found=
  for _ in $(seq 1 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  grab "import-missing-window"
  fail "no window \"$1\""
}
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
# Waits (60 s at most) until a file matching the pattern is in the project's Media folder.
await_media() {
  for _ in $(seq 1 600); do
    media=$(ls "$package/Media/"$1 2>/dev/null | head -n 1)
    [ -n "$media" ] && [ -s "$media" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while importing $1"
    if xdotool search --onlyvisible --name 'did not finish' >/dev/null 2>&1; then
      grab import-failed
      fail "the import of $1 failed"
    fi
    sleep 0.1
  done
  grab import-no-media
  fail "no $1 in the Media folder"
}
# Chooses File > Import and a file in the chooser.
import_file() {
  xdotool key --window "$main" ctrl+shift+i
  await_name '^Import$'
  # The chooser takes keys once it has listed its folder.
  sleep 1.5
  choose "$found" "$1"
  # The completer's list may take the first Return.
  sleep 0.5
  xdotool search --onlyvisible --name '^Import$' >/dev/null 2>&1 && xdotool key --window "$found" Return
}

# An empty DV-PAL project, opened from the command line.
package="$session/Imp.TorvelProject"
empty_project "$package" DV-PAL
start "$package"
await_name '^Imp — DV PAL$'
main=$found

# A movie of the project's own format: copied as it is.
import_file pal.dv
await_media 'pal*.dv'
sleep 1
cmp "$fx/pal.dv" "$package/Media/pal.dv" || fail "the DV movie was not copied byte for byte"
grab import-dv

# A 16:9 H.264 movie at 29.97: converted into DV-PAL with bars.
import_file wide.mp4
await_media 'wide*.dv'
converted=$media
echo "converted file: $converted"
# The conversion is over when the file's length is the source's within a
# frame (60 s at most).
source_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$fx/wide.mp4")
for _ in $(seq 1 120); do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$converted" 2>/dev/null)
  python3 -c "import sys; sys.exit(0 if abs(float('${d:-0}') - $source_seconds) <= 1 / 25 + 1e-6 else 1)" && break
  sleep 0.5
done
sleep 1
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,display_aspect_ratio \
  -show_entries format=duration -of default=nw=1 "$converted")
echo "converted: $probe"
echo "$probe" | grep -q '^width=720$' && echo "$probe" | grep -q '^height=576$' &&
  echo "$probe" | grep -q '^display_aspect_ratio=4:3$' || fail "the converted movie is not DV-PAL 4:3: $probe"
python3 - "$probe" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$fx/wide.mp4")" <<'PY' ||
import sys
d = dict(l.split("=") for l in sys.argv[1].split())
sys.exit(0 if abs(float(d["duration"]) - float(sys.argv[2])) <= 1 / 25 + 1e-6 else 1)
PY
  fail "the converted movie's length differs from the source's by more than a frame"
# The letterbox: black rows above and below the picture.
python3 - "$converted" <<'PY' || fail "no black bars in the converted movie"
import subprocess, sys
rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray",
                      "-"], capture_output=True, check=True).stdout
row = lambda y: sum(rgb[y * 720:(y + 1) * 720]) / 720
print("rows: top %.0f, middle %.0f, bottom %.0f" % (row(10), row(288), row(566)))
sys.exit(0 if row(10) < 40 and row(566) < 40 and row(288) > 60 else 1)
PY
grab import-converted

# The phone movie converts upright: a tall picture with black bars at the
# sides, not a wide one lying on its side.
import_file phone.mp4
await_media 'phone*.dv'
phone=$media
for _ in $(seq 1 120); do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$phone" 2>/dev/null)
  python3 -c "import sys; sys.exit(0 if float('${d:-0}') >= 2 - 1 / 25 - 1e-6 else 1)" && break
  sleep 0.5
done
sleep 1
ffmpeg -v error -y -i "$phone" -frames:v 1 "$shots/import-phone-frame.png"; ffmpeg -v error -y -i "$fx/phone.mp4" -vf scale=304:576,pad=720:576:208:0 -frames:v 1 "$shots/import-phone-ffmpeg.png"
python3 - "$phone" "$fx/phone.mp4" <<'PY' || fail "the phone movie is not upright between side bars"
import subprocess, sys
def gray(path, *filters):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, *filters, "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
ours = gray(sys.argv[1])
# ffmpeg's own: turned upright, scaled to the DV-PAL shape and padded.
theirs = gray(sys.argv[2], "-vf", "scale=304:576,pad=720:576:208:0")
column = lambda x: sum(ours[y * 720 + x] for y in range(576)) / 576
difference = sum(abs(a - b) for a, b in zip(ours, theirs)) / len(theirs)
print("columns: left %.0f, middle %.0f, right %.0f; difference from ffmpeg's %.1f"
      % (column(20), column(360), column(700), difference))
sys.exit(0 if len(ours) == len(theirs) and column(20) < 40 and column(700) < 40 and difference < 12 else 1)
PY
grab import-phone

# The Flash movie converts with its pictures, not as sound alone.
import_file flash.flv
await_media 'flash*.dv'
flash=$media
for _ in $(seq 1 120); do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$flash" 2>/dev/null)
  python3 -c "import sys; sys.exit(0 if float('${d:-0}') >= 2 - 1 / 25 - 1e-6 else 1)" && break
  sleep 0.5
done
sleep 1
python3 - "$flash" "$fx/flash.flv" <<'PY' || fail "the Flash movie's pictures are missing from its conversion"
import subprocess, sys
def gray(path, *filters):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, *filters, "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
ours = gray(sys.argv[1])
theirs = gray(sys.argv[2], "-vf", "scale=720:576")
difference = sum(abs(a - b) for a, b in zip(ours, theirs)) / len(theirs)
print("middle row %.0f; difference from ffmpeg's %.1f" % (sum(ours[288 * 720:289 * 720]) / 720, difference))
sys.exit(0 if len(ours) == len(theirs) and difference < 12 else 1)
PY
grab import-flash

# A mono sound file.
import_file mono.wav
await_media 'mono*'
grab import-sound

# A still of odd size.
import_file odd.png
await_media 'odd*.png'
grab import-still

# A JPEG photo of odd size, as a still too.
import_file photo.jpg
await_media 'photo*.jpg'
grab import-jpeg

# Each still's thumbnail beside its copy: at most 240 on a side, named with
# "_" when the ".jpg" name is the copy's own.
await_media 'odd.jpg'
await_media 'photo_1.jpg'
for thumb in odd.jpg photo_1.jpg; do
  size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$package/Media/$thumb")
  echo "thumbnail $thumb: $size"
  [ "$size" = "240x158" ] || fail "the thumbnail $thumb is $size, not 240x158"
done

# Save, pressed again while the title still marks changes (a loaded machine
# can lose a press, and the still's render competes for it).
save_until_named '^Imp — DV PAL$'
names=$(plistutil -i "$package/Imp.TorvelProj" -f xml | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
for key in ("shelfClips", "videoClips", "audioClips"):
    for clip in p.get(key, []):
        print(key, clip.get("name"))')
echo "$names"
for expected in "pal" "wide" "phone" "flash" "odd" "photo" "mono"; do
  echo "$names" | grep -q " $expected\$" || fail "no clip \"$expected\" in the saved project"
done
quit_program
echo "import: passed"
