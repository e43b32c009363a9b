#!/usr/bin/env bash
# The master volume slider under the monitor while a song of the music
# library previews in the audio pane, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): the program plays into a sound server
# of the test's own, whose output is recorded. The song is heard at full
# level; once the slider is drawn down to its left end the song goes on
# playing, silent.
#   song-preview-volume.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=song-preview-volume
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" MasterVolumeLevel 256
own_sound_server torvel_out
mkdir -p "$session/Music"
ffmpeg -v error -f lavfi -i "aevalsrc='0.4*sin(2*PI*1000*t)':d=30:s=48000" -ac 2 \
  -metadata title="Steady Tone" -metadata artist="Test Bench" "$session/Music/tone.wav" ||
  fail "ffmpeg could not make the song"
dv_clip_package Tone "$fixture"

start "$package"
await_name '^Tone — DV PAL$' 600
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
show_audio_pane "the music library holds 1 songs in" || fail "the audio pane did not read the music library"
sleep 1

# Places from the window's top left: the song list's first row, the Play
# button under the list, and the master volume slider (its knob at the
# right end at full volume) right of the play controls.
row_x=$((X + 675 + 68))
row_y=$((Y + 119))
play_x=$((X + 675 + 130))
play_y=$((Y + 438))
slider_left=$((X + 544))
slider_right=$((X + 645))
slider_y=$((Y + 512))

# Records the server's output for $2 seconds into "$session/$1.wav" and
# prints the loudest tenth of a second's amplitude of the song's 1000 Hz
# tone in it (0 to 1).
record_level() {
  parecord --device=torvel_out.monitor --file-format=wav --rate=48000 --channels=1 "$session/$1.wav" &
  local recorder=$!
  sleep "$2"
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  tone_level "$session/$1.wav"
}
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }

# The row chosen, then Play (pressed again while nothing previews).
xdotool mousemove --sync "$row_x" "$row_y" click 1
sleep 0.5
until_logged 'previewing the song "Steady Tone"' xdotool mousemove --sync "$play_x" "$play_y" click 1
sleep 1
loud=$(record_level full 1.5)
grab song-preview-volume-playing
above "$loud" 0.1 || fail "the song's preview was not heard at full volume (level $loud)"

# The slider's knob (at its right end) drawn past the left end.
xdotool mousemove --sync "$slider_right" "$slider_y" mousedown 1
for step in $(seq 1 10); do
  xdotool mousemove --sync $((slider_right - (slider_right - slider_left + 20) * step / 10)) "$slider_y"
  sleep 0.05
done
xdotool mouseup 1
sleep 1.5
grab song-preview-volume-down
quiet=$(record_level down 1.5)
grep -q 'previewing the song "Steady Tone"' "$session/log" || fail "the preview ended"
above 0.02 "$quiet" || fail "the song's preview stayed at level $quiet after the master volume went down (before: $loud)"
echo "song-preview-volume: levels $loud, then $quiet"
echo "song-preview-volume: ok"
