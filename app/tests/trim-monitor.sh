#!/usr/bin/env bash
# Trimming a movie clip's edges in the timeline on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL project of a yellow colour
# clip, a movie clip that plays the green middle of a movie whose first two
# seconds are red and last two blue (in 50, out 150 of 200 frames), and a
# magenta colour clip.
# While the clip's left edge is dragged out the monitor shows the red frames
# before the clip, while its right edge is dragged out the blue ones after
# it; with Option held on the right edge the movie plays under the mouse
# and the edge follows it (a varispeed trim), undone by one Undo. Each trim
# is read back from the saved project.
#   trim-monitor.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=trim-monitor
. "$(dirname "$0")/session.sh"

package="$session/Trim.TorvelProject"
project="$package/Trim.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i color=c=red:s=720x576:r=25:d=2 -f lavfi -i color=c=0x00c000:s=720x576:r=25:d=4 \
  -f lavfi -i color=c=blue:s=720x576:r=25:d=2 -filter_complex '[0][1][2]concat=n=3:v=1:a=0,format=yuv420p' \
  -c:v dvvideo -f dv "$package/Media/Clip2.dv" || fail "ffmpeg could not make the clip's movie"
# The fixture's first clip, made yellow, and the movie clip after it.
python3 - "$fixture" "$project" <<'PY' || fail "the project could not be made"
import plistlib, sys
data = plistlib.load(open(sys.argv[1], "rb"))
first = data["videoClips"][0]
first["solidColorClipColor"] = [65535, 65535, 0]
movie = {"version": first["version"], "name": "Clip 2", "uniqueID": 102, "class": "video", "in": 50, "out": 150,
         "type": 1, "file": "Clip2.dv", "track": 1}
last = dict(first, name="Clip 3", uniqueID=103, out=50, solidColorClipColor=[65535, 0, 65535])
data["videoClips"] = [first, movie, last]
data["audioClips"] = []
data["playheadPosition"] = 0
plistlib.dump(data, open(sys.argv[2], "wb"), fmt=plistlib.FMT_XML)
PY

# The timeline traced: a varispeed trim's edge is read while the mouse
# stands still, and before the Undo (a save would empty the undo list).
export TORVEL_TRACE_TIMELINE=1
start_trim() { start "$package"; }
await_launch start_trim '^Trim — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
row=$((Y + 591))

# The movie clip as saved: "in out speed".
saved_clip() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    if clip.get("name") == "Clip 2":
        print(clip["in"], clip["out"], clip.get("clipSpeed", 0))'
}
saved_first() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
clip = plistlib.loads(sys.stdin.buffer.read())["videoClips"][0]
print(clip["out"] - clip["in"])'
}
save() {
  local before
  before=$(stat -c %.9Y "$project")
  for _ in 1 2 3; do
    xdotool key --window "$main" ctrl+s
    for _ in $(seq 1 100); do
      [ "$(stat -c %.9Y "$project")" != "$before" ] && return 0
      sleep 0.1
    done
  done
  fail "the project was not saved"
}
# The movie clip's cell on the track row of screenshot $1: "left right",
# between the dark cut lines it shares with the clips before and after it
# (the play head's grey line stands on an edge after a trim; at frame 0, at
# the track's start, it is passed over).
clip_edges() {
  python3 - "$session/$1.rgb" "$X" "$WIDTH" "$row" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, y = (int(v) for v in sys.argv[2:5])
px = lambda x: data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
runs = []
for x in range(X + 20, X + W):
    if max(px(x)) < 50 or px(x) == bytes((85, 85, 85)):
        if runs and runs[-1][1] == x - 1:
            runs[-1][1] = x
        else:
            runs.append([x, x])
print(*((runs[0][1] + 1, runs[1][0] - 1) if len(runs) >= 2 else (0, 0)))
PY
}
# How much of the monitor's picture in screenshot $1 is of the colour $2
# (red, green, blue or yellow), in percent.
monitor_share() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y = int(sys.argv[2]), int(sys.argv[3])
want = sys.argv[4]
def kind(r, g, b):
    if r > 170 and g > 170 and b < 90: return "yellow"
    if r > 170 and g < 90 and b < 90: return "red"
    if g > 130 and r < 90 and b < 90: return "green"
    if b > 170 and r < 90 and g < 90: return "blue"
    return ""
hits = total = 0
for y in range(Y + 60, Y + 420, 12):
    for x in range(X + 80, X + 590, 12):
        total += 1
        hits += kind(*data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]) == want
print(100 * hits // total)
PY
}

# The timeline half of the toggle, pressed again while the cut between the
# two clips does not show on the track row.
left=0
for _ in $(seq 1 20); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  for _ in 1 2 3 4 5; do
    grab trim-monitor-timeline
    read -r left right <<<"$(clip_edges trim-monitor-timeline)"
    [ "$left" -gt 0 ] && [ $((right - left)) -gt 100 ] && break 2
  done
done
[ "$left" -gt 0 ] && [ $((right - left)) -gt 100 ] || fail "the movie clip's cell does not show in the timeline"
echo "trim-monitor: the movie clip's cell spans $left..$right"
grep -q "uncaught exception" "$session/log" && fail "the program raised"

# An edge pressed at $1, carried $2 points in steps and held: the monitor
# is taken as $3 while the button is down, again (15 s at most, for a loaded
# machine) until it shows the colour $4, then the release.
drag_edge() {
  local x=$1 by=$2 name=$3 colour=$4 step
  xdotool mousemove 0 0
  xdotool mousemove --sync "$x" "$row"
  sleep 0.3
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((x + by * step / 6)) "$row"
    sleep 0.15
  done
  for _ in $(seq 1 30); do
    grab "$name"
    [ "$(monitor_share "$name" "$colour")" -ge 80 ] && break
  done
  xdotool mouseup 1
  sleep 1
}

# The left edge dragged 60 points out: the monitor shows the red frames
# before the clip's in point. A lost press leaves the clip as it was.
for attempt in 1 2 3; do
  drag_edge $((left + 2)) -60 trim-monitor-left-held red
  save
  read -r in out _ <<<"$(saved_clip)"
  [ "$in" -lt 50 ] && break
done
echo "trim-monitor: after the left edge: in $in, out $out; red $(monitor_share trim-monitor-left-held red)%"
[ "$in" -lt 50 ] && [ "$out" = 150 ] || fail "the left edge was not trimmed out (in $in, out $out)"
[ "$(monitor_share trim-monitor-left-held red)" -ge 80 ] ||
  fail "while the left edge was dragged the monitor did not show the frame before the clip"
[ "$(saved_first)" = 75 ] || fail "the clip before lost frames to the trim ($(saved_first))"

# The right edge dragged 60 points out: the blue frames after the out point.
xdotool mousemove 0 0 # the pointer hides no cut line
grab trim-monitor-after-left
read -r left right <<<"$(clip_edges trim-monitor-after-left)"
for attempt in 1 2 3; do
  drag_edge $((right - 2)) 60 trim-monitor-right-held blue
  save
  read -r in2 out _ <<<"$(saved_clip)"
  [ "$out" -gt 150 ] && break
done
echo "trim-monitor: after the right edge: in $in2, out $out; blue $(monitor_share trim-monitor-right-held blue)%"
[ "$out" -gt 150 ] && [ "$in2" = "$in" ] || fail "the right edge was not trimmed out (in $in2, out $out)"
[ "$(monitor_share trim-monitor-right-held blue)" -ge 80 ] ||
  fail "while the right edge was dragged the monitor did not show the frame after the clip"

# Option on the right edge: a varispeed trim. The play head is first put
# at the movie's start, off the edge (at the clip's last frame its line
# stands a frame inside the cell and would be taken for the cut). A short
# move starts the trim, then the pointer jumps 40 points right of the edge
# and stands still: the movie plays forward under the mouse, the monitor
# showing the blue frames past the out point, and the edge follows the
# play head frame by frame towards the pointer (an ordinary edge drag
# moves it once, with the jump). The out points the timeline traces from
# the jump on are collected in $session/varispeed-outs; the edge stays
# where it was let go.
# The movie clip's out point as the timeline traced it last.
traced_out() {
  traced video | tr '|' '\n' | sed -nE 's/^ *[0-9]+ Clip 2 -?[0-9]+-(-?[0-9]+).*$/\1/p'
}
# The movie clip's out points traced after the first $1 video lines.
traced_outs_after() {
  grep '^timeline: video' "$session/log" | tail -n +$(($1 + 1)) | tr '|' '\n' |
    sed -nE 's/^ *[0-9]+ Clip 2 -?[0-9]+-(-?[0-9]+).*$/\1/p'
}
varispeed_right_edge() {
  local mark
  xdotool mousemove --sync $((X + 11)) $((Y + 570)) click 1
  xdotool mousemove 0 0
  grab trim-monitor-before-varispeed
  read -r left right <<<"$(clip_edges trim-monitor-before-varispeed)"
  xdotool mousemove --sync $((right - 1)) "$row"
  sleep 0.3
  xdotool keydown alt
  sleep 0.2
  xdotool mousedown 1
  xdotool mousemove --sync $((right + 2)) "$row"
  sleep 0.5
  mark=$(grep -c '^timeline: video' "$session/log")
  xdotool mousemove --sync $((right + 39)) "$row"
  for _ in $(seq 1 50); do
    [ "$(traced_outs_after "$mark" | sort -u | wc -l)" -ge 3 ] && break
    sleep 0.1
  done
  traced_outs_after "$mark" | sort -un >"$session/varispeed-outs"
  for _ in $(seq 1 30); do
    grab trim-monitor-varispeed-held
    [ "$(monitor_share trim-monitor-varispeed-held blue)" -ge 80 ] && break
  done
  xdotool mouseup 1
  sleep 0.2
  xdotool keyup alt
  sleep 1
}
for attempt in 1 2 3; do
  varispeed_right_edge
  save
  read -r in3 out3 _ <<<"$(saved_clip)"
  [ "$out3" -gt "$out" ] && [ "$(wc -l <"$session/varispeed-outs")" -ge 3 ] && break
done
echo "trim-monitor: after the varispeed trim: in $in3, out $out3; blue $(monitor_share trim-monitor-varispeed-held blue)%;" \
  "out points while the mouse stood still:" $(cat "$session/varispeed-outs")
[ "$out3" -gt "$out" ] && [ "$in3" = "$in2" ] || fail "the varispeed trim did not lengthen the right edge (in $in3, out $out3)"
[ "$(wc -l <"$session/varispeed-outs")" -ge 3 ] ||
  fail "the edge did not follow the playing movie while the mouse stood still (out points:" $(cat "$session/varispeed-outs")")"
[ "$(monitor_share trim-monitor-varispeed-held blue)" -ge 80 ] ||
  fail "during the varispeed trim the monitor did not play the frames after the clip"
# A second varispeed trim, read from the timeline before the save (a save
# empties the undo list): it lengthens the clip again, and one Undo gives
# the out point back as saved before it.
for attempt in 1 2 3; do
  varispeed_right_edge
  await_traced video "Clip 2 -?[0-9]+-$out3( |\$)" 5 && continue
  out5=$(traced_out)
  xdotool key --window "$main" ctrl+z
  await_traced video "Clip 2 $in3-$out3( |\$)" 50
  save
  read -r in4 out4 _ <<<"$(saved_clip)"
  break
done
echo "trim-monitor: the second varispeed trim: out ${out5:-unchanged}; after Undo: in ${in4:-}, out ${out4:-}"
[ -n "${out5:-}" ] && [ "$out5" -gt "$out3" ] || fail "the second varispeed trim did not lengthen the right edge"
[ "$in4" = "$in3" ] && [ "$out4" = "$out3" ] ||
  fail "Undo of the varispeed trim left in $in4, out $out4, not $in3, $out3"

kill -0 "$pid" 2>/dev/null || fail "the program ended during the trims"
grep -q "uncaught exception" "$session/log" && fail "a trim raised"
quit_program
echo "trim-monitor: ok"
