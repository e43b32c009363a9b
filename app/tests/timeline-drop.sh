#!/usr/bin/env bash
# Drops a movie file from another program's window onto the clip viewer of
# the running program on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800), with the project of ten clips, two transitions and one gap:
# the other program (torvel_drag_source) starts the window system's drag of
# a two-second DV-PAL file, the pointer carries it to the first slide and
# lets go. The file is imported as a clip in front of the first; the saved
# project, read through plistutil, and the copy in the project's "Media"
# folder, read with ffprobe, show it. A second file dropped the same way on
# the shelf becomes a shelf clip, its copy in "Media" too. A sound file
# dragged over the clip viewer switches it to the timeline, where it is let
# go on the music row and becomes a music clip. Screenshots are kept.
#   timeline-drop.sh <torvel> <torvel_drag_source> <screenshot folder> <fixture project file>
set -u
program=$1
drag_source=$2
shots=$3
fixture=$4
mkdir -p "$shots"
test_name=timeline-drop
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media" "$session/fixtures"
cp "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj"
project="$session/Ten.TorvelProject/Ten.TorvelProj"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/fixtures/Dropped.dv" ||
  fail "ffmpeg: Dropped.dv"

stop_source() { end_source; finish; }
trap stop_source EXIT

start "$session/Ten.TorvelProject"
await_name '^Ten — DV PAL$' 600
main_window=$found
xdotool windowactivate --sync "$main_window" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main_window")"
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
clips() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    print("%d\t%s\t%d\t%d\t%d\t%d" % (clip["uniqueID"], clip.get("name", ""), clip["out"] - clip["in"], clip.get("track", 1),
                                  clip.get("shelfX", -1), clip.get("shelfY", -1)))'
}
save() {
  local before
  before=$(stat -c %y "$project")
  xdotool key --window "$main_window" ctrl+s
  for _ in $(seq 1 600); do
    [ "$(stat -c %y "$project")" != "$before" ] && break
    sleep 0.1
  done
  clips >"$session/$1"
}
save opened

# Onto the first slide of the clip viewer.
drag_in "$session/fixtures/Dropped.dv" $((20 + X)) $((655 + Y)) timeline-drop

# The import runs after the drop: the save is made again until the new clip
# shows (half a minute at most).
for tries in $(seq 1 6); do
  save dropped
  [ "$(wc -l <"$session/dropped")" -gt "$(wc -l <"$session/opened")" ] && break
  sleep 5
done
grab timeline-drop-dropped
python3 - "$session/opened" "$session/dropped" <<'PY' || fail "the drop in the clip viewer"
import sys
def read(path):
    return [(int(i), n, int(l)) for i, n, l, t, _, _ in (line.rstrip("\n").split("\t") for line in open(path)) if t != "0"]
before, after = read(sys.argv[1]), read(sys.argv[2])
print("before:", [(n, l) for _, n, l in before])
print("after: ", [(n, l) for _, n, l in after])
assert len(after) == len(before) + 1, "one clip more"
new = after[0]
assert new[0] not in {i for i, _, _ in before}, "the new clip is first"
assert new[2] == 50, "two seconds at 25 frames a second"
assert after[1:] == before, "the other clips as they were"
PY
media=$(find "$session/Ten.TorvelProject/Media" -type f -name 'Dropped*' | head -n 1)
[ -n "$media" ] || fail "no copy of the dropped file in the project's Media folder: $(ls "$session/Ten.TorvelProject/Media")"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$media")
[ "$frames" = 50 ] || fail "the imported copy has $frames frames, not 50"

# The same drop onto the shelf (the clips pane at the window's right; its
# first place 732, 676 up from the window's bottom left): a three-second
# file becomes a shelf clip on that place and the timeline stays as it was.
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=660:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/fixtures/Shelved.dv" ||
  fail "ffmpeg: Shelved.dv"
drag_in "$session/fixtures/Shelved.dv" $((X + 732)) $((Y + HEIGHT - 676)) shelf-drop
for tries in $(seq 1 6); do
  save shelved
  [ "$(wc -l <"$session/shelved")" -gt "$(wc -l <"$session/dropped")" ] && break
  sleep 5
done
grab shelf-drop-dropped
python3 - "$session/dropped" "$session/shelved" <<'PY' || fail "the drop on the shelf"
import sys
def read(path):
    return [line.rstrip("\n").split("\t") for line in open(path)]
before, after = read(sys.argv[1]), read(sys.argv[2])
shelf = [c for c in after if c[3] == "0" and c[0] not in {b[0] for b in before}]
print("shelf: ", [(n, l, x, y) for _, n, l, _, x, y in shelf])
assert len(shelf) == 1, "one clip more on the shelf"
assert shelf[0][2] == "75", "three seconds at 25 frames a second"
assert (shelf[0][4], shelf[0][5]) == ("0", "0"), "on the shelf's first place, where it was let go"
assert [c for c in after if c[3] != "0"] == [c for c in before if c[3] != "0"], "the timeline as it was"
PY
media=$(find "$session/Ten.TorvelProject/Media" -type f -name 'Shelved*' | head -n 1)
[ -n "$media" ] || fail "no copy of the file dropped on the shelf in the Media folder"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$media")
[ "$frames" = 75 ] || fail "the shelf's copy has $frames frames, not 75"

# A sound file dragged over the clip viewer switches the view to the
# timeline, whose music row (50 points above the window's bottom) takes it
# where it is let go; the timeline's clips stay as they were.
xdotool mousemove --sync $((X + 10 + 12)) $((Y + HEIGHT - 160 - 11)) click 1
sleep 1.5
grab song-drop-clip-viewer
ffmpeg -v error -f lavfi -i sine=frequency=550:duration=3 -c:a pcm_s16le -ar 48000 -ac 2 \
  "$session/fixtures/Song.wav" || fail "ffmpeg: Song.wav"
songs() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("audioClips", []):
    print(clip.get("name"), clip.get("track"), clip.get("out", 0) - clip.get("in", 0))'
}
drag_in "$session/fixtures/Song.wav" $((X + 300)) $((Y + HEIGHT - 50)) song-drop $((X + 300)) $((Y + 655))
for tries in $(seq 1 6); do
  save song
  songs >"$session/songs"
  grep -q '^Song' "$session/songs" && break
  sleep 5
done
grab song-drop-dropped
python3 - "$session/songs" <<'PY' || fail "the song is not on the music track: $(tr '\n' ';' <"$session/songs")"
import sys
rows = [line.rsplit(" ", 2) for line in open(sys.argv[1]).read().splitlines()]
print("audio clips:", rows)
assert [r for r in rows if r[0].startswith("Song") and r[1] == "1" and 70 <= int(r[2]) <= 80], "a 3-second song on the music track"
PY
timeline_only() { awk -F '\t' '$4 != 0 { print $1 "\t" $2 "\t" $3 }' "$session/$1"; }
[ "$(timeline_only shelved)" = "$(timeline_only song)" ] || fail "the song's drop changed the timeline's clips"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the drop"
grep -q "uncaught exception" "$session/log" && fail "the drop raised"
exit 0
