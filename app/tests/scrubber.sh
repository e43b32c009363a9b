#!/usr/bin/env bash
# The scrubber bar under the monitor in the running program on the display
# it is given (cmake/run-on-xvfb.sh: 1280 x 800), with the project of ten
# clips: a drag in the marker strip draws out a marked range (its band shown
# on the bar and its length on the line under it), Delete clears those
# frames from the timeline and leaves an empty range, which the save shows
# as a shorter movie (read back through plistutil). Screenshots are kept.
#   scrubber.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=scrubber
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media"
cp "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj"
project="$session/Ten.TorvelProject/Ten.TorvelProj"
start "$session/Ten.TorvelProject"
await_name '^Ten — DV PAL$'
window=$found
xdotool windowactivate --sync "$window" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$window")"

# The bar's place: the monitor picture's bottom edge.
. "$(dirname "$0")/scrubber-bar.sh"
for _ in $(seq 1 60); do
  grab scrubber-opened
  find_bar scrubber-opened && break
done
find_bar scrubber-opened ||
  fail "no scrubber bar under the monitor (${bar_left:-}..${bar_right:-} at ${bar_top:-}..${bar_bottom:-})"
# The band is looked for on the bar's middle row; the marker strip lies
# under the bar.
bar_y=$(((bar_top + bar_bottom) / 2))

strip_y=$((bar_bottom + 4))
total_before=$(plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(sum(c["out"] - c["in"] for c in plistlib.loads(sys.stdin.buffer.read())["videoClips"]))')

# Counts the band's pixels (the marked range's deep blue) on the bar's row.
band_pixels() {
  python3 - "$session/$1.rgb" "$bar_left" "$bar_right" "$bar_y" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
left, right, y = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
n = 0
for x in range(left, right + 1):
    i = (y * 1280 + x) * 3
    r, g, b = data[i], data[i + 1], data[i + 2]
    n += r < 120 and b > 180
print(n)
PY
}
[ "$(band_pixels scrubber-opened)" -lt 5 ] || fail "a band is drawn before any range is marked"

# A drag in the marker strip from a fifth to a half of the bar; the drag is
# made again while no band shows (a press may be lost on a loaded machine).
from_x=$((bar_left + (bar_right - bar_left) / 5))
to_x=$((bar_left + (bar_right - bar_left) / 2))
for attempt in 1 2 3; do
  xdotool mousemove "$from_x" "$strip_y"
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 10); do
    xdotool mousemove $((from_x + (to_x - from_x) * i / 10)) "$strip_y"
    sleep 0.1
  done
  xdotool mouseup 1
  for _ in $(seq 1 20); do
    grab scrubber-marked
    band=$(band_pixels scrubber-marked)
    [ "$band" -gt $(((to_x - from_x) / 2)) ] && break 2
  done
done
[ "$band" -gt $(((to_x - from_x) / 2)) ] || fail "no band after the drag ($band pixels)"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the drag"

# Delete clears the marked frames; the save shows the shorter movie.
before=$(stat -c %Y.%N "$project")
xdotool key --window "$window" BackSpace
for _ in $(seq 1 60); do
  grab scrubber-cleared
  [ "$(band_pixels scrubber-cleared)" -lt 5 ] && break
done
xdotool key --window "$window" ctrl+s
for _ in $(seq 1 300); do
  [ "$(stat -c %Y.%N "$project")" != "$before" ] && break
  sleep 0.1
done
grab scrubber-cleared
total_after=$(plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(sum(c["out"] - c["in"] for c in plistlib.loads(sys.stdin.buffer.read())["videoClips"]))')
[ "$total_after" -lt "$total_before" ] || fail "Delete did not shorten the movie ($total_before frames, then $total_after)"
[ "$(band_pixels scrubber-cleared)" -lt 5 ] || fail "the band stayed after the clear"
grep -q "uncaught exception" "$session/log" && fail "the scrubber raised"
echo "scrubber: marked and cleared $((total_before - total_after)) frames of $total_before"
exit 0
