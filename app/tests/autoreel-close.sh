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

autoreel_tape 10 10

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$tape" \
  AddMusicToAutoreel false SendAutoreelToPlatterly false
package="$session/Closing.TorvelProject"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
export TORVEL_TRACE_MENUS=1 TORVEL_RANDOM_SEED=7
launch() { start "$package"; }
await_launch launch '^Closing — DV PAL$'
main=$found

# The run ends here through the close, not on its own.
autoreel_may_end=1
choose_autoreel
sleep 2
autoreel_start
autoreel_log_has "automatic movie: stage 1" 3000 || { grab autoreel-close-no-capture; fail "the capture did not start"; }
# The close box, three times, while the tape is captured.
for _ in 1 2 3; do
  grep -q "automatic movie: stage 2" "$session/log" && fail "the capture was over before the close box was pressed"
  close_box "$main" || fail "the close request could not be sent"
  sleep 0.3
done
grab autoreel-close-pressed
# The run ends, finished or not, with its clean-up: the movie's update
# comes last.
autoreel_log_has "automatic movie: timeline" 3000 || { grab autoreel-close-hung; fail "the run did not end after the close"; }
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
