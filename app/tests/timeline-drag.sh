#!/usr/bin/env bash
# Drags clips with the mouse in the running program on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800), with the project of ten clips,
# two transitions and one gap: in the clip viewer the fourth clip is
# dragged in front of the first (the window system's drag, dropped on the
# video track), in the timeline the clip after the gap is moved into the
# gap, which leaves a gap behind it; before that the play head, dragged
# along the time bar and let go two frames past a chapter marker, lands on
# the chapter. Each step is saved with the key and
# read back from the project file through plistutil; screenshots are kept.
#   timeline-drag.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=timeline-drag
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media"
project="$session/Ten.TorvelProject/Ten.TorvelProj"
# The fixture with one chapter marker, 60 frames into "Clip 7" (which runs
# from frame 480 to 605 of the movie, far from other clips' edges).
python3 - "$fixture" "$project" <<'PY' || fail "the fixture with a chapter"
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
for clip in project["videoClips"]:
    if clip.get("name") == "Clip 7":
        clip["chapterMarkers"] = [{"location": 60, "title": "Middle"}]
plistlib.dump(project, open(sys.argv[2], "wb"), fmt=plistlib.FMT_XML)
PY

start "$session/Ten.TorvelProject"
found=
for _ in $(seq 1 300); do
  found=$(xdotool search --onlyvisible --name '^Ten — DV PAL$' 2>/dev/null | head -n 1)
  [ -n "$found" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the project's window came up"
  sleep 0.1
done
[ -n "$found" ] || fail "no window for the project"
xdotool windowactivate --sync "$found" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$found")"
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
# A press at the first point (window coordinates), the pointer carried in
# steps to the second, the release.
drag() {
  local x=$(($1 + X)) y=$(($2 + Y)) to_x=$(($3 + X)) to_y=$(($4 + Y)) steps=10 i
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 "$steps"); do
    xdotool mousemove $((x + (to_x - x) * i / steps)) $((y + (to_y - y) * i / steps))
    sleep 0.15
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 1
}
# Saves with the key and writes the project's clips to the file given,
# one "uniqueID name length" line each, read through plistutil.
save_clips() {
  local before
  before=$(stat -c %y "$project")
  xdotool key --window "$found" ctrl+s
  # A slow save must not pass for a lost key press (the press would be
  # given again and count twice): the wait is long and the time exact.
  for _ in $(seq 1 600); do
    [ "$(stat -c %y "$project")" != "$before" ] && break
    sleep 0.1
  done
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    print("%d\t%s\t%d" % (clip["uniqueID"], clip.get("name", ""), clip["out"] - clip["in"]))' >"$session/$1"
}
grab timeline-drag-opened
save_clips opened

# The clip viewer: the fourth clip's slide dragged in front of the first.
drag 333 653 16 655
grab timeline-drag-clip-viewer
save_clips dropped
[ "$(head -n 1 "$session/dropped" | cut -f 2)" = "Clip 4" ] ||
  fail "the dragged clip is not first: $(cut -f 2 "$session/dropped" | tr '\n' ',')"
[ "$(sort "$session/opened")" = "$(sort "$session/dropped")" ] || fail "the drop changed the clips"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the drop"
grep -q "uncaught exception" "$session/log" && fail "the drop raised"

# The timeline: the clip after the gap moved 30 points into the gap; the
# gap shrinks by what the clip moved and a new black clip of that length
# follows the moved clip, so the movie keeps its length.
xdotool mousemove $((58 + X)) $((550 + Y)) click 1
sleep 1.5
grab timeline-drag-timeline

# The play head dragged along the time bar with Shift (which turns the
# snapping that is off by default on) and let go two frames past the
# chapter marker (a frame is about 1.18 points at this zoom, five points
# make four frames) lands on the chapter's frame. The saved play head says
# where it landed; a try that missed is aimed again from what it says,
# still two frames past the chapter, which only snapping turns into the
# chapter's own frame.
saved_play_head() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read())["playheadPosition"])'
}
chapter=$(python3 - "$session/dropped" <<'PY'
import sys
start = 0
for line in open(sys.argv[1]):
    _, name, length = line.rstrip("\n").split("\t")
    if name == "Clip 7":
        print(start + 60)
        break
    start += int(length)
PY
)
[ -n "$chapter" ] || fail "no Clip 7 in the saved project"
frame_x() { python3 -c "print(round(11 + $1 * 977 / 825))"; }
aim=$((chapter + 2))
landed=
for tries in 1 2 3 4; do
  # A click on the time bar first puts the play head (and so the ghost
  # play head of the drag) far from the chapter.
  xdotool mousemove $(($(frame_x 300) + X)) $((570 + Y)) click 1
  sleep 0.5
  # Snapping is off by default; Shift held through the drag turns it on.
  xdotool keydown shift
  drag "$(frame_x 300)" 570 "$(frame_x "$aim")" 570
  xdotool keyup shift
  save_clips snapped
  landed=$(saved_play_head)
  [ "$tries" = 1 ] && grab timeline-drag-chapter-snap
  [ "$landed" = "$chapter" ] && break
  # Off by more than the snapping reach (a drag the loaded machine lost
  # leaves the play head far away and is only made again): aimed anew.
  if [ "$landed" -gt $((aim - 40)) ] && [ "$landed" -lt $((aim + 40)) ]; then
    aim=$((aim + chapter + 2 - landed))
  fi
done
[ "$landed" = "$chapter" ] || fail "the play head let go near the chapter (frame $chapter) landed on $landed"
grep -q "uncaught exception" "$session/log" && fail "the play-head drag raised"

drag 448 591 418 591
grab timeline-drag-timeline-moved
save_clips moved
python3 - "$session/dropped" "$session/moved" <<'PY' || fail "the move in the timeline"
import sys
def read(path):
    return [(int(i), n, int(l)) for i, n, l in (line.rstrip("\n").split("\t") for line in open(path))]
before, after = read(sys.argv[1]), read(sys.argv[2])
print("before:", [(n, l) for _, n, l in before])
print("after: ", [(n, l) for _, n, l in after])
assert len(after) == len(before) + 1
old_gap = next(l for _, n, l in before if n == "Gap")
new_gap = next(l for _, n, l in after if n == "Gap")
names = [n for _, n, _ in after]
made = after[names.index("Clip 5") + 1]
assert made[0] not in {i for i, _, _ in before}, "no new clip behind the moved clip"
assert 0 < new_gap < old_gap and new_gap + made[2] == old_gap, (old_gap, new_gap, made)
PY
kill -0 "$pid" 2>/dev/null || fail "the program ended after the move"
grep -q "uncaught exception" "$session/log" && fail "the move raised"

# The moved clip, clicked once, nudged with Control and the arrows (the
# window system's Control is the program's Command, so its Control is the
# Super key here): one frame later, then back, then deleted, with no click
# between the presses and a save after each (a save's progress panel once
# took the keys away from the timeline). The black clip before it grows and
# shrinks by as much. A press the loaded machine lost is pressed again while
# the saved file does not show it yet; only the first press may need the
# click again.
gap_before_clip5() {
  awk -F '\t' '$2 == "Clip 5" { print before; exit } { before = $3 }' "$session/$1"
}
nudge() {
  local keys=$1 from=$2 want=$3 step=$4 click=$5 tries
  for tries in 1 2 3 4 5; do
    if [ "$click" = click ]; then
      xdotool mousemove $((430 + X)) $((591 + Y)) click 1
      sleep 0.3
    fi
    xdotool key --window "$found" "$keys"
    save_clips "$step"
    [ "$(gap_before_clip5 "$step")" != "$from" ] && break
  done
  [ "$(gap_before_clip5 "$step")" = "$want" ] ||
    fail "after $keys the gap before the clip is $(gap_before_clip5 "$step") frames, not $want"
}
gap=$(gap_before_clip5 moved)
nudge super+Right "$gap" $((gap + 1)) nudged click
nudge super+Left $((gap + 1)) "$gap" nudged-back no-click
grab timeline-drag-nudged
kill -0 "$pid" 2>/dev/null || fail "the program ended after the nudges"
grep -q "uncaught exception" "$session/log" && fail "a nudge raised"

# The selected clip's contextual menu: its second item, Copy, puts the clip
# on the clipboard (read back with xclip). A right click or key the loaded
# machine lost is given again while the clipboard does not hold the clip.
clip_type='application/x-torvel-pasteboard;type=KXVideoClipPropertyListPboardType'
for tries in 1 2 3 4 5; do
  xdotool mousemove $((430 + X)) $((591 + Y)) click 3
  sleep 1
  [ "$tries" = 1 ] && grab timeline-drag-menu
  xdotool key Down Down Return
  for _ in $(seq 1 30); do
    xclip -selection clipboard -o -t "$clip_type" 2>/dev/null | grep -aq "Clip 5" && break 2
    sleep 0.1
  done
done
xclip -selection clipboard -o -t "$clip_type" 2>/dev/null | grep -aq "Clip 5" ||
  fail "the contextual menu's Copy left no clip on the clipboard"

# The delete key (Backspace here) takes the selected clip out of the
# timeline, still with no click since the first nudge.
for tries in 1 2 3 4 5; do
  xdotool key --window "$found" BackSpace
  save_clips deleted
  grep -q "Clip 5" "$session/deleted" || break
done
grep -q "Clip 5" "$session/deleted" && fail "Delete left the selected clip in the timeline"
grep -q "Clip 6" "$session/deleted" || fail "Delete took more than the selected clip"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the deletion"
grep -q "uncaught exception" "$session/log" && fail "the deletion raised"

# The timeline's own edit commands through the Edit menu's keys (Command is
# Control here), still with no click: Select All takes every clip but the
# gaps, which Copy shows on the clipboard.
clips_on_clipboard() {
  xclip -selection clipboard -o -t "$clip_type" 2>/dev/null | grep -ao 'Clip [0-9]*\|Gap' | sort -u | tr '\n' ' '
}
want_all=$(awk -F '\t' '$2 ~ /^Clip / { print $2 }' "$session/deleted" | sort -u | tr '\n' ' ')
for tries in 1 2 3 4 5; do
  xdotool key --window "$found" ctrl+a
  sleep 0.5
  xdotool key --window "$found" ctrl+c
  for _ in $(seq 1 30); do
    [ "$(clips_on_clipboard)" = "$want_all" ] && break 2
    sleep 0.1
  done
done
[ "$(clips_on_clipboard)" = "$want_all" ] ||
  fail "Select All then Copy gave [$(clips_on_clipboard)], not [$want_all]"
grab timeline-drag-select-all

# One clip clicked and copied; Paste puts it in again (one clip more,
# through the timeline's own paste).
count_clips() { awk -F '\t' '$2 ~ /^Clip /' "$session/$1" | wc -l; }
before=$(count_clips deleted)
xdotool mousemove $((470 + X)) $((591 + Y)) click 1
sleep 0.5
for tries in 1 2 3 4 5; do
  xdotool key --window "$found" ctrl+c
  for _ in $(seq 1 30); do
    [ "$(clips_on_clipboard | wc -w)" = 2 ] && break 2
    sleep 0.1
  done
done
[ "$(clips_on_clipboard | wc -w)" = 2 ] || fail "Copy of the clicked clip gave [$(clips_on_clipboard)]"
for tries in 1 2 3 4 5; do
  xdotool key --window "$found" ctrl+v
  save_clips pasted
  [ "$(count_clips pasted)" != "$before" ] && break
done
[ "$(count_clips pasted)" = $((before + 1)) ] || fail "Paste left $(count_clips pasted) clips, not $((before + 1))"
grab timeline-drag-pasted

# Split: the clip clicked again, the play head put ten frames into it with
# Shift and the right arrow, and the key splits it in two of the same
# length together.
xdotool mousemove $((470 + X)) $((591 + Y)) click 1
sleep 0.5
xdotool key --window "$found" shift+Right
sleep 0.5
for tries in 1 2 3 4 5; do
  xdotool key --window "$found" ctrl+t
  save_clips split
  [ "$(count_clips split)" != "$(count_clips pasted)" ] && break
done
[ "$(count_clips split)" = $((before + 2)) ] || fail "Split left $(count_clips split) clips, not $((before + 2))"
total() { awk -F '\t' '{ s += $3 } END { print s }' "$session/$1"; }
[ "$(total split)" = "$(total pasted)" ] || fail "the split changed the movie's length"
grab timeline-drag-split
kill -0 "$pid" 2>/dev/null || fail "the program ended after the edit commands"
grep -q "uncaught exception" "$session/log" && fail "an edit command raised"
exit 0
