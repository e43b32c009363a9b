#!/usr/bin/env bash
# An audio disc in the audio pane, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800). The test runs itself again in a private
# mount namespace (skipped, saying so, where the machine allows none), where
# a tmpfs counts as a disc (TORVEL_DISC_FILE_SYSTEMS). With a project open
# and the audio pane shown, a disc "Road Trip" holding a contents database
# and two songs made by ffmpeg is moved into place: the pane lists it under
# its audio-disc heading, beside the music library's own playlist
# "Road Trip" (one song of three), and shows its songs with their lengths;
# a song dragged onto the music row lands in the saved project; Eject
# unmounts the disc and its playlist leaves the pane, while the library's
# playlist of the same name stays and shows its song when chosen.
#   audio-disc.sh <torvel> <screenshot folder> <fixture project file>
set -u
if [ -z "${TORVEL_IN_PRIVATE_MOUNTS:-}" ]; then
  if ! unshare -m true 2>/dev/null; then
    echo "audio-disc: skipped: no private mount namespace may be made here (unshare -m refused)"
    exit 0
  fi
  exec unshare -m --propagation private env TORVEL_IN_PRIVATE_MOUNTS=1 bash "$0" "$@"
fi
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=audio-disc
. "$(dirname "$0")/session.sh"
export TORVEL_DISC_FILE_SYSTEMS=tmpfs

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
staging="$session/staging"
disc="$session/Road Trip"
mkdir -p "$staging" "$disc"
mount -t tmpfs -o size=16m disc "$staging" ||
  { echo "audio-disc: skipped: tmpfs may not be mounted here"; exit 0; }
# What is left mounted goes before the session folder is removed.
trap 'umount "$staging" "$disc" 2>/dev/null; finish' EXIT
# The user's music library ("$HOME/Music"): three songs, and a playlist
# named like the disc holding one of them.
music="$session/Music"
mkdir -p "$music"
for song in Alpha:330 Beta:550 Gamma:770; do
  ffmpeg -v error -f lavfi -i "sine=frequency=${song#*:}:sample_rate=44100:duration=2" \
    -metadata title="${song%%:*}" -metadata artist="Library Band" "$music/${song%%:*}.wav" ||
    fail "ffmpeg could not make ${song%%:*}"
done
printf '#EXTM3U\nBeta.wav\n' >"$music/Road Trip.m3u"
dv_clip_package Disc "$fixture"

start "$package"
await_name '^Disc — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
show_audio_pane "the music library holds 3 songs in 2 playlists" || fail "the audio pane did not read the music library"
await_log "the audio pane lists" 40 || fail "the audio pane did not list the sound effects"

# The disc's files, then the disc moved to its place: one change of the
# mount table.
n=1
for song in Highway:440:3 Sunset:660:2; do
  IFS=: read -r name frequency seconds <<<"$song"
  ffmpeg -v error -f lavfi -i "sine=frequency=$frequency:sample_rate=44100:duration=$seconds" -c:a pcm_s16be \
    "$staging/$n $name.aiff" || fail "ffmpeg could not make $name"
  n=$((n + 1))
done
python3 - "$staging" <<'PY' || fail "the contents database was not written"
import plistlib, subprocess, sys
folder = sys.argv[1]
tracks = []
for number, name in ((1, "Highway"), (2, "Sunset")):
    seconds = float(subprocess.check_output(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                             "-of", "csv=p=0", "%s/%d %s.aiff" % (folder, number, name)]))
    tracks.append({"Numeric Path": str(number), "Name": name, "File Extension": "aiff",
                   "Artist": "The Drivers", "Total Time": int(round(seconds * 1000))})
plistlib.dump({"tracks": tracks}, open(folder + "/ContentsDB.xml", "wb"))
PY
mount --move "$staging" "$disc" || fail "the disc could not be moved into place"
await_log 'the audio disc "Road Trip" (mount-[0-9]*) lists 2 tracks' 120 || fail "the pane did not see the disc arrive"
# The disc's playlist is chosen once the project is open: its two songs.
await_log "the song list shows 2 of 2 songs" 120 || fail "the disc's songs were not shown"
sleep 1
grab audio-disc-listed
# The popup, opened: the library's "Road Trip" and the disc's, under the
# audio-disc heading (looked at in the screenshot), then closed unchanged.
popup_x=$((X + 675 + 60))
popup_y=$((Y + 47))
xdotool mousemove --sync "$popup_x" "$popup_y" click 1
sleep 1
grab audio-disc-popup
xdotool key Escape
sleep 0.5

pane_x=$((X + 675 + 8))
row_y() { echo $((Y + 119 + 16 * $1)); }
highway_saved() { saved_audio | grep -q '| 1 | 1 Highway'; }
dropped=
drop_on_music_row $((pane_x + 60)) "$(row_y 0)" highway_saved && dropped=1
grab audio-disc-dropped
[ -n "$dropped" ] || fail "no disc song reached the music track (saved audio clips: $(saved_audio | tr '\n' ';'))"

# Eject, at the right of the pane's popup: the disc leaves the mount table
# and the pane.
show_audio_pane "the audio pane lists" || fail "the audio pane did not show again"
sleep 1
grab audio-disc-before-eject
ejected=
for _ in 1 2 3; do
  xdotool mousemove --sync $((X + WIDTH - 48)) $((Y + 47)) click 1
  await_log 'the audio disc "Road Trip" (mount-[0-9]*) left' 60 && { ejected=1; break; }
done
[ -n "$ejected" ] || fail "Eject did not take the disc away"
grep -q " $disc " /proc/self/mountinfo && fail "the disc is still mounted after Eject"
sleep 1
grab audio-disc-ejected
# The library's playlist of the disc's name is still in the popup: chosen
# (the second item, under the library's title), it shows its one song.
mark=$(wc -l <"$session/log")
chose=
for _ in 1 2 3; do
  xdotool mousemove --sync "$popup_x" "$popup_y" click 1
  sleep 1
  xdotool key Home Down Return
  for _ in $(seq 1 40); do
    tail -n +$((mark + 1)) "$session/log" | grep -q "the song list shows 1 of 1 songs" && { chose=1; break; }
    sleep 0.25
  done
  [ -n "$chose" ] && break
  xdotool key Escape
done
sleep 0.5
grab audio-disc-library-kept
[ -n "$chose" ] || fail "the library's playlist \"Road Trip\" was not there to choose after Eject"
quit_program
echo "audio-disc: ok"
