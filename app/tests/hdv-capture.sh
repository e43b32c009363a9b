#!/usr/bin/env bash
# HDV capture in camera mode on the display it is given (1280 x 800), with a
# simulated HDV camcorder on the bus playing a transport-stream tape made by
# ffmpeg in the project's format, 25 pictures a second: 1440 x 1080
# interlaced MPEG-2 at 25 Mbit/s (1080i, the default) or 1280 x 720
# progressive at 18 Mbit/s (720p), with Layer II sound; two recordings
# whose recording dates an hour apart in the tape's auxiliary packs make
# the scene break. The Edit/Camera switch shows the camera, Play
# runs the tape, Import captures, and the HDV picture with its status line
# stands in the camera view meanwhile. The tape plays to its end; once the
# decoder has written all it received, the capture ends by itself and the
# switch goes back to edit mode. Each scene is one movie of the
# intermediate codec in the project's Media folder; ffprobe reads the
# second scene's movie with that recording's frames (from the first picture
# the decoder can show) and its sound within one audio frame of its
# pictures; back in edit mode the saved
# project lists the clips on the shelf. Screenshots go to the folder given.
#   hdv-capture.sh <torvel> <screenshot folder> [1080i | 720p]
set -u
program=$1
shots=$2
kind=${3:-1080i}
mkdir -p "$shots"
case $kind in
1080i)
  test_name="hdv-capture" format=HDV1080I25 width=1440 height=1080
  picture_options="-b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -flags +ilme+ildct -top 1" muxrate=27M ;;
720p)
  test_name="hdv-capture-720p" format=HDV720P25 width=1280 height=720
  picture_options="-b:v 18M -minrate 18M -maxrate 18M -bufsize 6M" muxrate=20M ;;
*) echo "hdv-capture: no format $kind" >&2; exit 2 ;;
esac
. "$(dirname "$0")/session.sh"
fixture_tool="${TORVEL_SOURCE_DIR:-$(dirname "$0")/../..}/strandel/ts/tests/hdv_fixture.py"
[ -f "$fixture_tool" ] || fail "no $fixture_tool"

# The tape: 12 s at 25 frames a second, the second recording from frame
# 204 on (8 s in, time enough for Play and Import on a loaded machine; a
# group of pictures starts there).
fx=$session/fixtures
mkdir -p "$fx"
first_frames=204 all_frames=300
# shellcheck disable=SC2086 # the picture options are words
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=${width}x$height:rate=25:duration=12" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=12" \
  -c:v mpeg2video $picture_options -g 12 -bf 2 \
  -c:a mp2 -b:a 384k -ac 2 -f mpegts -pes_payload_size 0 -muxrate $muxrate "$fx/plain.ts" || fail "ffmpeg: the tape"
python3 "$fixture_tool" "$fx/plain.ts" "$fx/tape.m2t" --registration TSHV --aux --record-break $first_frames \
  || fail "the tape's HDV packs"

write_prefs DefaultVideoFormat $format TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t"

package="$session/Cam.TorvelProject"
empty_project "$package" $format

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1
start_camera_window "^Cam — "

movies() { ls "$package/Media/"*.mov 2>/dev/null; }

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
play_x=$middle stop_x=$((middle - 48))

click_until $switch_x $switch_y "camera: state 2"
grab "$test_name-stopped"
click_until $play_x $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"

# The HDV picture shows over the camera view while the capture runs: the
# test pattern's colours where the status screen is plain blue.
picture_y=$((HEIGHT - (186 + 100 + (HEIGHT - 249 + 57 - 108) / 2)))
seen=
for _ in $(seq 1 600); do
  set -- $(ffmpeg -v error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 \
    -vf "crop=1:1:$((X + middle)):$((Y + picture_y))" -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ')
  if [ "$#" = 3 ] && ! { [ "$1" -lt 30 ] && [ "$2" -lt 30 ] && [ "$3" -gt 180 ]; }; then seen=1; break; fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
grab "$test_name-importing"
[ -n "$seen" ] || fail "no HDV picture in camera mode"

# The tape plays to its end and stops by itself; the decoder then catches
# up (its movies stop growing) before Import stops the capture.
for _ in $(seq 1 1800); do
  [ "$(grep -c -- "camera: state 2" "$session/log")" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
[ "$(grep -c -- "camera: state 2" "$session/log")" -ge 2 ] || fail "the tape did not stop at its end"
# With the tape stopped, the capture goes on while the decoder still
# writes pictures, then ends by itself, all it received written.
for _ in $(seq 1 6000); do
  grep -q "camera: HDV capture ended" "$session/log" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
grep -q "camera: HDV capture ended" "$session/log" || { grab "$test_name-still-capturing"; fail "the capture did not end after the tape"; }
grab "$test_name-caught-up"

# Back to edit mode: the capture ends and the last movie is finished.
click_until $switch_x $switch_y "camera: left"
grab "$test_name-edit"

# One movie per scene; the second recording's movie holds its frames, its
# sound within one audio frame (24 ms) of its pictures.
for _ in $(seq 1 600); do
  [ "$(movies | wc -l)" -ge 2 ] && ffprobe -v error "$(movies | tail -n 1)" >/dev/null 2>&1 && break
  sleep 0.1
done
[ "$(movies | wc -l)" = 2 ] || { ls -l "$package/Media" >&2; fail "not one movie per scene: $(movies | wc -l) movies"; }
first=$(movies | sort | head -n 1)
second=$(movies | sort | tail -n 1)
probe() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=codec_type,codec_tag_string,width,height,duration,nb_read_packets -of csv=p=0 "$1"; }
for movie in "$first" "$second"; do
  echo "$(basename "$movie"): $(probe "$movie" v:0) / $(probe "$movie" a:0)"
done
IFS=, read -r vtype vtag vwidth vheight vduration vframes <<<"$(probe "$second" v:0)"
[ "$vtype,$vtag,$vwidth,$vheight" = "video,twnc,$width,$height" ] || fail "ffprobe reads the second movie's video as $vtype,$vtag,$vwidth,$vheight"
# What the decoder itself leaves out, the same when it reads the tape as a
# file and however loaded the machine: after the recording break it waits
# for the next group of pictures (12 pictures at most), the finished movie
# starts three pictures in to line up its sound, and a live capture stopped
# after the tape may hold its very last picture only in part. Every other
# picture of the recording is in the second scene's movie: 16 at most
# missing, never more.
second_frames=$((all_frames - first_frames))
[ "$vframes" -le "$second_frames" ] && [ "$vframes" -ge $((second_frames - 12 - 3 - 1)) ] \
  || fail "the second scene's movie has $vframes frames, the recording $second_frames"
IFS=, read -r atype atag aduration aframes <<<"$(probe "$second" a:0)"
[ "$atype" = audio ] || fail "the second movie has no sound"
python3 -c "import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 0.024)" "$vduration" "$aduration" \
  || fail "the second movie's sound lasts $aduration s, its pictures $vduration s"
IFS=, read -r _ _ _ _ _ first_count <<<"$(probe "$first" v:0)"
[ "$first_count" -gt 29 ] && [ "$first_count" -le "$first_frames" ] || fail "the first scene's movie has $first_count frames"

# Saved with the key, pressed again while the file does not list the clips.
await_saved_captures "$package/Cam.TorvelProj" 2
[ "${shelf:-0}" -ge 2 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
grab "$test_name-saved"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "$test_name: passed"
