#!/usr/bin/env bash
# The music library in the audio pane on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): four songs made by ffmpeg in the
# user's music folder ("$HOME/Music": tagged AAC, a mono WAVE, a 44.1 kHz
# MP3, a damaged MP3 that is left out) and a playlist file. The audio pane
# lists the library's three songs; typing in the search field filters them
# and shows its clear button, which later brings the whole list back;
# a header click sorts them; Import brings the selected song onto the music
# track named after its title, and a song dragged onto the music row lands
# there too: the saved project (read with plistutil) holds both as audio
# clips of the music track.
#   music-library.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=music-library
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
music="$session/Music"
mkdir -p "$music/Albums"
song() { # file, frequency, ffmpeg options...
  local file=$1 frequency=$2
  shift 2
  ffmpeg -v error -f lavfi -i "sine=frequency=$frequency:sample_rate=48000:duration=3" "$@" "$file" ||
    fail "ffmpeg could not make $file"
}
song "$music/Albums/blue.m4a" 440 -metadata title="Blue Train" -metadata artist="The Walkers" -c:a aac
song "$music/Albums/mono.wav" 330 -ac 1 -metadata title="Mono Song" -metadata artist="Solo"
song "$music/rain.mp3" 550 -ar 44100 -c:a libmp3lame -metadata title="Rain Dance" -metadata artist="Cloud Band"
head -c 5000 /dev/urandom >"$music/damaged.mp3"
printf '#EXTM3U\nrain.mp3\nAlbums/mono.wav\n' >"$music/Road Trip.m3u"

dv_clip_package Music "$fixture"

start "$package"
await_name '^Music — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
show_audio_pane "the music library holds 3 songs in 2 playlists" || fail "the audio pane did not read the music library"
await_log "the audio pane lists" 40 || fail "the audio pane did not list the sound effects"
sleep 1
grab music-library-shown

# Places in the pane (from the window's top left, its menu bar included):
# the search field, the song list's header and its rows, 16 points apart,
# and the Import button.
pane_x=$((X + 675 + 8))
search_y=$((Y + 77))
header_y=$((Y + 102))
row_y() { echo $((Y + 119 + 16 * $1)); }
import_x=$((X + 952))
import_y=$((Y + 438))

# A click on the "time" header sorts by length, the longest last.
for _ in 1 2 3; do
  xdotool mousemove --sync $((pane_x + 270)) "$header_y" click 1
  await_log "the song list is sorted by time" 20 && break
done
await_log "the song list is sorted by time" 4 || fail "the header click did not sort the song list"

# Typing in the search field filters the list down to the one dance, by
# title in any letter case.
for _ in 1 2 3; do
  xdotool mousemove --sync $((pane_x + 100)) "$search_y" click 1
  sleep 0.3
  xdotool type --delay 80 "dANCE"
  await_log "the song list shows 1 of 3 songs" 20 && break
  xdotool key --repeat 12 --delay 30 BackSpace
done
await_log "the song list shows 1 of 3 songs" 4 || fail "the search field did not filter the songs"
sleep 0.5
grab music-library-searched
# The field holds text: its clear button (a grey disc) shows at its right
# end, on the field's row.
clear_button() {
  python3 - "$session/$1.rgb" "$pane_x" "$search_y" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
left, y0 = int(sys.argv[2]), int(sys.argv[3])
# Columns holding at least 4 pixels of the disc's grey; the button is the
# rightmost run of them at least 6 wide (the field's rounded rim has only
# a few such pixels in a column).
columns = [x for x in range(left, min(left + 600, 1280))
           if sum(all(abs(data[(y * 1280 + x) * 3 + c] - v) < 14 for c, v in enumerate((150, 150, 156)))
                  for y in range(y0 - 8, y0 + 9)) >= 4]
runs = []
for x in columns:
    if runs and x == runs[-1][1] + 1:
        runs[-1][1] = x
    else:
        runs.append([x, x])
runs = [r for r in runs if r[1] - r[0] >= 5]
print((runs[-1][0] + runs[-1][1]) // 2 if runs else 0)
PY
}
clear_x=$(clear_button music-library-searched)
[ "$clear_x" -gt "$pane_x" ] || fail "the search field shows no clear button while it holds text"

# Rain Dance, the one row left, dragged onto the music row.
row=$(row_y 0)
rain_saved() { saved_audio | grep -q '| 1 | rain'; }
dropped=
drop_on_music_row $((pane_x + 60)) "$row" rain_saved && dropped=1
grab music-library-dropped
[ -n "$dropped" ] || fail "no song reached the music track (saved audio clips: $(saved_audio | tr '\n' ';'))"

# Back to the whole list: the audio pane again, the field emptied with its
# clear button, which then goes; the first row is selected and imported at
# the play head under its title.
whole_lists() { grep -c -- "the song list shows 3 of 3 songs" "$session/log"; }
lists_before=$(whole_lists)
for _ in $(seq 1 5); do
  xdotool mousemove --sync $((X + 675 + 119)) $((Y + HEIGHT - 210)) click 1
  sleep 0.5
  xdotool mousemove --sync "$clear_x" "$search_y" click 1
  for _ in $(seq 1 40); do
    [ "$(whole_lists)" -gt "$lists_before" ] && break 2
    sleep 0.25
  done
done
[ "$(whole_lists)" -gt "$lists_before" ] || fail "the clear button did not bring back the whole list"
grab music-library-cleared
[ "$(clear_button music-library-cleared)" = 0 ] || fail "the clear button still shows with the field empty"
imported=
for attempt in 1 2 3; do
  xdotool mousemove --sync $((pane_x + 60)) "$(row_y 0)" click 1
  sleep 0.3
  xdotool mousemove --sync "$import_x" "$import_y" click 1
  await_log 'importing the song' 20 || continue
  for _ in $(seq 1 20); do
    xdotool key --window "$main" ctrl+s
    sleep 0.5
    [ "$(saved_audio | grep -c '| 1 |')" -ge 2 ] && { imported=1; break 2; }
  done
done
grab music-library-imported
[ -n "$imported" ] || fail "Import brought no song onto the music track (saved audio clips: $(saved_audio | tr '\n' ';'))"
title=$(sed -n 's/.*importing the song "\(.*\)".*/\1/p' "$session/log" | tail -1)
saved_audio | grep -q "^$title | 1 |" || fail "the imported clip is not named '$title' ($(saved_audio | tr '\n' ';'))"
quit_program
echo "music-library: ok"
