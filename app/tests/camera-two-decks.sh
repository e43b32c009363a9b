#!/usr/bin/env bash
# Two camcorders on the bus, on the display it is given (1280 x 800): two
# simulated DV camcorders play DV-PAL tapes made by ffmpeg. The second is
# chosen in the camera menu, plays and imports; a third camcorder plugged
# in meanwhile remakes the deck list and the camera menu, and the import
# from the second goes on: its tape is not stopped, the capture does not
# end, and its clip grows on, every frame the second tape's, in order.
# Screenshots go to the folder given.
#   camera-two-decks.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-two-decks
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
make_tape() {
  ffmpeg -v error -f lavfi -i "$2=size=720x576:rate=25:duration=$3" \
    -f lavfi -i "sine=frequency=$4:sample_rate=48000:duration=$3" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$1" || fail "ffmpeg: $1"
}
make_tape "$fx/first.dv" testsrc 20 300
make_tape "$fx/second.dv" testsrc2 60 500
make_tape "$fx/third.part" smptebars 10 700

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/first.dv" \
  SimulatedCamcorderTape2 "$fx/second.dv" SimulatedCamcorderTape3 "$fx/third.dv"
package="$session/Two.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1
start_camera_window '^Two — DV PAL$'

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208 menu_x=63
play_x=$middle stop_x=$((middle - 48))
second="Simulated DV Camcorder 2"

until_logged "camera: state 2" click_at $switch_x $switch_y
log_has "camera: menu .*\\[$second\\]" 600 || { grab "two-decks-not-listed"; fail "the menu does not list the second camcorder"; }
menu=$(grep "camera: menu" "$session/log" | tail -n 1)
[ "$(echo "$menu" | grep -o '\[' | wc -l)" = 2 ] || fail "the menu does not list two camcorders: $menu"
# The second camcorder's place in the menu (1 the first item).
place=$(echo "$menu" | sed 's/^camera: menu //' | tr ']' '\n' | grep -n -- "$second\$" | cut -d: -f1)
choose_second() {
  click_at $menu_x $import_y
  sleep 1
  local keys=()
  for _ in $(seq 1 "$place"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
states=$(count_of "camera: state 2")
until_logged "camera: chose deck 2 \"$second\"" choose_second
for _ in $(seq 1 300); do
  [ "$(count_of "camera: state 2")" -gt "$states" ] && break
  sleep 0.1
done
click_until $play_x $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"
grab "two-decks-importing"

clip() { ls -t "$package/Media/"*.dv 2>/dev/null | head -n 1; }
frames() { local f; f=$(clip); [ -n "$f" ] && echo $(( $(stat -c %s "$f") / 144000 )) || echo 0; }
for _ in $(seq 1 600); do
  [ "$(frames)" -ge 50 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while importing"
  sleep 0.1
done
[ "$(frames)" -ge 50 ] || fail "the import from the second camcorder does not grow its clip"

# The third camcorder plugged in: its tape appears whole.
stops=$(count_of "camera: state 2")
mv "$fx/third.part" "$fx/third.dv"
log_has "camera: camera list changed (3 decks)" 300 || fail "the third camcorder was not found"
log_has "camera: menu .*\\[Simulated DV Camcorder 3\\]" 300 || fail "the camera menu was not made again"
at_plug=$(frames)
# The clip grows on by 4 s of tape.
for _ in $(seq 1 600); do
  [ "$(frames)" -ge $((at_plug + 100)) ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while importing"
  sleep 0.1
done
grab "two-decks-after-third"
[ "$(frames)" -ge $((at_plug + 100)) ] \
  || fail "the import ended when the camera menu was made again (clip $at_plug frames then, $(frames) now)"
grep -q "camera: capture stopped" "$session/log" && fail "the capture was stopped"
[ "$(count_of "camera: state 2")" = "$stops" ] || fail "the second camcorder's tape was stopped"

click_until $middle $import_y "camera: capture stopped"
click_until $stop_x $transport_y "camera: state 2"
python3 - "$fx/second.dv" "$(clip)" <<'PY' || fail "the clip is not the second tape's frames"
import sys
size = 144000
tape = open(sys.argv[1], "rb").read()
frames = {tape[i:i + size]: i // size for i in range(0, len(tape), size)}
data = open(sys.argv[2], "rb").read()
numbers = [frames.get(data[i:i + size]) for i in range(0, len(data), size)]
if None in numbers:
    sys.exit("frame %d is not on the second tape" % numbers.index(None))
if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
    sys.exit("the clip skips or repeats tape frames")
print("the clip: second tape frames %d to %d" % (numbers[0], numbers[-1]))
PY
until_logged "camera: left" click_at $switch_x $switch_y
# Saved with the key, pressed again while the file does not list the clip.
for attempt in $(seq 1 100); do
  [ $((attempt % 15)) = 1 ] && xdotool key --window "$main" ctrl+s
  shelf=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
print(len([c for c in p.get("videoClips", []) if c.get("track") == 0 and c.get("file", "").endswith(".dv")]))' \
    "$package/Two.TorvelProj" 2>/dev/null)
  [ "${shelf:-0}" -ge 1 ] && break
  sleep 0.2
done
[ "${shelf:-0}" -ge 1 ] || fail "the saved project holds no captured clip on the shelf"
quit_program
echo "camera two decks: passed"
