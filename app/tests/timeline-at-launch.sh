#!/usr/bin/env bash
# The timeline view's mode at launch follows the last one the user chose:
# a first launch shows the clip viewer; the user switches to the timeline
# with the toggle under the monitor and quits; the next launch shows the
# timeline at once. The toggle's lit half is read from screenshots.
#   timeline-at-launch.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=timeline-at-launch
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session"
empty_project "$session/Modes.TorvelProject" DV-PAL
start_modes() { start "$session/Modes.TorvelProject"; }

# Which half of the toggle (64 x 22 at 10, 160 from the window's bottom
# left) is lit blue in the screenshot $1: "clips", "timeline" or "none".
lit_half() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def lit(x0, x1):
    count = 0
    for y in range(162, 180):
        for x in range(x0, x1):
            i = ((Y + H - 1 - y) * 1280 + X + x) * 3
            r, g, b = data[i], data[i + 1], data[i + 2]
            count += b > 150 and b > r + 60
    return count
clips, timeline = lit(12, 40), lit(44, 72)
print("clips" if clips >= 100 and timeline <= 20 else "timeline" if timeline >= 100 and clips <= 20 else "none")
PY
}
launch() {
  await_launch start_modes '^Modes — DV PAL$'
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
}

launch
grab timeline-at-launch-first
[ "$(lit_half timeline-at-launch-first)" = clips ] || fail "the first launch does not show the clip viewer"
# The timeline half of the toggle, clicked again while a loaded machine
# loses the click.
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  sleep 1.5
  grab timeline-at-launch-switched
  [ "$(lit_half timeline-at-launch-switched)" = timeline ] && break
done
[ "$(lit_half timeline-at-launch-switched)" = timeline ] || fail "the toggle did not switch to the timeline"
quit_program

launch
grab timeline-at-launch-again
[ "$(lit_half timeline-at-launch-again)" = timeline ] || fail "the relaunched program does not show the timeline"
# Back to the clip viewer: the launch after that shows it again.
xdotool mousemove --sync $((X + 10 + 16)) $((Y + HEIGHT - 160 - 11)) click 1
for _ in $(seq 1 20); do
  sleep 0.5
  grab timeline-at-launch-back
  [ "$(lit_half timeline-at-launch-back)" = clips ] && break
done
quit_program
launch
grab timeline-at-launch-last
[ "$(lit_half timeline-at-launch-last)" = clips ] || fail "the program does not come back in the clip viewer"
quit_program
