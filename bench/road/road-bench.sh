#!/usr/bin/env bash
# The editing road of the window tests (app/tests/road-edit.sh) run once
# without its pauses, on a display of its own: the seconds of each step and
# the program's peak memory, beside ffmpeg doing the same work where it
# can: the import's probe and conversion of the phone's movie into a
# DV-PAL clip, and the shared movie's encode (the same codecs, size and
# rates, from the shared movie itself).
#   road-bench.sh <torvel> [folder for the figures and screenshots]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
program=$(realpath "$1")
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/torvel-road-bench.XXXXXX")}
mkdir -p "$work"
times="$work/times"
: >"$times"
TORVEL_ROAD_TIMES="$times" TORVEL_SOURCE_DIR="$source_dir" \
  "$source_dir/cmake/run-on-xvfb.sh" bash "$source_dir/app/tests/road-edit.sh" "$program" "$work/shots" >"$work/road.log" 2>&1 ||
  { tail -n 20 "$work/road.log" >&2; echo "road-bench: the road failed (its log: $work/road.log)" >&2; exit 1; }

# ffmpeg's side: seconds and peak memory of each whole process.
measure() { # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "road-bench: ffmpeg failed: $label" >&2; exit 1; }
  read -r seconds kb <"$work/time"
  printf '%-34s %8.2f s %8d KB\n' "$label" "$seconds" "$kb"
}
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=30000/1001:duration=4" \
  -f lavfi -i "sine=frequency=520:sample_rate=44100:duration=4" -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 \
  "$work/phone.mp4"
movie="$work/Road.mov"
[ -s "$movie" ] || { echo "road-bench: the road kept no shared movie" >&2; exit 1; }
stream() { ffprobe -v error -select_streams "$1" -show_entries stream="$2" -of csv=p=0 "$movie"; }
vcodec=$(stream v:0 codec_name) acodec=$(stream a:0 codec_name)
# ffmpeg's H.263 encoder takes only the standard picture sizes; its H.263+
# encoder takes the shared movie's own.
[ "$vcodec" = h263 ] && vcodec=h263p
vrate=$(stream v:0 bit_rate) arate=$(stream a:0 bit_rate)
[[ $vrate =~ ^[0-9]+$ ]] || vrate=
[[ $arate =~ ^[0-9]+$ ]] || arate=
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$movie")

echo "The road's steps, ours (torvel through its windows, the test's pauses cut to 0.1 s):"
awk '$1 == "step" { printf "  %-32s %8.2f s\n", $2, $3; total += $3 } END { printf "  %-32s %8.2f s\n", "whole road", total }' "$times"
awk '$1 == "peak" { if ($2 > peak) peak = $2 } END { printf "  %-32s %11d KB\n", "peak memory (resident)", peak }' "$times"
echo "ffmpeg doing the same work:"
printf '  '; measure "import probe (ffprobe)" ffprobe -v error -show_format -show_streams "$work/phone.mp4"
printf '  '; measure "import conversion to DV-PAL" ffmpeg -v error -y -i "$work/phone.mp4" \
  -vf "scale=720:576,setsar=16/15" -r 25 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ar 48000 -ac 2 -f dv "$work/phone.dv"
printf '  '; measure "export encode ($vcodec $size, $acodec)" ffmpeg -v error -y -i "$movie" -c:v "$vcodec" \
  ${vrate:+-b:v "$vrate"} -s "$size" -c:a "$acodec" ${arate:+-b:a "$arate"} -f mov "$work/ffmpeg-Road.mov"
echo "road-bench: figures and screenshots in $work"
