#!/usr/bin/env bash
# The monitor takes the shape of the project's format on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800): a widescreen project
# (DV-PAL-WIDE) opened from the command line, a 4:3 one (DV-PAL) through
# File > Open, then the widescreen one again through File > Open. After an
# open the window takes the frame in which the monitor shows the format at
# full resolution (the preference to resize is on by default). The
# monitor's picture (black in an empty project) is measured in screenshots
# and its size in the program's trace.
#   monitor-shape.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=monitor-shape
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session" \
  ResizeWindowToMatchProjectFormat true
empty_project "$session/Wide.TorvelProject" DV-PAL-WIDE
empty_project "$session/Square.TorvelProject" DV-PAL
export TORVEL_TRACE_LIFECYCLE=1

# The monitor's black picture in the screenshot $1 within the window at
# $X, $Y, $WIDTH x $HEIGHT: the block of rows that hold one long black run
# left of the panes, as "width height".
picture() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def black(x, y):
    i = (y * 1280 + x) * 3
    return data[i] + data[i + 1] + data[i + 2] < 30
runs = []
for y in range(max(Y, 0), min(Y + H, 800)):
    best = run = 0
    for x in range(max(X, 0), min(X + W - 340, 1280)):
        run = run + 1 if black(x, y) else 0
        best = max(best, run)
    runs.append(best)
widest = max(runs)
rows = [i for i, r in enumerate(runs) if r >= widest * 0.9]
print(widest, rows[-1] - rows[0] + 1 if rows else 0)
PY
}
# Fails unless the picture of the screenshot $1 has the aspect $2 (within
# 2 %) and is at least $3 points wide. The monitor shows the whole line of
# 720 samples, of which 704 make the format's aspect: 16:9 is 1.818 there,
# 4:3 1.364.
expect_shape() {
  local size
  size=$(picture "$1")
  echo "$1: monitor picture $size (window $WIDTH x $HEIGHT at $X,$Y)"
  python3 -c 'import sys; w, h = map(int, sys.argv[1:3]); a = float(sys.argv[3]); m = int(sys.argv[4])
sys.exit(0 if h > 0 and abs(w / h / a - 1) < 0.02 and w >= m else 1)' $size "$2" "$3" ||
    fail "the monitor of \"$1\" is $size, not of aspect $2 and at least $3 wide"
}
# Opens the project $1 through File > Open and waits for the window $2.
open_project() {
  xdotool key --window "$main" ctrl+o
  await_name 'Open a Project'
  choose "$found" "$1"
  await_name "$2" 600
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  # The window takes its new frame as the open ends: the geometry once it
  # stays the same for a second.
  local last=
  for _ in $(seq 1 60); do
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$main")"
    [ "$last" = "$X $Y $WIDTH $HEIGHT" ] && break
    last="$X $Y $WIDTH $HEIGHT"
  done
}

# The widescreen project from the command line: the window keeps its
# first frame and the monitor takes 16:9 inside it.
start_wide() { start "$session/Wide.TorvelProject"; }
await_launch start_wide '^Wide — DV PAL Widescreen$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove 1279 799
grab monitor-shape-wide-launch
expect_shape monitor-shape-wide-launch 1.8182 400
grep -q '^monitor: [0-9]* x [0-9]*$' "$session/log" || fail "the monitor did not follow the project's format at launch"

# File > Open of the 4:3 project: 4:3, and the window at its full-resolution
# frame, as tall as the screen lets it be (800 less the window's top).
open_project "$session/Square.TorvelProject/Square.TorvelProj" '^Square — DV PAL$'
xdotool mousemove 1279 799
grab monitor-shape-square
expect_shape monitor-shape-square 1.3636 450
[ $((Y + HEIGHT)) -ge 780 ] || fail "the window did not take its full-resolution frame: $WIDTH x $HEIGHT at $X,$Y"

# And the widescreen one again.
open_project "$session/Wide.TorvelProject/Wide.TorvelProj" '^Wide — DV PAL Widescreen$'
xdotool mousemove 1279 799
grab monitor-shape-wide-open
expect_shape monitor-shape-wide-open 1.8182 500
trace=$(grep '^monitor:' "$session/log" | tr '\n' '|')
echo "trace: $trace"
quit_program
