#!/usr/bin/env bash
# The timeline's overlays driven with the mouse in the running program on
# the display it is given (cmake/run-on-xvfb.sh: 1280 x 800), with volume
# levels shown: a press on a clip's envelope line inserts a marker with its
# ramp and drags it up, then its handle is dragged to the right; the play
# head is dragged along the time bar. Each step is saved with the key and
# read back from the project file through plistutil; screenshots are kept.
#   timeline-overlays.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=timeline-overlays
. "$(dirname "$0")/session.sh"

write_prefs EditVolumeLevels true
start_fixture_project "$fixture"

# A clip's markers in the saved file: "location volume flags" lines.
save_markers() {
  local before
  before=$(stat -c %.9Y "$project")
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 300); do
    [ "$(stat -c %.9Y "$project")" != "$before" ] && break
    sleep 0.1
  done
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    for m in clip.get("volumeMarkers", []):
        print(m["location"], "%.3f" % m["volume"], m["flags"])' >"$session/$1"
}
# A press at the first point, the pointer carried in steps to the second,
# the release.
# (A move to where the pointer already is never reports: it is skipped.)
drag() {
  local x=$1 y=$2 to_x=$3 to_y=$4 steps=8 i at_x at_y last
  xdotool mousemove 0 0
  xdotool mousemove --sync "$x" "$y"
  xdotool mousedown 1
  last="$x $y"
  for i in $(seq 1 "$steps"); do
    at_x=$((x + (to_x - x) * i / steps))
    at_y=$((y + (to_y - y) * i / steps))
    [ "$at_x $at_y" = "$last" ] && continue
    xdotool mousemove --sync "$at_x" "$at_y"
    last="$at_x $at_y"
  done
  xdotool mouseup 1
}

# The timeline half of the toggle (64 x 22 at 10, 160 from the window's
# bottom left), pressed again while the envelopes do not show.
y=0
for _ in $(seq 1 20); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  for _ in $(seq 1 10); do
    grab timeline-overlays-timeline
    read -r y x0 x1 <<<"$(envelope_line timeline-overlays-timeline)"
    [ "$y" -gt 0 ] && [ $((x1 - x0)) -gt 100 ] && break 2
  done
done
[ "$y" -gt 0 ] || fail "no envelope line shows in the timeline"

# A press on the line inserts a marker and its ramp; dragged 6 points up,
# the marker is louder than the clip. A lost press leaves no marker: again.
at=$((x0 + 60))
for _ in $(seq 1 5); do
  drag "$at" "$y" "$at" $((y - 6))
  save_markers inserted
  [ "$(wc -l <"$session/inserted")" -ge 2 ] && break
done
grab timeline-overlays-inserted
python3 - "$session/inserted" <<'PY' || fail "the inserted marker: $(tr '\n' ';' <"$session/inserted")"
import sys
markers = [line.split() for line in open(sys.argv[1])]
assert len(markers) == 2, markers
(ramp_at, ramp_volume, ramp_flags), (at, volume, flags) = markers
assert int(ramp_flags) & 16 and abs(float(ramp_volume) - 1.0) < 1e-3, markers
assert int(at) - int(ramp_at) == 30 and not int(flags) & 16, markers
assert 1.2 < float(volume) <= 1.5, markers
PY

# The marker's handle dragged 20 points right: it moves later, its ramp
# with it, and its level stays.
handle_y=$((y - 6))
for _ in $(seq 1 5); do
  drag "$at" "$handle_y" $((at + 20)) "$handle_y"
  save_markers moved
  [ "$(cat "$session/moved")" != "$(cat "$session/inserted")" ] && break
done
grab timeline-overlays-moved
python3 - "$session/inserted" "$session/moved" <<'PY' || fail "the dragged handle: $(tr '\n' ';' <"$session/moved")"
import sys
before = [line.split() for line in open(sys.argv[1])]
after = [line.split() for line in open(sys.argv[2])]
assert len(after) == 2, after
shift = int(after[1][0]) - int(before[1][0])
assert shift > 5, (before, after)
assert int(after[0][0]) - int(before[0][0]) == shift, (before, after)
assert after[1][1] == before[1][1], (before, after)
PY
# The play head's handle (dark grey line under the rows, its handle on the
# time bar above the video row) dragged 240 points to the right.
playhead() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read())["playheadPosition"])'
}
line_x() {
  python3 - "$session/$1.rgb" "$X" "$WIDTH" $(($2 + 40)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, y = (int(v) for v in sys.argv[2:5])
xs = [x for x in range(X, X + W) if data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3] == bytes((85, 85, 85))]
print(xs[0] if xs else 0)
PY
}
before=$(playhead)
for _ in $(seq 1 5); do
  grab timeline-overlays-play-head
  head_x=$(line_x timeline-overlays-play-head "$y")
  [ "$head_x" -gt 0 ] || fail "no play head line shows"
  drag "$head_x" $((y - 19)) $((head_x + 240)) $((y - 19))
  save_markers after-play-head
  [ "$(playhead)" -gt "$before" ] && break
done
grab timeline-overlays-play-head-moved
after=$(playhead)
[ "$after" -gt $((before + 100)) ] || fail "the play head did not follow the drag ($before to $after)"

kill -0 "$pid" 2>/dev/null || fail "the program ended while the envelope was edited"
grep -q "uncaught exception" "$session/log" && fail "editing the envelope raised"

quit_program
echo "timeline-overlays: ok"
