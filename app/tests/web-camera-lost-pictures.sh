#!/usr/bin/env bash
# A web-camera recording on a machine that stalls: the simulated web camera
# films a movie that ffmpeg makes, Import starts a recording into an empty
# project, the program is held still for 2 s (as a machine too busy to
# serve it would be), and Import ends the recording. The recording keeps
# its whole length, and an alert tells that pictures of the camera were
# lost; the counts are traced. Screenshots go to the folder given.
#   web-camera-lost-pictures.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=web-camera-lost-pictures
shot=web-camera-lost
. "$(dirname "$0")/session.sh"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"
fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=30000/1001:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Web.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Web — DV PAL$'
switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244

log_has 'camera: menu.*\[Simulated Camera\]' 300 || fail "the camera menu never listed the web camera"
until_logged "camera: web camera on" click_at $switch_x $switch_y
sleep 2
until_logged "camera: capture started" click_at $middle $import_y
log_has 'camera: web camera recording into' 100 || fail "no recording file"
recording=$(sed -n 's/^camera: web camera recording into //p' "$session/log" | tail -n 1)
sleep 1
kill -STOP "$pid"
sleep 2
kill -CONT "$pid"
sleep 1
grab "$shot-recording"
# The alert comes before the button shows the recording ended.
until_logged "camera: web camera recorded " click_at $middle $import_y
log_has 'camera: web camera recorded ' 100 || fail "the recording's frames were not counted"
counts=$(grep 'camera: web camera recorded ' "$session/log" | tail -n 1)
late=$(sed -n 's/.* \([0-9]*\) late.*/\1/p' <<<"$counts")
[ "${late:-0}" -ge 40 ] || fail "the stall is not counted as late frames: $counts"
log_has '^alert: Some pictures were lost during the recording.* | shown' 100 || { grab "$shot-no-alert"; fail "no alert told that pictures were lost"; }
grab "$shot-alert"
for _ in $(seq 1 60); do
  other=
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" != "$main" ] && other=$window
  done
  [ -z "$other" ] && [ "$(count_of '^alert: .* | answered')" -gt 0 ] && break
  if [ -n "$other" ]; then
    # Its default button sits at its lower right.
    eval "$(xdotool getwindowgeometry --shell "$other" | sed 's/^/ALERT_/')"
    xdotool mousemove --sync $((ALERT_X + ALERT_WIDTH - 69)) $((ALERT_Y + ALERT_HEIGHT - 32)) click 1
  fi
  sleep 0.5
done
[ "$(count_of '^alert: .* | answered')" -gt 0 ] || { grab "$shot-alert-stayed"; fail "the alert could not be answered"; }
log_has "camera: capture stopped" 100 || fail "the recording did not stop"
grab "$shot-after"
# The clip holds its whole time, the stall's frames repeated.
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$recording")
recorded=$(sed -n 's/.*recorded \([0-9]*\) frames.*/\1/p' <<<"$counts")
[ "$frames" = "$recorded" ] || fail "ffprobe reads $frames frames, the count says $recorded"
[ "$frames" -ge 100 ] || fail "the recording holds only $frames frames"
until_logged "camera: left" click_at $switch_x $switch_y
save_until_named '^Web — Built-in Camera$'
quit_program
echo "web camera, lost pictures: passed"
