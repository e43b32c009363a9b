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
dv_clip_package Sound "$fixture"

start "$package"
await_name '^Sound — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
show_audio_pane "the audio pane lists 4 sound effect records" || fail "the audio pane did not list the sound effects"
# The pane's list: Nature's group row, then Birds, Rain and Wind, 16
# points apart; Rain's row 105 points under the window's top (its menu bar
# included). The music row: 50 points above the window's bottom.
grab audio-pane-shown
row_x=$((X + 675 + 8 + 60))
rain_y=$((Y + 105))
rain_saved() { saved_audio | grep -q '^Rain '; }
dropped=
drop_on_music_row "$row_x" "$rain_y" rain_saved && dropped=1
grab audio-pane-dropped
[ -n "$dropped" ] || fail "no sound effect reached the timeline (saved audio clips: $(saved_audio | tr '\n' ';'))"
IFS='|' read -r name track file <<<"$(saved_audio | grep '^Rain ' | tr -d ' ')"
[ "$track" = 1 ] || fail "the sound effect is on track $track, not the music track"
case $file in
  Rain*.aiff) ;;
  *) fail "the clip's file is '$file', not the sound effect's" ;;
esac
quit_program
echo "audio-pane: ok"
