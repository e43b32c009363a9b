#!/usr/bin/env bash
# Camera mode on the display it is given (1280 x 800), with a simulated DV
# camcorder on the bus playing a 60 s tape of two recordings of 30 s made a
# day apart: the Edit/Camera switch shows the camera, Play runs the tape, Import
# captures, and after the second recording has run a while Import stops.
# The clips land in the project, split where the recording changes, every
# frame byte for byte the tape's, read by ffprobe; back in edit mode the
# saved project lists them on the shelf. Screenshots go to the folder given.
#   camera-mode.sh <torvel> <screenshot folder> PAL|NTSC
set -u
program=$1
shots=$2
standard=${3:-PAL}
mkdir -p "$shots"
test_name="camera-mode ($standard)"
. "$(dirname "$0")/session.sh"

if [ "$standard" = PAL ]; then
  size=720x576 rate=25 pix=yuv420p frame=144000 fps=25 format=DV-PAL title='DV PAL'
else
  size=720x480 rate=30000/1001 pix=yuv411p frame=120000 fps=30 format=DV-NTSC title='DV NTSC'
fi

# The tape: a first recording of 30 s, then a second of 30 s a day later. A
# scene is split only after its first 30 frames, so Import must come before
# the 29th second: a loaded machine has that long.
fx=$session/fixtures
mkdir -p "$fx"
for part in 1 2; do
  seconds=30
  ffmpeg -v error -f lavfi -i "testsrc=size=$size:rate=$rate:duration=$seconds" \
    -f lavfi -i "sine=frequency=$((300 * part)):sample_rate=48000:duration=$seconds" -shortest \
    -c:v dvvideo -pix_fmt $pix -c:a pcm_s16le -ac 2 -metadata creation_time=2006-05-1${part}T10:00:00Z \
    -f dv "$fx/part$part.dv" || fail "ffmpeg: recording $part"
done
cat "$fx/part1.dv" "$fx/part2.dv" >"$fx/tape.dv"
first_recording_frames=$(( $(stat -c %s "$fx/part1.dv") / frame ))

write_prefs DefaultVideoFormat "$format" TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"

package="$session/Cam.TorvelProject"
empty_project "$package" $format

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1
start_camera_window "^Cam — $title\$"


# The red, green and blue of the screen's pixel at (x, y) of the window's
# content given from its lower left.
pixel_at() {
  ffmpeg -v error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -vf "crop=1:1:$((X + $1)):$((Y + HEIGHT - $2))" \
    -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' '
}

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
play_x=$middle stop_x=$((middle - 48))

# The switch shows camera mode: the deck is found, stopped, with its time code.
click_until $switch_x $switch_y "camera: state 2"
grab "camera-$standard-stopped"
# A point of the Import button beside its title, before it is pressed.
import_off=$(pixel_at $((middle - 30)) $import_y)
# Play, then Import at once: the deck plays and the capture starts.
click_until $play_x $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"
# While capturing, the Import button looks pressed: darker than it was.
for _ in $(seq 1 100); do
  set -- $(pixel_at $((middle - 30)) $import_y) $import_off
  [ "$#" = 6 ] && [ "$1" -lt $(($4 - 10)) ] && break
  sleep 0.1
done
[ "$#" = 6 ] && [ "$1" -lt $(($4 - 10)) ] || { grab "camera-$standard-import-not-pressed"; fail "Import does not look pressed while capturing ($*)"; }
# The deck's picture comes (the status screen's blue goes from the middle
# of the picture).
picture_y=$((HEIGHT - (186 + 80 + (HEIGHT - 249 + 57 - 88) / 2)))
for _ in $(seq 1 300); do
  pixel=$(ffmpeg -v error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -vf "crop=1:1:$((X + middle)):$((Y + picture_y))" \
    -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ')
  set -- $pixel
  [ "$#" = 3 ] && ! { [ "$1" -lt 30 ] && [ "$2" -lt 30 ] && [ "$3" -gt 180 ]; } && break
  sleep 0.1
done
grab "camera-$standard-importing"

# The second recording is captured into a clip of its own: wait until that
# clip holds 5 s of frames, then Import again stops the capture. A loaded
# machine plays the simulated tape slower than its clock: the wait is long.
for _ in $(seq 1 3000); do
  [ "$(captured_clip_frames 2 $frame)" -ge $((5 * fps)) ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
[ "$(captured_clip_frames 2 $frame)" -ge $((5 * fps)) ] || { grab "camera-$standard-no-second-clip"; ls -l "$package/Media" >&2; fail "no second clip grew"; }
click_until $middle $import_y "camera: capture stopped"
click_until $stop_x $transport_y "camera: state 2"
grab "camera-$standard-captured"

# Every captured frame is the tape's, in order; the first clip ends with
# the first recording and the second starts with the second.
python3 - "$fx/tape.dv" "$frame" "$first_recording_frames" "$package/Media" <<'PY' || fail "the clips are not the tape's frames"
import glob, os, re, sys
tape = open(sys.argv[1], "rb").read()
size, first = int(sys.argv[2]), int(sys.argv[3])
frames = {tape[i:i + size]: i // size for i in range(0, len(tape), size)}
clips = sorted((f for f in glob.glob(os.path.join(sys.argv[4], "*.dv")) if os.path.getsize(f) > 0), key=lambda f: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", os.path.basename(f))])
spans = []
for clip in clips:
    data = open(clip, "rb").read()
    if len(data) % size:
        sys.exit("%s is not whole frames: %d bytes" % (clip, len(data)))
    numbers = [frames.get(data[i:i + size]) for i in range(0, len(data), size)]
    if None in numbers:
        sys.exit("%s holds a frame that is not on the tape (frame %d)" % (clip, numbers.index(None)))
    if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
        sys.exit("%s skips or repeats tape frames" % clip)
    spans.append((numbers[0], numbers[-1]))
    print("%s: tape frames %d to %d" % (os.path.basename(clip), numbers[0], numbers[-1]))
if len(spans) < 2:
    sys.exit("the capture was not split at the recording change: %s" % spans)
if spans[0][1] != first - 1 or spans[1][0] != first:
    sys.exit("the split is not at the recording change (frame %d): %s" % (first, spans))
PY
for clip in "$package/Media/"*.dv; do
  [ -s "$clip" ] || continue
  probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$clip")
  [ "$probe" = "dvvideo,${size/x/,}" ] || fail "ffprobe reads $clip as \"$probe\""
done

# Back to edit mode; the saved project has the clips on the shelf.
click_until $switch_x $switch_y "camera: left"
# Saved with the key, pressed again while the file does not list them.
for attempt in $(seq 1 100); do
  [ $((attempt % 15)) = 1 ] && xdotool key --window "$main" ctrl+s
  shelf=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
print(len([c for c in p.get("videoClips", []) if c.get("track") == 0 and c.get("file", "").endswith(".dv")]))' \
    "$package/Cam.TorvelProj" 2>/dev/null)
  [ "${shelf:-0}" -ge 2 ] && break
  sleep 0.2
done
[ "${shelf:-0}" -ge 2 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
grab "camera-$standard-edit"
quit_program
echo "camera mode ($standard): passed"
