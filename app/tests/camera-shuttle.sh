#!/usr/bin/env bash
# The held transport buttons in camera mode on the display it is given
# (1280 x 800), with a simulated DV camcorder playing a DV-PAL tape of four
# minutes made by ffmpeg. Play runs the tape; fast forward held down with
# the mouse while it plays shuttles: the deck goes faster at once and again
# every 2 s while the button stays down, and back to normal play when it is
# let go. The deck's own report of the frame under its head, once a second
# of its clock, gives the speeds in frames per second of that clock (a
# loaded machine runs the simulated deck's clock slower than the wall's).
# Rewind held does the same backwards. Screenshots go to the folder given.
#   camera-shuttle.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=camera-shuttle
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
# Four minutes of tape: a recording of 20 s, twelve times over.
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/part.dv" || fail "ffmpeg: the tape"
for _ in $(seq 1 12); do cat "$fx/part.dv"; done >"$fx/tape.dv"
last_frame=$(( $(stat -c %s "$fx/tape.dv") / 144000 - 1 ))
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Shuttle.TorvelProject"
empty_project "$package" DV-PAL

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_SIMULATED_DECK=1
start_camera_window '^Shuttle — DV PAL$'

# The deck's last report: "frame command operand".
deck() { grep '^simulated deck: ' "$session/log" | tail -n 1 | sed 's/^simulated deck: frame \([0-9]*\), command \(..\) \(..\)$/\1 \2 \3/'; }
deck_frame() { set -- $(deck); echo "${1:-0}"; }
# Waits for the deck's next report, then gives "seconds frame": the count
# of its reports so far (seconds of its clock) and the frame in the last.
sample() {
  local before
  before=$(count_of '^simulated deck: ')
  for _ in $(seq 1 100); do
    [ "$(count_of '^simulated deck: ')" -gt "$before" ] && break
    sleep 0.05
  done
  # One reading of the log for both, which the deck writes meanwhile.
  grep '^simulated deck: ' "$session/log" | awk 'END { sub(",", "", $4); print NR, $4 }'
}
# Frames the tape moved per second of the deck's clock between two samples.
rate() { python3 -c "import sys; t0, f0, t1, f1 = map(float, sys.argv[1:]); print((f1 - f0) / (t1 - t0))" "$@"; }

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
transport_y=208
play_x=$middle fast_forward_x=$((middle + 96)) rewind_x=$((middle - 96)) stop_x=$((middle - 48))

click_until $switch_x $switch_y "camera: state 2"
click_until $play_x $transport_y "camera: state 3"
# Normal play: the tape's 25 frames a second.
sample >/dev/null
start_sample=$(sample)
sleep 3
end_sample=$(sample)
normal=$(rate $start_sample $end_sample)
echo "normal play: $normal frames a second"
python3 -c "import sys; sys.exit(0 if 20 <= float(sys.argv[1]) <= 30 else 1)" "$normal" || fail "the tape does not play at its speed ($normal frames a second)"

# Holds the button at x $1 down for about 5 s of steps: lets it go once the
# log shows three steps $2 (at once, 2 s and 4 s later); a press a loaded
# machine loses is made again. Sets held_rate, the tape's rate over the hold
# from its first step on (a busy machine may take a while to begin it, the
# tape still playing forward meanwhile).
hold() {
  local x=$1 line=$2 before t0 f0 held= begun i
  before=$(count_of "$line")
  for _ in $(seq 1 3); do
    begun=
    xdotool mousemove --sync $((X + x)) $((Y + HEIGHT - transport_y)) mousedown 1
    for i in $(seq 1 150); do
      if [ -z "$begun" ] && [ "$(count_of "$line")" -gt "$before" ]; then
        set -- $(sample)
        t0=$1 f0=$2 begun=1
      fi
      [ "$(count_of "$line")" -ge $((before + 3)) ] && { held=1; break; }
      # No step within 5 s: the press was lost.
      [ "$(count_of "$line")" = "$before" ] && [ "$i" -ge 50 ] && break
      sleep 0.1
    done
    set -- $(sample)
    grab "shuttle-held-$x"
    xdotool mouseup 1
    xdotool mousemove --sync $((X + 500)) $((Y + 100))
    if [ -n "$held" ]; then
      held_rate=$(rate "$t0" "$f0" "$1" "$2")
      return 0
    fi
    sleep 2
    before=$(count_of "$line")
  done
  fail "holding the button at $x gave no three steps \"$line\""
}

# Fast forward held: faster at once and every 2 s, the deck's play speeds
# climbing; the tape moves at least twice as fast as in normal play.
let_go_before=$(count_of "camera: shuttle let go")
hold $fast_forward_x "camera: shuttle forward faster"
forward=$held_rate
echo "fast forward held: $forward frames a second"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 2 * float(sys.argv[2]) else 1)" "$forward" "$normal" ||
  fail "held fast forward moved the tape at $forward frames a second, normal play at $normal"
grep '^simulated deck: ' "$session/log" | grep -q 'command C3 3B' || fail "the deck never played at the second shuttle speed"
# Let go: the log says so, and the deck plays forward at its normal speed.
for _ in $(seq 1 100); do
  [ "$(count_of "camera: shuttle let go")" -gt "$let_go_before" ] && break
  sleep 0.1
done
[ "$(count_of "camera: shuttle let go")" -gt "$let_go_before" ] || fail "letting go of fast forward was not seen"
sample >/dev/null
set -- $(deck)
[ "$2 $3" = "C3 75" ] || fail "after fast forward the deck's command is $2 $3, not normal play"
[ "$1" -lt "$last_frame" ] || fail "the tape ran to its end"
start_sample=$(sample)
sleep 3
end_sample=$(sample)
after=$(rate $start_sample $end_sample)
echo "after letting go: $after frames a second"
python3 -c "import sys; a, n = map(float, sys.argv[1:]); sys.exit(0 if 0.8 * n <= a <= 1.25 * n else 1)" "$after" "$normal" ||
  fail "after letting go the tape moves at $after frames a second, normal play at $normal"
grab "shuttle-after-forward"

# Rewind held: the same backwards.
hold $rewind_x "camera: shuttle back faster"
back=$held_rate
echo "rewind held: $back frames a second"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= -float(sys.argv[2]) else 1)" "$back" "$normal" ||
  fail "held rewind moved the tape at $back frames a second, normal play at $normal"
sample >/dev/null
set -- $(deck)
[ "$2 $3" = "C3 75" ] || fail "after rewind the deck's command is $2 $3, not normal play"
[ "$1" -gt 0 ] || fail "the tape was rewound to its start"
grab "shuttle-after-rewind"

click_until $stop_x $transport_y "camera: state 2"
click_until $switch_x $switch_y "camera: left"
quit_program
echo "camera shuttle: passed"
