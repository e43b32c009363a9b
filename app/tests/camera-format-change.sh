#!/usr/bin/env bash
# An empty project takes the format of the first movie imported into it,
# also while a camcorder of the project's old format is on the bus, on the
# display it is given (1280 x 800): the simulated DV camcorder plays a PAL
# tape, the empty project is DV-PAL, and an NTSC DV file made by ffmpeg is
# imported through File > Import. The project becomes DV-NTSC (its title
# and the saved file say so) and the clip keeps its 2 seconds. Screenshots
# go to the folder given.
#   camera-format-change.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-format-change
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=720x480:rate=30000/1001:duration=2" -f lavfi -i "sine=frequency=440:duration=2" \
  -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$fx/ntsc.dv" || fail "ffmpeg: the NTSC file"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Imp.TorvelProject"
empty_project "$package" DV-PAL

cd "$fx" || fail "no fixture folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start "$package"
await_name '^Imp — DV PAL$' 600
main=$found
log_has "camera: camera list changed (1 decks" 600 || fail "the camcorder was not found on the bus"

xdotool key --window "$main" ctrl+shift+i
await_name '^Import$'
choose "$found" ntsc.dv
seek_name '^Imp — DV NTSC' 600 || { grab "$test_name-stayed"; fail "the project did not take the imported movie's format"; }
grab "$test_name-imported"
xdotool key --window "$main" ctrl+s
saved="$package/Imp.TorvelProj"
for _ in $(seq 1 100); do
  [ "$(plistutil -i "$saved" -f xml 2>/dev/null | grep -A1 videoStandard | tail -n 1 | tr -d '\t')" = "<string>DV-NTSC</string>" ] && break
  sleep 0.1
done
[ "$(plistutil -i "$saved" -f xml | grep -A1 videoStandard | tail -n 1 | tr -d '\t')" = "<string>DV-NTSC</string>" ] ||
  fail "the saved project is not DV-NTSC"
media=$(ls "$package/Media/"*.dv | head -n 1)
probe() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$1"; }
[ "$(probe "$media")" = "$(probe "$fx/ntsc.dv")" ] ||
  fail "the imported clip reads as \"$(probe "$media")\", the NTSC file as \"$(probe "$fx/ntsc.dv")\""
quit_program
echo "camera format change: passed"
