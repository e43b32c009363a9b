#!/usr/bin/env bash
# Drops a movie file from another program's window onto the clip viewer of
# the running program on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800), with the project of ten clips, two transitions and one gap:
# the other program (torvel_drag_source) starts the window system's drag of
# a two-second DV-PAL file, the pointer carries it to the first slide and
# lets go. The file is imported as a clip in front of the first; the saved
# project, read through plistutil, and the copy in the project's "Media"
# folder, read with ffprobe, show it. Screenshots are kept.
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

source_pid=
stop_source() { [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null; finish; }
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
    print("%d\t%s\t%d" % (clip["uniqueID"], clip.get("name", ""), clip["out"] - clip["in"]))'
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

# The other program's window, over the main window's top left corner; a
# drag the loaded machine lost (no drop reported) is made again.
dropped=
for tries in 1 2 3; do
  "$drag_source" "Torvel drag source" "$session/fixtures/Dropped.dv" >"$session/source.log" 2>&1 &
  source_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^ready' "$session/source.log" && break
    kill -0 "$source_pid" 2>/dev/null || fail "the drag source ended: $(cat "$session/source.log")"
    sleep 0.1
  done
  source_window=$(xdotool search --onlyvisible --name '^Torvel drag source$' 2>/dev/null | head -n 1)
  [ -n "$source_window" ] || fail "no window for the drag source"
  xdotool windowraise "$source_window" 2>/dev/null
  sleep 0.5
  [ "$tries" = 1 ] && grab timeline-drop-source
  # Pressed in the source, carried in steps to the first slide, let go.
  from_x=80 from_y=60 to_x=$((20 + X)) to_y=$((655 + Y)) steps=20
  xdotool mousemove "$from_x" "$from_y"
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 "$steps"); do
    xdotool mousemove $((from_x + (to_x - from_x) * i / steps)) $((from_y + (to_y - from_y) * i / steps))
    sleep 0.15
  done
  sleep 0.5
  [ "$tries" = 1 ] && grab timeline-drop-over
  xdotool mouseup 1
  for _ in $(seq 1 100); do
    grep -q '^dropped' "$session/source.log" && break
    sleep 0.1
  done
  if grep -q '^dropped copy\|^dropped move\|^dropped link' "$session/source.log"; then
    dropped=yes
    break
  fi
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
  source_pid=
done
[ -n "$dropped" ] || fail "the program took no drop: $(cat "$session/source.log")"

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
    return [(int(i), n, int(l)) for i, n, l in (line.rstrip("\n").split("\t") for line in open(path))]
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
kill -0 "$pid" 2>/dev/null || fail "the program ended after the drop"
grep -q "uncaught exception" "$session/log" && fail "the drop raised"
exit 0
