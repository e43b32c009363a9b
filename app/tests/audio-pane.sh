#!/usr/bin/env bash
# The audio pane on the display it is given (cmake/run-on-xvfb.sh: 1280 x
# 800): with three sound effects made by ffmpeg in the user's
# data folder ("$XDG_DATA_HOME/Torvel/Sound Effects/Nature") and a project whose movie has
# a DV clip, the audio pane's button shows the pane with the sound-effects
# list (no music library is set up, so the sound effects are chosen); a
# sound effect is dragged from the list onto the timeline's music row, and
# the saved project (read with plistutil) holds it as an audio clip of the
# music track named after the sound effect, whose file is that sound.
#   audio-pane.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=audio-pane
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
effects="$session/data/Torvel/Sound Effects/Nature"
mkdir -p "$effects"
for sound in Birds:660 Rain:440 Wind:220; do
  ffmpeg -v error -f lavfi -i "sine=frequency=${sound#*:}:sample_rate=44100:duration=2" -c:a pcm_s16be \
    "$effects/${sound%%:*}.aiff" || fail "ffmpeg could not make the sound ${sound%%:*}"
done
package="$session/Sound.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Sound.TorvelProj" 0

# The audio clips of the saved project: name, track and file, one a line.
saved_audio() {
  plistutil -i "$package/Sound.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("audioClips", []):
    print(clip.get("name"), clip.get("track"), clip.get("file"))'
}

start "$package"
await_name '^Sound — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
# The timeline half of the toggle, then the audio pane's button (the pane
# buttons' row is at y 210 from the window's bottom, from x 675).
xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
# The pane lists the sound effects the first time it shows (two minutes at
# most on a loaded machine, the pane button pressed again every 10 s).
for _ in $(seq 1 12); do
  xdotool mousemove --sync $((X + 675 + 119)) $((Y + HEIGHT - 210)) click 1
  for _ in $(seq 1 40); do
    grep -q "the audio pane lists 4 sound effect records" "$session/log" && break 2
    sleep 0.25
  done
done
grep -q "the audio pane lists 4 sound effect records" "$session/log" || fail "the audio pane did not list the sound effects"
# The pane's list: Nature's group row, then Birds, Rain and Wind, 16
# points apart; Rain's row 105 points under the window's top (its menu bar
# included). The music row: 50 points above the window's bottom.
grab audio-pane-shown
row_x=$((X + 675 + 8 + 60))
rain_y=$((Y + 105))
target_x=$((X + 300))
target_y=$((Y + HEIGHT - 50))
dropped=
for attempt in 1 2 3; do
  xdotool mousemove --sync "$row_x" "$rain_y" click 1
  sleep 0.3
  xdotool mousemove --sync "$row_x" "$rain_y" mousedown 1
  for step in $(seq 1 16); do
    xdotool mousemove --sync $((row_x + (target_x - row_x) * step / 16)) $((rain_y + (target_y - rain_y) * step / 16))
    sleep 0.05
  done
  xdotool mouseup 1
  # The import ends with the clip's cell; the save writes it.
  for _ in $(seq 1 20); do
    xdotool key --window "$main" ctrl+s
    sleep 0.5
    saved_audio | grep -q '^Rain ' && { dropped=1; break 2; }
  done
done
grab audio-pane-dropped
[ -n "$dropped" ] || fail "no sound effect reached the timeline (saved audio clips: $(saved_audio | tr '\n' ';'))"
read -r name track file <<<"$(saved_audio | grep '^Rain ')"
[ "$track" = 1 ] || fail "the sound effect is on track $track, not the music track"
case $file in
  Rain*.aiff) ;;
  *) fail "the clip's file is '$file', not the sound effect's" ;;
esac
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "audio-pane: ok"
