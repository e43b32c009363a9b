#!/usr/bin/env bash
# The monitor's mute buttons in the running program on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800), playing into a sound server of
# the test's own: a project whose DV clip sounds a 440 Hz tone and whose
# music track holds a 1000 Hz song plays both (recorded from the server's
# output); a click on the music track's button leaves the song out of the
# playback while the clip's tone goes on, and one on the clips' own button
# silences the tone as well. Each click is an undo step of its own (the
# saved project's mute lists through plistutil), undone one at a time with
# the key, the buttons following. Screenshots are kept.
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

package="$session/Mute.TorvelProject"
project="$package/Mute.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
ffmpeg -v error -f lavfi -i "aevalsrc='0.4*sin(2*PI*1000*t)':d=8:s=48000" -ac 2 -c:a pcm_s16be \
  "$package/Media/Song.aiff" || fail "ffmpeg could not make the song"
movie_clip_project "$fixture" "$project" 0
audio_clips_into_project "$project" "Song|Song.aiff|1|0|200|8"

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
# Plays three seconds from the movie's start (Home, then Space twice) while
# the server's output is recorded into "$session/$1.wav"; prints the
# loudness of the 440 Hz and the 1000 Hz tone in it (the loudest tenth of a
# second's amplitude of each, 0 to 1).
play_and_measure() {
  xdotool key --window "$main" Home
  sleep 0.5
  parecord --device=torvel_out.monitor --file-format=wav --rate=48000 --channels=1 "$session/$1.wav" &
  local recorder=$!
  sleep 0.5
  xdotool key --window "$main" space
  sleep 3
  grab "monitor-mute-$1"
  xdotool key --window "$main" space
  sleep 0.5
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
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

grab monitor-mute-open
# Nothing muted: the clip's tone and the song both play.
read -r tone song <<<"$(play_and_measure both)"
echo "unmuted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "the clip's own sound did not play (440 Hz at $tone)"
levels_ok "$song" 0.05 - || fail "the music track did not play (1000 Hz at $song)"
[ "$(saved_mutes)" = "video [] audio []" ] || fail "a new project saves mutes: $(saved_mutes)"

# The music track's button: the song is left out, the clip's tone plays on.
# A click the loaded machine lost leaves the saved mutes as they were.
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync "$music_x" "$button_y" click 1
  xdotool mousemove 0 0
  mutes=$(saved_mutes)
  [ "$mutes" = "video [] audio [2]" ] && break
done
[ "$mutes" = "video [] audio [2]" ] || fail "the music button saved the mutes $mutes"
grab monitor-mute-music-off
read -r tone song <<<"$(play_and_measure music-muted)"
echo "music muted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "muting the music silenced the clip's own sound (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "the muted music track still played (1000 Hz at $song)"

# The clips' own sound as well: nothing plays.
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync "$video_x" "$button_y" click 1
  xdotool mousemove 0 0
  mutes=$(saved_mutes)
  [ "$mutes" = "video [1] audio [2]" ] && break
done
[ "$mutes" = "video [1] audio [2]" ] || fail "the clips' sound button saved the mutes $mutes"
grab monitor-mute-both-off
read -r tone song <<<"$(play_and_measure both-muted)"
echo "both muted: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" - 0.01 || fail "the muted clips' own sound still played (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "the muted music track still played (1000 Hz at $song)"

# Undo takes the clicks back one at a time, the last first; the buttons
# follow the project, and so does the playback.
for _ in 1 2 3 4 5; do
  xdotool key --window "$main" ctrl+z
  mutes=$(saved_mutes)
  [ "$mutes" = "video [] audio [2]" ] && break
done
[ "$mutes" = "video [] audio [2]" ] || fail "the first undo left the mutes $mutes"
grab monitor-mute-undone-once
read -r tone song <<<"$(play_and_measure undone-once)"
echo "one undo: 440 Hz $tone, 1000 Hz $song"
levels_ok "$tone" 0.01 - || fail "after one undo the clip's own sound stayed muted (440 Hz at $tone)"
levels_ok "$song" - 0.01 || fail "one undo brought the music back as well (1000 Hz at $song)"
for _ in 1 2 3 4 5; do
  xdotool key --window "$main" ctrl+z
  mutes=$(saved_mutes)
  [ "$mutes" = "video [] audio []" ] && break
done
[ "$mutes" = "video [] audio []" ] || fail "the second undo left the mutes $mutes"
grab monitor-mute-undone-twice

# The buttons as the screenshots show them: each is a check box whose
# mark is drawn while its track is heard. The music button's square
# differs between the muted and the heard state.
box() {
  python3 - "$session/$1.rgb" "$2" "$button_y" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
rows = b"".join(data[(r * 1280 + x - 8) * 3:(r * 1280 + x + 8) * 3] for r in range(y - 8, y + 8))
print(hashlib.sha1(rows).hexdigest())
PY
}
[ "$(box monitor-mute-open "$music_x")" != "$(box monitor-mute-music-off "$music_x")" ] ||
  fail "the music button looks the same heard and muted"
[ "$(box monitor-mute-open "$music_x")" = "$(box monitor-mute-undone-twice "$music_x")" ] ||
  fail "after two undos the music button does not look heard again"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
grep -q "uncaught exception" "$session/log" && fail "muting raised"
quit_program
echo "monitor-mute: ok"
