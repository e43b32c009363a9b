#!/usr/bin/env bash
# The project window's close box pressed (as a window manager sends it; the
# display has none) while an automatic movie captures the tape of a
# simulated DV camcorder (two 10-second recordings): the program does not
# fail or hang, the close waits (the sheet holds the window), the run comes to its end with its clean-up (the sheet gone,
# the camera mode left, the log's "timeline" line of the movie update) and
# the project it made is saved with the captured scenes. Closed again after
# the run, the project closes and the program stays. Screenshots go to the
# folder given.
#   autoreel-close.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=autoreel-close
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
for part in 0 1; do
  ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=10" \
    -f lavfi -i "sine=frequency=$((300 * (part + 1))):sample_rate=48000:duration=10" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -metadata creation_time=2006-05-1$((part + 1))T10:00:00Z \
    -f dv "$fx/part$part.dv" || fail "ffmpeg: recording $part"
done
cat "$fx/part0.dv" "$fx/part1.dv" >"$fx/tape.dv"

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv" \
  AddMusicToAutoreel false SendAutoreelToPlatterly false
package="$session/Closing.TorvelProject"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
export TORVEL_TRACE_MENUS=1 TORVEL_RANDOM_SEED=7
launch() { start "$package"; }
await_launch launch '^Closing — DV PAL$'
main=$found


# File > Make an Automatic Movie…, walked again while the set-up panel does
# not come.
choose_autoreel() {
  for _ in $(seq 1 10); do
    if press_file_item 140; then
      for _ in $(seq 1 100); do
        grep -q "automatic movie: set-up panel shown" "$session/log" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the set-up panel"
        sleep 0.1
      done
    fi
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
  done
  fail "File > Make an Automatic Movie could not be chosen"
}
# Waits (at most $2 tenths of a second) for the log line $1.
log_has() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$session/log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}

choose_autoreel
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main")"
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + WIDTH / 2 + 172)) $((Y + 19 + 270)) click 1
  log_has "automatic movie: started" 100 && break
done
log_has "automatic movie: started" 600 || fail "Start did not begin the run"
log_has "automatic movie: stage 1" 3000 || { grab autoreel-close-no-capture; fail "the capture did not start"; }
# The close box, three times, while the tape is captured.
for _ in 1 2 3; do
  grep -q "automatic movie: stage 2" "$session/log" && fail "the capture was over before the close box was pressed"
  close_box "$main" || fail "the close request could not be sent"
  sleep 0.3
done
grab autoreel-close-pressed
# The run ends, finished or not, with its clean-up: the movie's update
# comes last.
log_has "automatic movie: timeline" 3000 || { grab autoreel-close-hung; fail "the run did not end after the close"; }
sleep 1
grab autoreel-close-after-run
kill -0 "$pid" 2>/dev/null || fail "the program ended"
grep -q "uncaught exception" "$session/log" && fail "a failure went uncaught"
project="$package/Closing.TorvelProj"
plistutil -i "$project" -o "$session/project.xml" || fail "plistutil could not read the saved project"
python3 - "$session/project.xml" <<'PY' || fail "the captured scenes are not in the saved project"
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
scenes = [c for c in project["videoClips"] if c.get("track") == 1 and int(c["type"]) == 1]
print("scenes:", [int(c["out"]) - int(c["in"]) for c in scenes])
assert len(scenes) == 2
PY
# Once the run is over the close box closes the project; the program stays.
for _ in 1 2 3; do
  close_box "$main" || fail "the close request could not be sent"
  for _ in $(seq 1 50); do
    xdotool search --name '^Closing — ' >/dev/null 2>&1 || break 2
    sleep 0.1
  done
done
sleep 1
grab autoreel-close-closed
xdotool search --name '^Closing — ' >/dev/null 2>&1 && fail "the project did not close after the run"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the close"
echo "$test_name: passed"
