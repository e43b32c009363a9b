#!/usr/bin/env bash
# The voice and music tracks on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a project whose movie has a DV clip, a
# WAV file made by ffmpeg on the voice track and an AIFF file on the music
# track is opened through File > Open; the timeline toggle shows the
# timeline with both audio rows and their clips; a drag of the music clip
# moves it along its row (checked in the saved project file through
# plistutil); the up and down arrows make the selected song's waveform
# taller and back; Play changes the monitor's pixels; Quit ends the program
# cleanly.
#   audio-tracks.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=audio-tracks
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ShowWaveforms true

package="$session/Sound.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
# A voice: a tone that swells and falls; a song: a beating chord, louder.
ffmpeg -v error -f lavfi -i "aevalsrc='(0.2+0.7*abs(sin(t*1.5)))*sin(2*PI*330*t)':d=6:s=48000" \
  -ac 1 -c:a pcm_s16le "$package/Media/Voice.wav" || fail "ffmpeg could not make the voice"
ffmpeg -v error -f lavfi -i "aevalsrc='0.4*sin(2*PI*220*t)*abs(sin(PI*t))+0.3*sin(2*PI*277*t)':d=8:s=48000" \
  -ac 2 -c:a pcm_s16be "$package/Media/Song.aiff" || fail "ffmpeg could not make the song"
movie_clip_project "$fixture" "$package/Sound.TorvelProj" 0
audio_clips_into_project "$package/Sound.TorvelProj" "Voice|Voice.wav|2|25|150|6" "Song|Song.aiff|1|50|200|8"

start
# Purple pixels (the audio clips' backings and waveforms) in a band of rows.
purple_in_rows() {
  python3 - "$session/$1.rgb" "$2" "$3" "$4" "$5" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
count = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
        if b > g + 40 and r > g + 10:
            count += 1
print(count)
PY
}
saved_start() {
  plistutil -i "$package/Sound.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["audioClips"]:
    if clip["name"] == sys.argv[1]:
        print(clip["startFrame"], clip["track"])' "$1"
}

await_name '^Torvel$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+o
await_name 'Open a Project'
xdotool windowactivate --sync "$found" 2>/dev/null
sleep 0.5
xdotool key --window "$found" ctrl+a
xdotool type --window "$found" --delay 10 "$package/Sound.TorvelProj"
xdotool key --window "$found" Return
await_name '^Sound — DV PAL$'
main=$found
eval "$(xdotool getwindowgeometry --shell "$main")"
grab audio-tracks-open

# The timeline half of the toggle (64 x 22 at 10, 160 from the window's
# bottom left).
xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
sleep 1.5
grab audio-tracks-timeline
# The rows under the video row: the voice row and the music row.
voice=$(purple_in_rows audio-tracks-timeline "$X" $((Y + HEIGHT - 150)) $((X + WIDTH)) $((Y + HEIGHT - 20)))
[ "$voice" -gt 500 ] || fail "no audio clips drawn under the video row ($voice purple pixels)"

# Where the clips are: the purple bands of the two rows on the screenshot,
# the voice row's above the music row's.
read -r voice_y music_y song_x <<<"$(python3 - "$session/audio-tracks-timeline.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def purple(x, y):
    r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
    return b > g + 40 and r > g + 10
rows = []
for y in range(Y + H - 150, Y + H - 20):
    xs = [x for x in range(X, X + W) if purple(x, y)]
    if len(xs) > 20:
        rows.append((y, xs[0]))
# Two bands, told apart by where their clips start: the voice row's above,
# the music row's below (the song starts later than the voice).
bands = []
for y, x in rows:
    if bands and y - bands[-1][-1][0] <= 2 and abs(x - bands[-1][-1][1]) <= 3:
        bands[-1].append((y, x))
    else:
        bands.append([(y, x)])
bands = [b for b in bands if len(b) > 10]
if len(bands) < 2:
    print("0 0 0")
else:
    # A clip's volume line may cut its band in two: the voice row is the
    # top band, the music row the bottom one.
    v, m = bands[0], bands[-1]
    print(v[len(v) // 2][0], m[len(m) // 2][0], min(x for _, x in m))
PY
)"
[ "$music_y" -gt 0 ] || fail "the voice and music rows do not both show a clip"

# Drag the song 120 points to the right along the music row.
xdotool mousemove --sync $((song_x + 40)) "$music_y" mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove --sync $((song_x + 40 + step * 10)) "$music_y"
  sleep 0.05
done
xdotool mouseup 1
sleep 1
grab audio-tracks-dragged
xdotool key --window "$main" ctrl+s
sleep 2
read -r start track <<<"$(saved_start Song)"
[ "${track:-0}" = 1 ] || fail "the song left the music track (track ${track:-none})"
[ "${start:-50}" -gt 50 ] || fail "the song did not move (start frame ${start:-none})"

# The up and down arrows zoom the selected song's waveform in height: the
# music row's pixels change with each raise and come back as they were
# after as many lowerings. The waveform is first let settle (two grabs a
# second apart the same).
row_pixels() {
  python3 - "$session/$1.rgb" "$song_x" "$music_y" "$X" "$WIDTH" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
x0, y, X, W = (int(v) for v in sys.argv[2:6])
rows = b"".join(data[(r * 1280 + x0) * 3:(r * 1280 + X + W) * 3] for r in range(y - 14, y + 15))
print(hashlib.sha1(rows).hexdigest())
PY
}
# The song is selected by a click on it (its new place).
xdotool mousemove --sync $((song_x + 160 + 20)) "$music_y" click 1
xdotool mousemove 0 0
settled=
for _ in $(seq 1 60); do
  grab audio-tracks-zoom-before
  sleep 1
  grab audio-tracks-zoom-again
  [ "$(row_pixels audio-tracks-zoom-before)" = "$(row_pixels audio-tracks-zoom-again)" ] && { settled=yes; break; }
done
[ -n "$settled" ] || fail "the music row never stopped changing"
flat=$(row_pixels audio-tracks-zoom-before)
raised=
for _ in 1 2 3; do
  # A press the loaded machine lost is made again: the row shows it.
  xdotool key --window "$main" Up Up Up Up Up Up
  grab audio-tracks-zoom-raised
  [ "$(row_pixels audio-tracks-zoom-raised)" != "$flat" ] && { raised=yes; break; }
done
[ -n "$raised" ] || fail "the up arrow left the selected waveform as it was"
back=
for _ in $(seq 1 20); do
  xdotool key --window "$main" Down
  grab audio-tracks-zoom-lowered
  [ "$(row_pixels audio-tracks-zoom-lowered)" = "$flat" ] && { back=yes; break; }
done
[ -n "$back" ] || fail "the down arrow did not bring the waveform back to its height"
# Lower than level 0 the waveform shrinks; the limit of two levels holds.
xdotool key --window "$main" Down Down Down Down
grab audio-tracks-zoom-lowest
[ "$(row_pixels audio-tracks-zoom-lowest)" != "$flat" ] || fail "the down arrow did not shrink the waveform"
xdotool key --window "$main" Up Up
grab audio-tracks-zoom-level-0
[ "$(row_pixels audio-tracks-zoom-level-0)" = "$flat" ] || fail "two raises from the lowest level are not level 0"

# Play: the monitor's picture changes.
grab audio-tracks-before-play
xdotool key --window "$main" space
sleep 1.5
grab audio-tracks-playing
xdotool key --window "$main" space
cmp -s "$session/audio-tracks-before-play.rgb" "$session/audio-tracks-playing.rgb" &&
  fail "the monitor's pixels did not change while playing"
# Quit: the program closes the project and ends cleanly.
quit_program
echo "audio-tracks: ok"
