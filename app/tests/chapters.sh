#!/usr/bin/env bash
# Chapter markers in the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): the chapter pane is shown with its
# menu key, the play head dragged along the timeline's time bar, a chapter
# added with the pane's Add button and named by typing, the play head
# dragged back and a second chapter added; each step saved with the key and
# read back from the project file through plistutil. Then the first row is
# chosen and deleted with the Delete key, and a bookmark is added with its
# menu key. The pane's Send button hands the movie straight to the
# disc-authoring application (a script of the session that notes its
# arguments), and the remaining chapter's thumbnail is measured against
# ffmpeg's frame of the sent movie at the chapter's time. Last, a clip is
# chosen and the Window menu's Zoom to Selection widens it. Screenshots are
# kept.
#   chapters.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=chapters
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media"
cp "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj"
project="$session/Ten.TorvelProject/Ten.TorvelProj"
# The envelope line shows where the video row is. The disc-authoring
# application is a folder of the session whose program writes its
# arguments, one a line, to a file.
platterly="$session/Platterly"
mkdir -p "$platterly/Contents"
cat >"$platterly/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>LCBundleVersion</key><string>3.99</string><key>LCBundleExecutable</key><string>platterly</string></dict></plist>
PLIST
cat >"$platterly/Contents/platterly" <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$0.args.tmp" && mv "$0.args.tmp" "$0.args"
SH
chmod 755 "$platterly/Contents/platterly"
export TORVEL_TRACE_MENUS=1
write_prefs EditVolumeLevels true PlatterlyApplication "$platterly"
launch() { start "$session/Ten.TorvelProject"; }
await_launch launch '^Ten — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"

# The chapters of the saved file, one "frame-in-clip title" line each, in
# the clips' order; $1 names the output.
save_chapters() {
  local before
  before=$(stat -c %.9Y "$project")
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 300); do
    [ "$(stat -c %.9Y "$project")" != "$before" ] && break
    sleep 0.1
  done
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
project = plistlib.loads(sys.stdin.buffer.read())
for clip in project["videoClips"]:
    for m in clip.get("chapterMarkers", []):
        print(clip["name"], m["location"], m["title"])
print("playhead", project["playheadPosition"])' >"$session/$1"
}
chapter_count() { grep -vc '^playhead ' "$session/$1"; }
saved_playhead() { awk '$1 == "playhead" {print $2}' "$session/$1"; }
drag() {
  local x=$1 y=$2 to_x=$3 steps=8 i at_x last
  xdotool mousemove 0 0
  xdotool mousemove --sync "$x" "$y"
  xdotool mousedown 1
  last="$x"
  for i in $(seq 1 "$steps"); do
    at_x=$((x + (to_x - x) * i / steps))
    [ "$at_x" = "$last" ] && continue
    xdotool mousemove --sync "$at_x" "$y"
    last="$at_x"
  done
  xdotool mouseup 1
}
# The play head's line (dark grey) on the row 40 points under $2.
line_x() {
  python3 - "$session/$1.rgb" "$X" "$WIDTH" $(($2 + 40)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, y = (int(v) for v in sys.argv[2:5])
xs = [x for x in range(X, X + W) if data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3] == bytes((85, 85, 85))]
print(xs[0] if xs else 0)
PY
}
# Drags the play head $1 points along the time bar until the saved play
# head moved that way; $2 names the step.
move_play_head() {
  local before head_x after
  save_chapters "$2-before"
  before=$(saved_playhead "$2-before")
  for _ in $(seq 1 5); do
    grab "chapters-$2"
    head_x=$(line_x "chapters-$2" "$y")
    [ "$head_x" -gt 0 ] || fail "no play head line shows ($2)"
    drag "$head_x" $((y - 19)) $((head_x + $1))
    save_chapters "$2-after"
    after=$(saved_playhead "$2-after")
    if [ "$1" -gt 0 ] && [ "$after" -gt $((before + 50)) ]; then return 0; fi
    if [ "$1" -lt 0 ] && [ "$after" -lt $((before - 50)) ]; then return 0; fi
  done
  fail "the play head did not follow the drag ($2: $before to $after)"
}

# The timeline half of the toggle, pressed again while the envelopes do not
# show; then the chapter pane (the Window menu's key 7).
y=0
for _ in $(seq 1 20); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  for _ in $(seq 1 10); do
    grab chapters-timeline
    read -r y x0 x1 <<<"$(envelope_line chapters-timeline)"
    [ "$y" -gt 0 ] && [ $((x1 - x0)) -gt 100 ] && break 2
  done
done
[ "$y" -gt 0 ] || fail "no envelope line shows in the timeline"
# A click this far under the envelope line lands on the clip, not the line.
clip_below_line=12
xdotool key --window "$main" ctrl+7

# The pane (331 x 460) keeps 10 points from the window's right edge and 236
# from its bottom; its buttons are 99 wide, 8 in from its bottom left.
pane_left=$((X + WIDTH - 10 - 331))
pane_bottom=$((Y + HEIGHT - 236))
add_x=$((pane_left + 8 + 49))
add_y=$((pane_bottom - 8 - 14))
# Presses Add until the saved file holds $1 chapters, typing the title $2
# (none: the one proposed) and Return.
add_chapter() {
  for _ in $(seq 1 5); do
    xdotool key --window "$main" ctrl+7
    sleep 0.5
    xdotool mousemove 0 0
    xdotool mousemove --sync "$add_x" "$add_y" click 1
    sleep 0.5
    if [ -n "$2" ]; then
      xdotool type --delay 50 "$2"
    fi
    xdotool key Return
    save_chapters "added-$1"
    [ "$(chapter_count "added-$1")" -ge "$1" ] && return 0
  done
  fail "no chapter added (wanted $1): $(tr '\n' ';' <"$session/added-$1")"
}

move_play_head 240 forward
add_chapter 1 Opening
grab chapters-first
grep -q " Opening$" "$session/added-1" || fail "the first chapter is not named: $(tr '\n' ';' <"$session/added-1")"
first_head=$(saved_playhead added-1)
move_play_head -200 back
add_chapter 2 ""
grab chapters-second
[ "$(chapter_count added-2)" = 2 ] || fail "two chapters wanted: $(tr '\n' ';' <"$session/added-2")"
# The second takes its clip's name; the first kept its title.
python3 - "$session/added-2" <<'PY' || fail "the saved chapters: $(tr '\n' ';' <"$session/added-2")"
import sys
rows = [line.split(" ") for line in open(sys.argv[1]).read().splitlines() if not line.startswith("playhead")]
titles = sorted(" ".join(r[3:]) for r in rows)
assert "Opening" in titles, titles
other = [t for t in titles if t != "Opening"][0]
assert other.startswith("Clip "), titles
PY

# The first row (the earlier chapter) chosen in the table moves the play
# head to it; Delete takes it out of the project.
table_top=$((pane_bottom - 460 + 8))
for _ in $(seq 1 5); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((pane_left + 8 + 20)) $((table_top + 24 + 30)) click 1
  sleep 0.5
  xdotool key Delete
  save_chapters deleted
  [ "$(chapter_count deleted)" = 1 ] && break
done
grab chapters-deleted
[ "$(chapter_count deleted)" = 1 ] || fail "the chosen chapter was not deleted: $(tr '\n' ';' <"$session/deleted")"
grep -q " Opening$" "$session/deleted" || fail "the later chapter should stay: $(tr '\n' ';' <"$session/deleted")"

# A bookmark at the play head (the Advanced menu's key), then the play head
# dragged on so that the bookmark's picture shows in the time bar.
bookmarks() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(" ".join(str(b["location"]) for b in plistlib.loads(sys.stdin.buffer.read()).get("bookmarks", [])))'
}
for _ in $(seq 1 5); do
  xdotool key --window "$main" ctrl+b
  save_chapters bookmarked
  [ -n "$(bookmarks)" ] && break
done
marked=$(bookmarks)
[ "$marked" = "$(saved_playhead bookmarked)" ] || fail "the bookmark ($marked) is not at the play head ($(saved_playhead bookmarked))"
move_play_head 120 bookmark
grab chapters-bookmark

# Send hands the movie to the disc-authoring application at once, without
# the share sheet: the movie, with its chapter, lands in the project's
# "Shared Movies/Platterly" folder and the program is started with the
# project's name and that file.
sent="$session/Ten.TorvelProject/Shared Movies/Platterly/Ten.mov"
args="$platterly/Contents/platterly.args"
send_x=$((pane_left + 8 + 2 * (99 + 8) + 49))
for _ in $(seq 1 3); do
  xdotool key --window "$main" ctrl+7
  sleep 0.5
  xdotool mousemove 0 0
  xdotool mousemove --sync "$send_x" "$add_y" click 1
  for _ in $(seq 1 200); do
    [ -e "$sent" ] || [ -e "$args" ] && break 2
    sleep 0.1
  done
done
for _ in $(seq 1 1800); do
  [ -s "$args" ] && break
  sleep 0.1
done
grab chapters-sent
[ -s "$args" ] || fail "the disc-authoring application was not started"
[ "$(cat "$args")" = "$(printf 'send_platterly_torvelproject\nTen\n%s\n0' "$sent")" ] ||
  fail "the application's arguments: $(tr '\n' ';' <"$args")"
chapters=$(ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 "$sent")
chapter_start=$(printf '%s\n' "$chapters" | awk -F, '$2 == "Opening" {print $1; exit}')
[ -n "$chapter_start" ] || fail "the sent movie has no chapter \"Opening\": $(printf '%s' "$chapters" | tr '\n' ';')"
duration=$(ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 "$sent" | tr '\n' ' ')
echo "chapters: sent movie ($duration), its chapters $(printf '%s' "$chapters" | tr '\n' ';')"
# Each chapter once, and no track of the movie longer than its video.
[ "$(printf '%s\n' "$chapters" | grep -c ',Opening$')" = 1 ] ||
  fail "the sent movie lists its chapter more than once: $(printf '%s' "$chapters" | tr '\n' ';')"
video_duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$sent")
longest=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$sent" | sort -g | tail -n 1)
[ "$longest" = "$video_duration" ] || fail "a track of the sent movie lasts $longest s, its video $video_duration s"

# The pane's thumbnail of that chapter (the only row) against the sent
# movie's frame at the chapter's time, at 80 x 60: the PSNR must reach the
# floor (the frame and the movie are kept beside the screenshots).
ffmpeg -v error -y -ss "$chapter_start" -i "$sent" -frames:v 1 -s 80x60 "$shots/chapters-sent-frame.png"
cp "$sent" "$shots/chapters-sent.mov"
python3 - "$session/chapters-sent.rgb" "$sent" "$chapter_start" "$pane_left" "$table_top" <<'PY' ||
import math, subprocess, sys
shot = open(sys.argv[1], "rb").read()
movie, start, left, top = sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def frame(at):
    return subprocess.run(["ffmpeg", "-v", "error", "-ss", "%.3f" % at, "-i", movie, "-frames:v", "1", "-s", "80x60",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
def psnr(ref, x0, y0, step=1):
    total = count = 0
    for y in range(0, 60, step):
        for x in range(0, 80, step):
            i = (y * 80 + x) * 3
            j = ((y0 + y) * 1280 + x0 + x) * 3
            total += sum((ref[i + c] - shot[j + c]) ** 2 for c in range(3))
            count += 3
    mse = total / count
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
expected = frame(start)
# The thumbnail's place within the first row: found by the best match,
# coarsely first, then exactly.
spots = [(x, y) for y in range(top, top + 60) for x in range(left + 40, left + 150)]
coarse = max(spots, key=lambda p: psnr(expected, p[0], p[1], 6))
fine = max(((x, y) for y in range(coarse[1] - 3, coarse[1] + 4) for x in range(coarse[0] - 3, coarse[0] + 4)),
           key=lambda p: psnr(expected, p[0], p[1]))
score = psnr(expected, *fine)
other = psnr(frame(start + 2.0), *fine)
print("chapters: thumbnail at %s, PSNR %.1f dB against the chapter's frame, %.1f dB two seconds on" % (fine, score, other))
sys.exit(0 if score >= 25.0 else 1)
PY
  fail "the chapter's thumbnail does not match the sent movie's frame at the chapter's time (PSNR floor 25 dB)"

# Opens the menu bar with a click on its first menu and goes right until
# the menu $1 opened (the program traces its menus); when its item tagged $2
# is on, walks down to it and presses Return. Answers false otherwise.
press_menu_item() {
  local before items
  before=$(grep -c "^menu: $1 | end$" "$session/log")
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove --window "$main" 20 10 click 1
  sleep 0.5
  for _ in $(seq 1 8); do
    xdotool key Right
    for _ in $(seq 1 10); do
      [ "$(grep -c "^menu: $1 | end$" "$session/log")" -gt "$before" ] && break 2
      sleep 0.1
    done
  done
  items=$(grep -c "^menu: $1 | end$" "$session/log")
  [ "$items" -gt "$before" ] || { xdotool key Escape; return 1; }
  item_at=$(awk -F' \\| ' -v menu="menu: $1" -v last="$items" -v tag="$2" '
    $0 == menu " | end" { block++; next }
    index($0, menu " | ") == 1 && block == last - 1 && $4 == "on" { count++; if ($3 == tag) { print count; exit } }
  ' "$session/log")
  [ -n "$item_at" ] || { xdotool key Escape; return 1; }
  for _ in $(seq 2 "$item_at"); do xdotool key Down; sleep 0.1; done
  xdotool key Return
}
# Zoom to Selection of the Window menu: a clip chosen in the timeline (its
# item is on only then), the item walked to with the keys, and the clip's
# envelope line grows to more than twice the widest clip's before.
grab chapters-zoom-before
read -r _ zx0 zx1 <<<"$(envelope_line chapters-zoom-before)"
run_before=$((zx1 - zx0))
zoomed=no
for _ in $(seq 1 5); do
  xdotool mousemove 0 0
  xdotool mousemove --sync $((X + 60)) $((y + clip_below_line)) click 1
  sleep 0.5
  press_menu_item Window 715 || continue
  for _ in $(seq 1 10); do
    grab chapters-zoomed
    read -r _ zx0 zx1 <<<"$(envelope_line chapters-zoomed)"
    [ $((zx1 - zx0)) -gt $((run_before * 2)) ] && { zoomed=yes; break 2; }
  done
done
[ "$zoomed" = yes ] || fail "Zoom to Selection did not zoom in (widest clip $run_before, then $((zx1 - zx0)) points)"
echo "chapters: the chosen clip went from $run_before to $((zx1 - zx0)) points wide"

kill -0 "$pid" 2>/dev/null || fail "the program ended while chapters were edited"
grep -q "uncaught exception" "$session/log" && fail "editing chapters raised"
quit_program
echo "chapters: ok (first chapter at play head $first_head)"
