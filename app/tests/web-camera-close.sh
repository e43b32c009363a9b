#!/usr/bin/env bash
# Closing the project while a web camera records: a simulated web camera
# films a movie that ffmpeg makes, Import starts a recording into an empty
# DV project and, about 3 s later, the project window's close box is pressed
# (as a window manager sends it) with the recording still running; the
# question about saving is answered with its default (save). The recording
# ends before that save, the project closes, and the saved project is a
# web-camera project that lists the recording on the shelf with its length;
# ffprobe reads the recorded movie. The program then quits cleanly (status
# 0, nothing reported by the sanitizers). Screenshots go to the folder given.
#   web-camera-close.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=web-camera-close
shot=web-camera-close
. "$(dirname "$0")/session.sh"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Web.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_LIFECYCLE=1
start_camera_window '^Web — DV PAL$'

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244

log_has 'camera: menu.*\[Simulated Camera\]' 300 || fail "the camera menu never listed the web camera"
until_logged "camera: web camera on" click_at $switch_x $switch_y
log_has 'camera: web camera on "' 300 || fail "the web camera did not start"
sleep 1
until_logged "camera: capture started" click_at $middle $import_y
log_has 'camera: web camera recording into' 100 || fail "no recording file"
recording=$(sed -n 's/^camera: web camera recording into //p' "$session/log" | tail -n 1)
sleep 3
grab "$shot-recording"

# The close box with the recording running; the question about saving is
# answered with its default (save).
for _ in $(seq 1 10); do
  close_box "$main" || fail "the close request could not be sent"
  for _ in $(seq 1 50); do
    xdotool search --name '^Web — ' >/dev/null 2>&1 || break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  grab "$shot-closing"
  xdotool key Return
  sleep 1
  xdotool search --name '^Web — ' >/dev/null 2>&1 || break
done
xdotool search --name '^Web — ' >/dev/null 2>&1 && fail "the project did not close"
grab "$shot-closed"
grep -q 'camera: web camera recording ended' "$session/log" || fail "the recording was not ended"
# Quitting with no project open.
quit_program "$main"
grep -q 'AddressSanitizer\|runtime error:' "$session/log" && { sed -n '/ERROR: AddressSanitizer/,+20p' "$session/log" >&2; fail "the sanitizers reported a fault"; }

# The recorded movie, about 3 s of the web camera's format.
[ -s "$recording" ] || fail "no recording at $recording"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$recording")
[ "${frames:-0}" -ge 60 ] || fail "ffprobe reads $frames frames in the recording"
# The saved project: a web-camera project with the recording on the shelf.
saved=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
clips = [c for c in p.get("videoClips", []) if c.get("track") == 0 and c.get("file", "").endswith(sys.argv[2])]
print(p.get("videoStandard"), len(clips), clips[0].get("outPoint", clips[0].get("out", 0)) if clips else 0)' \
  "$package/Web.TorvelProj" "$(basename "$recording")" 2>&1)
read -r standard count length <<<"$saved"
[ "$standard $count" = "OCULET 1" ] && [ "${length:-0}" -ge 60 ] || fail "the saved project reads \"$saved\""
echo "web camera close: passed ($frames frames, the saved clip $length frames long)"
