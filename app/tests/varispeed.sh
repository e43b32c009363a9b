#!/usr/bin/env bash
# Varispeed in the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL project whose first clip is
# a ten-second DV movie; with volume levels shown the timeline is found,
# then the play head's handle is pressed with Option (the Alt key) held and
# the pointer carried ahead and left there. While the button is held the
# monitor plays the play head towards the pointer; after the release it
# stands still, and the saved file holds it ahead of where it began.
#   varispeed.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=varispeed
. "$(dirname "$0")/session.sh"

write_prefs EditVolumeLevels true
mkdir -p "$session/Vari.TorvelProject/Media"
dv="$session/Vari.TorvelProject/Media/Clip1.dv"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=10 -pix_fmt yuv420p -c:v dvvideo -f dv "$dv" ||
  fail "ffmpeg could not make the clip's movie"
project="$session/Vari.TorvelProject/Vari.TorvelProj"
movie_clip_project "$fixture" "$project" 10
start_vari() { start "$session/Vari.TorvelProject"; }
await_launch start_vari '^Vari — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"

# The play head's x in a screenshot: its dark grey line on row $2.
line_x() {
  python3 - "$session/$1.rgb" "$X" "$WIDTH" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, y = (int(v) for v in sys.argv[2:5])
xs = [x for x in range(X, X + W) if data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3] == bytes((85, 85, 85))]
print(xs[0] if xs else 0)
PY
}
# A screenshot at once (no settling time): the play head's x on row $2.
sample() {
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
  line_x "$1" "$2"
}
playhead() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read())["playheadPosition"])'
}
save() {
  local before
  before=$(stat -c %.9Y "$project")
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 300); do
    [ "$(stat -c %.9Y "$project")" != "$before" ] && return 0
    sleep 0.1
  done
  fail "the project was not saved"
}

# The timeline half of the toggle (64 x 22 at 10, 160 from the window's
# bottom left), pressed again while the envelopes do not show.
y=0
for _ in $(seq 1 20); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  for _ in $(seq 1 10); do
    grab varispeed-timeline
    read -r y x0 x1 <<<"$(envelope_line varispeed-timeline)"
    [ "$y" -gt 0 ] && [ $((x1 - x0)) -gt 100 ] && break 2
  done
done
[ "$y" -gt 0 ] || fail "no envelope line shows in the timeline"
row=$((y + 40))
save
before=$(playhead)

# Option held, the handle pressed and the pointer carried 160 points ahead
# and left there; the play head's line sampled while the button is held.
# A press that was lost leaves the play head where it was: again.
moved=0
for attempt in $(seq 1 5); do
  start_x=$(sample varispeed-before "$row")
  [ "$start_x" -gt 0 ] || fail "no play head line shows"
  target=$((start_x + 160))
  xdotool mousemove 0 0
  xdotool mousemove --sync "$start_x" $((y - 19))
  xdotool keydown alt
  xdotool mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove --sync $((start_x + 40 * step)) $((y - 19))
  done
  held=()
  for i in $(seq 1 8); do
    held+=("$(sample "varispeed-held-$i" "$row")")
  done
  xdotool mouseup 1
  xdotool keyup alt
  echo "varispeed: attempt $attempt from $start_x towards $target, held: ${held[*]}"
  distinct=$(printf '%s\n' "${held[@]}" | sort -u | wc -l)
  last=${held[-1]}
  if [ "$distinct" -ge 2 ] && [ "$last" -gt $((start_x + 20)) ]; then
    moved=1
    break
  fi
  sleep 1
done
[ "$moved" = 1 ] || fail "the play head did not play towards the pointer while the button was held"

# Released: the play head stands still.
sleep 1
after_a=$(sample varispeed-released-a "$row")
sleep 1
after_b=$(sample varispeed-released-b "$row")
echo "varispeed: released at $after_a, then $after_b"
[ "$after_a" = "$after_b" ] || fail "the play head went on moving after the release ($after_a, $after_b)"
save
after=$(playhead)
[ "$after" -gt "$before" ] || fail "the saved play head did not move ahead ($before to $after)"

kill -0 "$pid" 2>/dev/null || fail "the program ended during the varispeed drag"
grep -q "uncaught exception" "$session/log" && fail "the varispeed drag raised"

quit_program
echo "varispeed: ok"
