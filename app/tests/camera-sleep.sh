#!/usr/bin/env bash
# Camera mode and the machine's sleep, on the display it is given (1280 x
# 800). The program's system bus is a private one of the test's own, where
# login-manager.py plays the login manager: it hands out inhibitor locks
# and records who holds them, and announces sleep when told. A simulated web
# camera films a movie that ffmpeg makes. Camera mode keeps the machine
# awake: the program takes an "idle" lock while it is live (it reports
# activity every 15 s) and lets it go after it left camera mode (30 s after
# the last report). A web-camera recording ends when the machine is about to
# sleep, leaving a movie ffprobe reads. Screenshots go to the folder given.
#   camera-sleep.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-sleep
. "$(dirname "$0")/session.sh"
peer_tool="$(dirname "$0")/login-manager.py"

# The microphone: the monitor of a sound server of the test's own.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"
# The private system bus and the login manager on it, both ended with the
# session (and the sound server).
bus_pid= peer_pid=
end_bus() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  stop_sound
}
trap end_bus EXIT
cat >"$session/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$session/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$session/bus.conf" --nofork --print-address=1 >"$session/bus.address" 2>"$session/bus.log" &
bus_pid=$!
for _ in $(seq 1 100); do [ -S "$session/bus" ] && break; sleep 0.1; done
[ -S "$session/bus" ] || fail "the private bus did not start: $(cat "$session/bus.log")"
mkfifo "$session/login.commands"
record=$session/login.record
python3 "$peer_tool" "$session/bus" "$record" "$session/login.commands" 2>"$session/login.log" &
peer_pid=$!
for _ in $(seq 1 100); do grep -qx owner "$record" 2>/dev/null && break; sleep 0.1; done
grep -qx owner "$record" 2>/dev/null || fail "the login manager did not take its name: $(cat "$session/login.log")"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$session/bus"
# Waits (up to $2 tenths of a second) for a line of the login manager's
# record matching $1.
recorded() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$record" && return 0
    kill -0 "$peer_pid" 2>/dev/null || fail "the login manager ended: $(cat "$session/login.log")"
    sleep 0.1
  done
  return 1
}

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Sleep.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Sleep — DV PAL$'

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244

log_has 'camera: menu.*\[Simulated Camera\]' 300 || fail "the camera menu never listed the web camera"
# In edit mode nothing keeps the machine awake.
grep -q '^inhibit' "$record" && fail "a lock was taken before camera mode: $(cat "$record")"
until_logged "camera: web camera on" click_at $switch_x $switch_y
grab "sleep-camera-mode"
# Camera mode live: the program itself holds an idle lock (the first report
# comes 15 s in).
recorded '^inhibit ' 600 || fail "camera mode took no lock: $(cat "$record")"
set -- $(grep '^inhibit ' "$record" | head -n 1)
[ "$2" = idle ] || fail "the lock taken is \"$2\", not idle"
[ "$4" = "$pid" ] || fail "the lock is held by process $4, not the program ($pid)"

# A recording, ended by the machine going to sleep.
until_logged "camera: capture started" click_at $middle $import_y
log_has 'camera: web camera recording into' 100 || fail "no recording file"
recording=$(sed -n 's/^camera: web camera recording into //p' "$session/log" | tail -n 1)
sleep 3
grab "sleep-recording"
echo sleep >"$session/login.commands"
recorded '^sleep true' 100 || fail "the login manager did not announce sleep"
log_has 'camera: device event IIDCDeviceSuspended' 300 || { grab "sleep-not-noticed"; fail "the program did not notice the sleep"; }
log_has 'camera: web camera recording ended' 300 || { grab "sleep-still-recording"; fail "the recording went on into the sleep"; }
grab "sleep-asleep"
echo wake >"$session/login.commands"
log_has 'camera: device event IIDCDeviceResumed' 300 || fail "the program did not notice the waking"
[ -s "$recording" ] || fail "no recording at $recording"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$recording")
case $frames in
  mjpeg,[1-9]*) ;;
  *) fail "ffprobe reads the recording ended by the sleep as \"$frames\"" ;;
esac

# Back to edit mode: the lock is still held then, and let go within the
# hold time of the last report. A busy machine may have missed pictures,
# which an alert tells.
sleep 1
answer_pictures_lost
until_logged "camera: left" click_at $switch_x $switch_y
grab "sleep-edit-mode"
grep -q '^released ' "$record" && fail "the lock was let go while camera mode was live: $(cat "$record")"
recorded "^released $pid\$" 600 || fail "the lock was not let go after camera mode: $(cat "$record")"
[ "$(grep -c '^inhibit ' "$record")" = 1 ] || fail "more than one lock was taken: $(cat "$record")"
# The recording is on the shelf: the project is saved before quitting.
save_until_named '^Sleep — Built-in Camera$'
quit_program
echo "camera sleep: passed ($frames)"
