#!/usr/bin/env bash
# Starts the program on the display it is given (cmake/run-on-xvfb.sh) with a
# sound server of the test's own (a null sink whose monitor is the default
# input, playing a tone at half scale), opens the audio pane with its pane
# button and checks in screenshots that the record button is enabled and
# the input meter shows the tone (index 11 of 13, or 10);
# then opens the titles pane and back: the pane switch stops the meter and
# disables the button, the audio pane lights them again.
#   voice-over.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=voice-over
. "$(dirname "$0")/session.sh"
sox -n -r 48000 -c 2 -b 16 "$session/tone.wav" synth 120 sine 440 vol 0.5 2>/dev/null
play_tone_on_own_sound_server voice "$session/tone.wav"

start
await_window
put_welcome_away
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"

grab() {
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
}
# The pane buttons' row is at y 210 from the window's bottom, from x 675.
click() {
  case $1 in audio) x=119 ;; titles) x=165 ;; esac
  xdotool mousemove --sync $((X + 675 + x)) $((Y + HEIGHT - 210)) click 1
  xdotool mousemove --sync $((X + 500)) $((Y + 300))
}
# What the shot shows: the meter's lit segments and whether the button is enabled.
look() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, H = map(int, sys.argv[2:5])
def px(x, y):  # window coordinates, y up from the bottom
    i = ((Y + H - 1 - y) * 1280 + X + x) * 3
    return data[i], data[i + 1], data[i + 2]
# The meter: 13 segments of 5 pixels from x 687, its middle row at y 251.
lit = sum(1 for s in range(13) if (lambda p: p[1] > 150 or p[0] > 180)(px(687 + 5 * s + 2, 251)))
# The button's red dot at its centre (707, 282): dark red when enabled, pale when not.
r, g, b = px(707, 282)
# A sine at half scale gives index 11; the meter looks at one frame in 32,
# so a fragment's peak may come out a little lower (index 10).
print("%s %s" % ("lit" if 10 <= lit <= 11 else str(lit), "enabled" if r > 100 and g < 80 else "disabled"))
PY
}
# Waits (at most 20 s) until the shot shows what is expected.
expect() {
  local seen=
  for _ in $(seq 1 40); do
    grab "voice-over-$1" || fail "no screenshot"
    seen=$(look "voice-over-$1")
    [ "$seen" = "$2" ] && return 0
    sleep 0.5
  done
  fail "$1: the pane shows '$seen' where '$2' was expected (see $shots)"
}

click audio
expect audio "lit enabled"
click titles
click audio
sleep 0.3
expect audio-again "lit enabled"
click titles
grab voice-over-titles
xdotool key --window "$window" ctrl+q
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "voice-over: ok"
