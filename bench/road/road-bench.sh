#!/usr/bin/env bash
# The road of the window tests (app/tests/road-edit.sh, app/tests/road-more.sh,
# app/tests/road-clips.sh, then app/tests/road-drop.sh) run once without its
# pauses, each on a display of its own: the seconds of each step and the
# program's peak memory, beside ffmpeg doing the same work where it can:
# the import's probe and conversion of the phone's movie into a DV-PAL
# clip, the shared movie's encode, the photo's pan and zoom into a DV-PAL
# clip, the e-mail, web-page and camcorder shares' encodes (the same codecs,
# size and rates, read from the program's own files), a clip reversed and
# one slowed to half speed into DV-PAL movies. The drops' road needs the
# drag source program of the window tests, and is left out without it.
#   road-bench.sh <torvel> [folder for the figures and screenshots] [torvel_drag_source]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
program=$(realpath "$1")
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/torvel-road-bench.XXXXXX")}
mkdir -p "$work"
drag_source=${3:+$(realpath "$3")}
times="$work/times"
more_times="$work/more/times"
clips_times="$work/clips/times"
drop_times="$work/drop/times"
mkdir -p "$work/more" "$work/clips" "$work/drop"
: >"$times"
: >"$more_times"
: >"$clips_times"
: >"$drop_times"
road() { # test script, times file, arguments before the screenshot folder
  local script=$1 file=$2
  shift 2
  TORVEL_ROAD_TIMES="$file" TORVEL_SOURCE_DIR="$source_dir" \
    "$source_dir/cmake/run-on-xvfb.sh" bash "$source_dir/app/tests/$script" "$program" "$@" "$work/shots" >"$work/$script.log" 2>&1 ||
    { tail -n 20 "$work/$script.log" >&2; echo "road-bench: $script failed (its log: $work/$script.log)" >&2; exit 1; }
}
road road-edit.sh "$times"
road road-more.sh "$more_times"
road road-clips.sh "$clips_times"
[ -n "$drag_source" ] && road road-drop.sh "$drop_times" "$drag_source"

# ffmpeg's side: seconds and peak memory of each whole process.
measure() { # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "road-bench: ffmpeg failed: $label" >&2; exit 1; }
  read -r seconds kb <"$work/time"
  printf '%-46s %8.2f s %8d KB\n' "$label" "$seconds" "$kb"
}
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=30000/1001:duration=4" \
  -f lavfi -i "sine=frequency=520:sample_rate=44100:duration=4" -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 \
  "$work/phone.mp4"
movie="$work/Road.mov"
[ -s "$movie" ] || { echo "road-bench: the road kept no shared movie" >&2; exit 1; }
for kept in Card.jpg Trip-e-mail.mov Trip-web-page.mov Trip-tape.dv; do
  [ -s "$work/more/$kept" ] || { echo "road-bench: the rest of the road kept no $kept" >&2; exit 1; }
done
# ffmpeg's encode of the source $2 into a movie $3 with the codecs, size and
# rates of the program's movie $1, measured under the label $4.
encode_like() {
  local like=$1 from=$2 to=$3 label=$4 vcodec acodec vrate arate size
  stream() { ffprobe -v error -select_streams "$1" -show_entries stream="$2" -of csv=p=0 "$like"; }
  vcodec=$(stream v:0 codec_name) acodec=$(stream a:0 codec_name)
  # ffmpeg's H.263 encoder takes only the standard picture sizes; its H.263+
  # encoder takes the movie's own.
  [ "$vcodec" = h263 ] && vcodec=h263p
  vrate=$(stream v:0 bit_rate) arate=$(stream a:0 bit_rate)
  [[ $vrate =~ ^[0-9]+$ ]] || vrate=
  [[ $arate =~ ^[0-9]+$ ]] || arate=
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$like")
  printf '  '
  measure "$label ($vcodec $size, $acodec)" ffmpeg -v error -y -i "$from" -c:v "$vcodec" \
    ${vrate:+-b:v "$vrate"} -s "$size" -c:a "$acodec" ${arate:+-b:a "$arate"} -f mov "$to"
}

steps() { # times file, heading
  echo "$2"
  awk '$1 == "step" { printf "  %-32s %8.2f s\n", $2, $3; total += $3 } END { printf "  %-32s %8.2f s\n", "whole road", total }' "$1"
  awk '$1 == "peak" { if ($2 > peak) peak = $2 } END { printf "  %-32s %11d KB\n", "peak memory (resident)", peak }' "$1"
}
steps "$times" "The editing road's steps, ours (torvel through its windows, the test's pauses cut to 0.1 s):"
steps "$more_times" "The rest of the road's steps, ours:"
steps "$clips_times" "The clips' own edits (crop, reverse, half speed), ours:"
if [ -n "$drag_source" ]; then
  steps "$drop_times" "The drops, an effect on a third clip and two chapters, ours:"
else
  echo "(the drops' road left out: no drag source program given)"
fi
echo "ffmpeg doing the same work:"
printf '  '; measure "import probe (ffprobe)" ffprobe -v error -show_format -show_streams "$work/phone.mp4"
printf '  '; measure "import conversion to DV-PAL" ffmpeg -v error -y -i "$work/phone.mp4" \
  -vf "scale=720:576,setsar=16/15" -r 25 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ar 48000 -ac 2 -f dv "$work/phone.dv"
encode_like "$movie" "$movie" "$work/ffmpeg-Road.mov" "export encode"
# The photo's move as the road frames it: 50 frames from zoom 1.2 to 1.6
# about the middle, into a DV-PAL clip.
printf '  '; measure "pan and zoom into 50 DV-PAL frames" ffmpeg -v error -y -loop 1 -i "$work/more/Card.jpg" \
  -vf "scale=1440:1080,zoompan=z='1.2+0.4*on/49':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=50:s=720x576:fps=25,setsar=16/15" \
  -frames:v 50 -c:v dvvideo -pix_fmt yuv420p -f dv "$work/ffmpeg-still.dv"
# The shares start from the timeline's DV frames, which the tape holds.
encode_like "$work/more/Trip-e-mail.mov" "$work/more/Trip-tape.dv" "$work/ffmpeg-e-mail.mov" "e-mail share encode"
encode_like "$work/more/Trip-web-page.mov" "$work/more/Trip-tape.dv" "$work/ffmpeg-web-page.mov" "web-page share encode"
printf '  '; measure "camcorder share encode (DV-PAL)" ffmpeg -v error -y -i "$work/more/Trip-web-page.mov" \
  -vf "scale=720:576,setsar=16/15" -r 25 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ar 48000 -ac 2 -f dv "$work/ffmpeg-tape.dv"
# The clips' own edits: the first clip's kept frames played backwards, the
# second's at half speed, each into a DV-PAL movie.
for kept in beach.dv hills.dv; do
  [ -s "$work/clips/$kept" ] || { echo "road-bench: the clips' road kept no $kept" >&2; exit 1; }
done
printf '  '; measure "reverse 80 DV-PAL frames" ffmpeg -v error -y -i "$work/clips/beach.dv" \
  -vf "trim=start_frame=120:end_frame=200,setpts=PTS-STARTPTS,reverse" -an -c:v dvvideo -pix_fmt yuv420p -f dv "$work/ffmpeg-reversed.dv"
printf '  '; measure "half speed of 40 DV-PAL frames" ffmpeg -v error -y -i "$work/clips/hills.dv" \
  -vf "trim=end_frame=40,setpts=2*PTS" -r 25 -an -c:v dvvideo -pix_fmt yuv420p -f dv "$work/ffmpeg-slow.dv"
echo "  (no counterpart: the voice-over, which records as long as the user speaks, and full-screen play)"
echo "road-bench: figures and screenshots in $work"
