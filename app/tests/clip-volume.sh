#!/usr/bin/env bash
# The clip volume controls in the running program on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800): in the timeline, where they
# show, a press on the volume button opens the pop-up and, still held, slides its slider down to set the
# selected clip's volume; a percentage typed in the field is clamped to 150;
# in the timeline with volume levels shown, a marker inserted on the
# widest clip's envelope goes with Delete and leaves the clip; the play
# head dragged near the movie's start snaps to it (and plays the snap
# sound), and the program still ends cleanly. Each step is saved with the
# key and read back from the project file through plistutil; screenshots
# are kept.
#   clip-volume.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=clip-volume
. "$(dirname "$0")/session.sh"

write_prefs EditVolumeLevels true EnableTimelineSnapping true PlaySnapSounds true
start_fixture_project "$fixture"
bottom=$((Y + HEIGHT))
# The volume button (22 x 22 at 210, 160 from the window's bottom left),
# the percentage field right of its label, the first slide of the clip
# viewer.
button_x=$((X + 210 + 11))
button_y=$((bottom - 160 - 11))
field_x=$((X + 210 + 22 + 4 + 48 + 20))
slide_x=$((X + 10 + 40))
slide_y=$((bottom - 10 - 50))

# Saves with the key and waits (30 s at most) for the file to change.
save_project() {
  local before
  before=$(stat -c %.9Y "$project")
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 300); do
    [ "$(stat -c %.9Y "$project")" != "$before" ] && break
    sleep 0.1
  done
}
# Saves with the key and prints the first clip's volume ("none" when it has
# none) and its markers as "location volume flags".
save_first_clip() {
  save_project
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
clip = plistlib.loads(sys.stdin.buffer.read())["videoClips"][0]
print(clip.get("volume", "none"))
for m in clip.get("volumeMarkers", []):
    print(m["location"], "%.3f" % m["volume"], m["flags"])' >"$session/$1"
}
volume_of() { head -n 1 "$session/$1"; }
# Saves with the key (the selection left as it is) and prints how many
# volume markers the project's clips hold.
saved_marker_count() {
  save_project
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(sum(len(c.get("volumeMarkers", [])) for c in plistlib.loads(sys.stdin.buffer.read())["videoClips"]))'
}

# The first clip selected in the clip viewer, then the timeline (the right
# half of the toggle at 10, 160), where the volume controls show; a press on
# the button carried up into the pop-up's slider 40 points over the press:
# about 0.6. A lost press leaves the volume as it was: again.
for _ in $(seq 1 5); do
  # A click the loaded machine lost leaves the controls off: each try goes
  # back to the clip viewer, selects the clip and comes to the timeline.
  xdotool mousemove --sync $((X + 10 + 16)) "$button_y" click 1
  sleep 0.5
  xdotool mousemove --sync "$slide_x" "$slide_y" click 1
  xdotool mousemove --sync $((X + 10 + 48)) "$button_y" click 1
  xdotool mousemove 0 0
  sleep 1
  xdotool mousemove --sync "$button_x" "$button_y"
  xdotool mousedown 1
  for step in 8 16 24 32 40; do
    sleep 0.1
    xdotool mousemove --sync "$button_x" $((button_y - step))
  done
  sleep 0.3
  grab clip-volume-slider
  xdotool mouseup 1
  save_first_clip slid
  [ "$(volume_of slid)" != none ] && break
done
python3 - "$(volume_of slid)" <<'PY' || fail "the slider set the clip volume $(volume_of slid)"
import sys
assert 0.45 < float(sys.argv[1]) < 0.8, sys.argv[1]
PY

# 200 typed in the field shows 150 and makes the clip 1.5 times as loud.
for _ in $(seq 1 5); do
  xdotool mousemove --sync "$field_x" "$button_y" click 1
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type 200
  xdotool key Return
  grab clip-volume-typed
  save_first_clip typed
  [ "$(volume_of typed)" != "$(volume_of slid)" ] && break
done
[ "$(volume_of typed)" = 1.5 ] || fail "200 % typed gave the volume $(volume_of typed)"

# In the timeline a press on the widest clip's envelope inserts a marker
# with its ramp, and Delete takes both and leaves the clip.
y=0
for _ in $(seq 1 100); do
  grab clip-volume-timeline
  read -r y x0 x1 <<<"$(envelope_line clip-volume-timeline)"
  [ "$y" -gt 0 ] && [ $((x1 - x0)) -gt 40 ] && break
done
[ "$y" -gt 0 ] || fail "no envelope line shows in the timeline"
for _ in $(seq 1 5); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((x0 + 40)) "$y" click 1
  count=$(saved_marker_count)
  [ "$count" -ge 2 ] && break
done
[ "$count" -ge 2 ] || fail "no marker was inserted on the envelope"
grab clip-volume-marker
clips_before=$(plistutil -i "$project" -f xml | grep -c "<key>uniqueID</key>")
for _ in $(seq 1 5); do
  xdotool key --window "$main" BackSpace
  count=$(saved_marker_count)
  [ "$count" = 0 ] && break
done
grab clip-volume-deleted
[ "$count" = 0 ] || fail "Delete left $count markers"
[ "$(plistutil -i "$project" -f xml | grep -c "<key>uniqueID</key>")" = "$clips_before" ] ||
  fail "Delete took a clip as well as the markers"

# The play head's line (dark grey under the rows) and its handle on the
# time bar, dragged to 3 points after the movie's start.
head_x=0
for _ in $(seq 1 50); do
  grab clip-volume-before-snap
  head_x=$(python3 - "$session/clip-volume-before-snap.rgb" "$X" "$WIDTH" $((y + 40)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, row = (int(v) for v in sys.argv[2:5])
xs = [x for x in range(X, X + W) if data[(row * 1280 + x) * 3:(row * 1280 + x) * 3 + 3] == bytes((85, 85, 85))]
print(xs[0] if xs else 0)
PY
)
  [ "$head_x" -gt 0 ] && break
done
[ "$head_x" -gt $((X + 40)) ] || fail "no play head line shows away from the start"
# Three points from the start are two or three frames at this scale: only
# the snap puts the play head on frame 0 (where its own line hides the
# snap line; the sound plays as the line is drawn).
playhead() {
  save_project
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read())["playheadPosition"])'
}
snapped=
for _ in $(seq 1 5); do
  xdotool mousemove 0 0
  xdotool mousemove --sync "$head_x" $((y - 19))
  xdotool mousedown 1
  for to in 0.5 0.25 0.1 0; do
    xdotool mousemove --sync "$(python3 -c "print(int($X + 13 + ($head_x - $X - 13) * $to))")" $((y - 19))
  done
  grab clip-volume-snapped
  xdotool mouseup 1
  snapped=$(playhead)
  [ "$snapped" = 0 ] && break
done
[ "$snapped" = 0 ] || fail "the play head dragged to the start stopped at $snapped, not snapped to 0"

kill -0 "$pid" 2>/dev/null || fail "the program ended while the volume was set"
grep -q "uncaught exception" "$session/log" && fail "setting the volume raised"
quit_program
echo "clip-volume: ok"
