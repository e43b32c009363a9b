#!/usr/bin/env bash
# The monitor's mute buttons in the running program on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800), playing into a sound server of
# the test's own: a project whose DV clip sounds a 440 Hz tone and whose
# music track holds a 1000 Hz song plays both (recorded from the server's
# output); a click on the music track's button leaves the song out of the
# playback while the clip's tone goes on, and one on the clips' own button
# silences the tone as well. Each click is an undo step of its own, undone
# one at a time with Edit > Undo, the buttons and the playback following;
# a redo is saved (the project's mute lists read through plistutil).
# Screenshots are kept.
#   monitor-mute.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=monitor-mute
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ShowWaveforms false
own_sound_server torvel_out
export TORVEL_TRACE_MENUS=1

package="$session/Mute.TorvelProject"
project="$package/Mute.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=40 -f lavfi -i sine=frequency=440:duration=40 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
ffmpeg -v error -f lavfi -i "aevalsrc='0.4*sin(2*PI*1000*t)':d=40:s=48000" -ac 2 -c:a pcm_s16be \
  "$package/Media/Song.aiff" || fail "ffmpeg could not make the song"
movie_clip_project "$fixture" "$project" 0
# The clip plays its whole 40 seconds, under the song's 40: every play
# below (three seconds or so each, on from where the last stopped) hears
# both.
python3 - "$project" <<'PY' || fail "the fixture's first clip has no out point of 75"
import sys
text = open(sys.argv[1]).read()
head, clip, rest = text.partition("<string>Clip 1</string>")
old = "<key>out</key>\n\t\t\t<integer>75</integer>"
if old not in rest:
    sys.exit(1)
open(sys.argv[1], "w").write(head + clip + rest.replace(old, "<key>out</key>\n\t\t\t<integer>1000</integer>", 1))
PY
audio_clips_into_project "$project" "Song|Song.aiff|1|0|1000|40"

start "$package"
await_name '^Mute — DV PAL$' 600
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
# The mute buttons (20 x 20, 10 points above the monitor area's bottom,
# which is 186 points above the window's bottom and 10 right of its left):
# the clips' own sound at 118, the voice track at 140, the music track at
# 162.
button_y=$((Y + HEIGHT - 186 - 10 - 10))
video_x=$((X + 10 + 118 + 10))
music_x=$((X + 10 + 162 + 10))

# The saved project's mutes: "video <list> audio <list>" (music is 2 in
# the audio list).
saved_mutes() {
  local before
  before=$(stat -c %.9Y "$project")
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 300); do
    [ "$(stat -c %.9Y "$project")" != "$before" ] && break
    sleep 0.1
  done
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
print("video", p.get("mutedVideoTracks", []), "audio", p.get("mutedAudioTracks", []))'
}
# Plays three seconds (Space twice) while the server's output is recorded
# into "$session/$1.wav"; prints the loudness of the 440 Hz and the 1000 Hz
# tone in it (the loudest tenth of a second's amplitude of each, 0 to 1).
# A play during which the program lost the server (a loaded machine can
# stall its stream; the program says so and goes on unheard) is made again.
play_and_measure() {
  local lost recorder
  for _ in 1 2 3; do
    lost=$(grep -c "sound device failed" "$session/log")
    parecord --device=torvel_out.monitor --file-format=wav --rate=48000 --channels=1 "$session/$1.wav" &
    recorder=$!
    sleep 0.5
    xdotool key --window "$main" space
    sleep 3
    grab "monitor-mute-$1"
    xdotool key --window "$main" space
    sleep 0.5
    kill -INT "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    [ "$(grep -c "sound device failed" "$session/log")" = "$lost" ] && break
    echo "$test_name: the program lost the sound server while playing; playing again" >&2
    sleep 1
  done
  python3 - "$session/$1.wav" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate, width = w.getframerate(), w.getsampwidth()
raw = w.readframes(w.getnframes())
samples = [v / 32768.0 for v in struct.unpack("<%dh" % (len(raw) // 2), raw)] if width == 2 else []
def level(freq):
    # Goertzel over tenths of a second: the amplitude of the tone there.
    n = rate // 10
    k = 2 * math.cos(2 * math.pi * freq / rate)
    best = 0.0
    for start in range(0, len(samples) - n, n):
        s1 = s2 = 0.0
        for x in samples[start:start + n]:
            s1, s2 = x + k * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - k * s1 * s2
        best = max(best, 2 * math.sqrt(max(power, 0.0)) / n)
    return best
print("%.4f %.4f" % (level(440), level(1000)))
PY
}
# Whether the first level is above $2 and the second below $3 ("-" for no
# bound).
levels_ok() {
  python3 -c 'import sys
a, lo, hi = float(sys.argv[1]), sys.argv[2], sys.argv[3]
sys.exit(0 if (lo == "-" or a > float(lo)) and (hi == "-" or a < float(hi)) else 1)' "$@"
}

# A button's square on a screenshot, as a digest: a check box whose mark
# is drawn while its track is heard.
box() {
  python3 - "$session/$1.rgb" "$2" "$button_y" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
rows = b"".join(data[(r * 1280 + x - 8) * 3:(r * 1280 + x + 8) * 3] for r in range(y - 8, y + 8))
print(hashlib.sha1(rows).hexdigest())
PY
}
# Clicks the button at x $1 until its square changes from the screenshot
# $2 (a click the loaded machine lost changes nothing); the new look is
# the screenshot $3.
click_button() {
  for _ in 1 2 3 4 5; do
    xdotool mousemove --sync "$1" "$button_y" click 1
    xdotool mousemove 0 0
    grab "$3"
    [ "$(box "$3" "$1")" != "$(box "$2" "$1")" ] && return 0
  done
  fail "the button at $1 did not change when clicked"
}
# Edit > Undo (tag 301) or Redo (305), walked to by the keyboard in the
# traced menu.
edit_item() {
  for _ in 1 2 3 4 5; do
    press_menu_item Edit 2 "$1" && return 0
    xdotool key Escape
    sleep 1
  done
  grep "^menu: Edit |" "$session/log" | tail -n 12 >&2
  fail "the Edit menu's item $1 was never on"
}

grab monitor-mute-open
# Nothing muted: the clip's tone and the song both play.
read -r tone song <<<"$(play_and_measure both)"
echo "unmuted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "the clip's own sound did not play (440 Hz at $tone)"
levels_ok "$song" 0.05 - || fail "the music track did not play (1000 Hz at $song)"

# The music track's button: the song is left out, the clip's tone plays on.
click_button "$music_x" monitor-mute-open monitor-mute-music-off
read -r tone song <<<"$(play_and_measure music-muted)"
echo "music muted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "muting the music silenced the clip's own sound (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "the muted music track still played (1000 Hz at $song)"

# The clips' own sound as well: nothing plays.
click_button "$video_x" monitor-mute-music-off monitor-mute-both-off
read -r tone song <<<"$(play_and_measure both-muted)"
echo "both muted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" - 0.01 || fail "the muted clips' own sound still played (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "the muted music track still played (1000 Hz at $song)"

# Each click is an undo step: Undo takes them back one at a time, the last
# first, the buttons and the playback following.
edit_item 301
grab monitor-mute-undone-once
[ "$(box monitor-mute-undone-once "$video_x")" = "$(box monitor-mute-open "$video_x")" ] ||
  fail "after one undo the clips' sound button does not look heard"
[ "$(box monitor-mute-undone-once "$music_x")" = "$(box monitor-mute-music-off "$music_x")" ] ||
  fail "one undo changed the music button as well"
read -r tone song <<<"$(play_and_measure undone-once)"
echo "one undo: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "after one undo the clip's own sound stayed muted (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "one undo brought the music back as well (1000 Hz at $song)"
edit_item 301
grab monitor-mute-undone-twice
[ "$(box monitor-mute-undone-twice "$music_x")" = "$(box monitor-mute-open "$music_x")" ] ||
  fail "after two undos the music button does not look heard"
# Redo mutes the music again; the saved project keeps that mute alone
# (music is 2 among the audio tracks).
edit_item 305
mutes=$(saved_mutes)
grab monitor-mute-redone
[ "$mutes" = "video [] audio [2]" ] || fail "after two undos and a redo the project saved the mutes $mutes"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
grep -q "uncaught exception" "$session/log" && fail "muting raised"
quit_program
echo "monitor-mute: ok"
