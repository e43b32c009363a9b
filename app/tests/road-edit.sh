#!/usr/bin/env bash
# The second half of a new user's road, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), every step through the program's own
# windows, menus, keys and drags: an empty DV-PAL project "Road" opened from
# the command line (the first half, road.sh, makes one from the welcome
# window and captures into it); a DV movie, a phone's movie and a song
# brought in by File > Import; two clips dragged from the shelf onto the
# timeline, one undone and redone (followed in the program's timeline
# trace, TORVEL_TRACE_TIMELINE, as a save would clear the undo steps); a
# clip split at the play head from the Edit menu; a clip's edge dragged to
# trim it; a transition applied from the transitions pane and rendered; a
# title from the titles pane over a clip, rendered; a marker dragged down
# on the song's volume envelope (the volume levels shown, as the user's
# preferences ask); a chapter marker added in the chapter pane; Play in the
# monitor; the timeline shared as a movie file, read by
# ffprobe (its chapter, the title's text in the title's frames, the song
# quieter after the envelope's marker); a photo brought in by File >
# Import as a still clip on the shelf; the project saved, quit and opened
# again with the same clips, title, envelope and chapter. After each step the screenshot (in the folder given)
# and the files on disk are checked.
#   road-edit.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=road-edit
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"
. "$(dirname "$0")/road-times.sh"

fx=$session/fixtures
mkdir -p "$fx"
mkdir -p "$session/out"
# A photo comes in as a still of 2 s, moving from zoom 1.0 to 1.4.
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" DefaultShareWindowTab Kestrel \
  DefaultPanZoomDuration 2.0 EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.4 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
# The user's DV movie: a recording of 6 s.
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=6" \
  -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=6" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$fx/holiday.dv" || fail "ffmpeg: the DV movie"
package="$session/Road.TorvelProject"
project="$package/Road.TorvelProj"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_TIMELINE=1 TORVEL_TRACE_ALERTS=1
open_road() { start "$package"; }
await_launch open_road '^Road — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "road-edit: the project opened ($SECONDS s)"
road_step open

# 3. File > Import: a DV movie, copied as it is; a phone's movie (H.264 at 30000/1001 frames per second,
# 640 x 360, mono sound) converted into a DV-PAL clip on the shelf with
# bars, its length the movie's within a frame; then an MP3 song, which goes
# to the sound track. The files' whole paths are typed into the chooser.
ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=30000/1001:duration=4" \
  -f lavfi -i "sine=frequency=520:sample_rate=44100:duration=4" -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 \
  "$fx/phone.mp4" || fail "ffmpeg: the phone's movie"
ffmpeg -v error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=9" -c:a libmp3lame -b:a 128k \
  -metadata title="Road Song" "$fx/song.mp3" || fail "ffmpeg: the song"
# File > Import (tag 240) chosen from the menu bar, again while the chooser
# does not come; the file's name typed into it.
import_by_menu() {
  local chooser=
  for _ in $(seq 1 10); do
    if press_file_item 240; then
      seek_name '^Import$' 100 && { chooser=$found; break; }
    fi
    xdotool key Escape
    sleep 0.3
  done
  [ -n "$chooser" ] || { grab road-3-no-chooser; fail "File > Import showed no chooser"; }
  # The chooser takes keys once it has listed its folder.
  sleep 1.5
  choose "$chooser" "$1"
  # The completer's list may take the first Return.
  sleep 0.5
  xdotool search --onlyvisible --name '^Import$' >/dev/null 2>&1 && xdotool key --window "$chooser" Return
}
# Waits (two minutes at most) for a file matching $1 in the package's Media
# folder, whose length is $2 seconds within a frame; sets $media.
await_converted() {
  local seconds
  for _ in $(seq 1 240); do
    media=$(ls "$package/Media/"$1 2>/dev/null | head -n 1)
    if [ -n "$media" ] && [ -s "$media" ]; then
      seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$media" 2>/dev/null)
      python3 -c "import sys; sys.exit(0 if abs(float('${seconds:-0}') - $2) <= 1 / 25 + 1e-6 else 1)" && return 0
    fi
    xdotool search --onlyvisible --name 'did not finish' >/dev/null 2>&1 && { grab road-3-import-failed; fail "the import of $1 failed"; }
    kill -0 "$pid" 2>/dev/null || fail "the program ended while importing $1"
    sleep 0.5
  done
  grab road-3-no-media
  ls -l "$package/Media" >&2
  fail "no whole $1 in the Media folder"
}
import_by_menu "$fx/holiday.dv"
await_converted 'holiday*.dv' 6
cmp "$fx/holiday.dv" "$media" || fail "the DV movie was not copied byte for byte"
import_by_menu "$fx/phone.mp4"
await_converted 'phone*.dv' "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$fx/phone.mp4")"
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,display_aspect_ratio -of default=nw=1 "$media")
echo "$probe" | grep -q '^width=720$' && echo "$probe" | grep -q '^height=576$' ||
  fail "the phone's movie was not made a DV-PAL clip: $probe"
grab road-3-phone
import_by_menu "$fx/song.mp3"
for _ in $(seq 1 240); do
  ls "$package/Media/"song* >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while importing the song"
  sleep 0.5
done
ls "$package/Media/"song* >/dev/null 2>&1 || { grab road-3-no-song; fail "the song was not imported"; }
saved_clips() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
for key in ("videoClips", "audioClips"):
    for c in p.get(key, []):
        print(key, c.get("track"), c.get("name"), c.get("file"), c.get("in"), c.get("out"), sep="|")'
}
await_saved saved_clips '^videoClips|0|.*|phone.*\.dv|' || fail "the saved project holds no phone clip on the shelf"
saved_clips | grep -q '^videoClips|0|holiday|' || fail "the saved project holds no DV clip on the shelf"
await_saved saved_clips '^audioClips|.*|song' || fail "the saved project holds no song"
grab road-3-imported
echo "road-edit: 3. a DV movie, a phone's movie and a song imported ($SECONDS s)"
road_step import

# 4. The timeline: the phone's clip (the shelf's second place) and then
# the DV clip (its first) dragged from the shelf onto the video track; Undo
# (Control-Z) takes the DV clip back to the shelf, Redo (Shift-Control-Z)
# puts it on the timeline again. The drops, Undo and Redo are followed in
# the program's timeline trace (a save would clear the undo steps), the
# result in the project saved after.
timeline_clips() {
  saved_clips | awk -F'|' '$1 == "videoClips" && $2 != 0 { print $3 }'
}
# Drags the shelf clip at the window's point $1, $2 onto the video track
# (130 points above the window's bottom in the clip viewer and in the
# timeline alike), the whole drag again (three times at most) until the
# traced timeline holds the clip named $3.
shelf_to_viewer() {
  local from_x=$((X + $1)) from_y=$((Y + $2)) to_x=$((X + 400)) to_y=$((Y + HEIGHT - 130))
  for _ in 1 2 3; do
    xdotool mousemove --sync "$from_x" "$from_y"
    sleep 0.3
    xdotool mousedown 1
    for step in $(seq 1 12); do
      xdotool mousemove $((from_x + (to_x - from_x) * step / 12)) $((from_y + (to_y - from_y) * step / 12))
      sleep 0.1
    done
    sleep 0.3
    xdotool mouseup 1
    await_traced video " [0-9]+ $3 [0-9]+-[0-9]+" 200 && return 0
  done
  return 1
}
# Presses the key $1 in the main window until the traced video track
# passes await_traced (or, with -v, await_untraced) for the pattern $2. A
# press is made again only after 15 s without the change: a second press
# that was only late would undo or redo a further step.
key_until_traced() {
  local key=$1 check=await_traced
  shift
  [ "$1" = -v ] && { check=await_untraced; shift; }
  for _ in 1 2 3; do
    xdotool key --window "$main" "$key"
    "$check" video "$1" 150 && return 0
  done
  return 1
}
track_names() { traced_names | sort | tr '\n' ,; }
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
shelf_to_viewer 832 86 phone || { grab road-4-no-phone; fail "the phone's clip was not dropped on the timeline"; }
shelf_to_viewer 732 86 holiday || { grab road-4-no-video; fail "the DV clip was not dropped on the timeline"; }
grab road-4-timeline
[ "$(track_names)" = "holiday,phone," ] || fail "the timeline holds $(track_names)"
key_until_traced ctrl+z -v ' holiday ' || { grab road-4-undo; fail "Undo left the DV clip on the timeline"; }
[ "$(track_names)" = "phone," ] || fail "after Undo the timeline holds $(track_names)"
grab road-4-undone
key_until_traced ctrl+shift+z ' holiday ' || { grab road-4-redo; fail "Redo did not put the DV clip back on the timeline"; }
[ "$(track_names)" = "holiday,phone," ] || fail "after Redo the timeline holds $(track_names)"
grab road-4-redone
# What the trace shows is what is saved.
await_saved timeline_clips '^holiday$' || fail "the saved project has no DV clip on the timeline"
[ "$(timeline_clips | sort | tr '\n' ,)" = "holiday,phone," ] || fail "the saved timeline holds $(timeline_clips | tr '\n' ,)"
echo "road-edit: 4. two clips on the timeline, undone and redone ($SECONDS s)"
road_step drag-undo-redo

# 4. Split at the play head: the DV clip (selected by Redo, the play head
# at its start) split two seconds in (its parts long enough for the
# transition that follows), the play head moved there with the
# right arrow key, then Edit > Split Video Clip at Playhead (its tag 330)
# from the menu bar: the track holds the phone's clip and the DV clip's two
# parts, which together play the clip's frames as before.
# The DV clip's parts ("holiday", then "holiday/1"...): "in out", one a line.
holiday_part() { traced video | tr '|' '\n' | sed -E -n 's:^ 1 holiday(/[0-9]+)? ([0-9]+)-([0-9]+) *$:\2 \3:p'; }
read -r holiday_in holiday_out <<<"$(holiday_part | head -n 1)"
start_head=$(traced head | awk '{ print $3 }')
for _ in $(seq 1 100); do
  [ "$(traced head | awk '{ print $3 }')" -ge $((start_head + 50)) ] && break
  xdotool key --window "$main" Right
  sleep 0.2
done
sleep 1
head=$(traced head | awk '{ print $3 }')
[ "$head" -gt "$start_head" ] && [ "$head" -lt $((start_head + holiday_out - holiday_in - 1)) ] ||
  { grab road-4-no-head; fail "the right arrow key took the play head from $start_head to $head"; }
split=
for _ in 1 2 3; do
  press_menu_item Edit 2 330 || { xdotool key Escape; sleep 0.5; continue; }
  await_traced video "holiday.*holiday" 150 && { split=1; break; }
done
[ -n "$split" ] || { grab road-4-no-split; fail "Edit > Split did not split the DV clip: $(traced video), $(traced head)"; }
grab road-4-split
parts=$(holiday_part)
[ "$(echo "$parts" | grep -c .)" = 2 ] || fail "the split left $(traced video)"
python3 - "$holiday_in" "$holiday_out" $parts <<'PY' || fail "the DV clip's parts $parts do not join into $holiday_in-$holiday_out"
import sys
a_in, a_out, p_in, p_out, q_in, q_out = (int(v) for v in sys.argv[1:])
sys.exit(0 if p_in == a_in and p_out == q_in and q_out == a_out and p_in < p_out < q_out else 1)
PY
# Undo joins the parts into the clip as it was; Redo splits it again at
# the same frame.
key_until_traced ctrl+z -v 'holiday.*holiday' || { grab road-4-split-undo; fail "Undo left the split: $(traced video)"; }
[ "$(holiday_part | tr '\n' ' ')" = "$holiday_in $holiday_out " ] || fail "Undo of the split left $(traced video)"
key_until_traced ctrl+shift+z 'holiday.*holiday' || { grab road-4-split-redo; fail "Redo did not split again: $(traced video)"; }
[ "$(holiday_part | tr '\n' ' ')" = "$(echo $parts) " ] || fail "Redo of the split left $(traced video), not the parts $parts"
grab road-4-split-redone
echo "road-edit: 4. the DV clip split at the play head, undone and redone ($SECONDS s)"
road_step split

# 4. Trim by dragging: the phone's clip's right edge (the first cut line on
# the track's row, 591 points below the window's top) dragged 100 points
# to the left; the clip ends earlier and begins where it did.
row=$((Y + 591))
# The point of the track's row in the screenshot $1 at which the frame $2 of
# the timeline begins: the track fits the timeline to its width, so its
# clips span from the first to the last point of the row that is neither
# the window's grey nor the empty track's, and the timeline's frames ($3)
# share that span evenly.
frame_x() {
  python3 - "$session/$1.rgb" "$X" "$WIDTH" "$row" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, W, y, frame, total = (int(v) for v in sys.argv[2:7])
px = lambda x: data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
inside = [x for x in range(X + 2, X + W - 2) if px(x) not in (bytes((237, 237, 237)), bytes((194, 194, 194)))]
print(round(inside[0] + frame * (inside[-1] + 1 - inside[0]) / total) if inside and total > 0 else 0)
PY
}
# The frames of the traced video track.
traced_frames() {
  traced video | tr '|' '\n' | sed -E -n 's/.* ([0-9]+)-([0-9]+)( .*)? *$/\1 \2/p' | awk '{ n += $2 - $1 } END { print n + 0 }'
}
phone_part() { traced video | tr '|' '\n' | sed -E -n 's:^ 1 phone ([0-9]+)-([0-9]+) *$:\1 \2:p'; }
read -r phone_in phone_out <<<"$(phone_part)"
xdotool mousemove 0 0
grab road-4-before-trim
cut=$(frame_x road-4-before-trim $((phone_out - phone_in)) "$(traced_frames)")
[ "$cut" -gt $((X + 100)) ] || fail "no clips on the track's row"
trimmed=
for _ in 1 2 3; do
  xdotool mousemove --sync $((cut - 2)) "$row"
  sleep 0.3
  xdotool mousedown 1
  for step in $(seq 1 8); do
    xdotool mousemove $((cut - 2 - 100 * step / 8)) "$row"
    sleep 0.15
  done
  sleep 0.3
  xdotool mouseup 1
  await_untraced video " 1 phone $phone_in-$phone_out " 100 && { trimmed=1; break; }
done
[ -n "$trimmed" ] || { grab road-4-no-trim; fail "dragging the phone's clip's edge did not trim it: $(traced video)"; }
sleep 1
read -r trim_in trim_out <<<"$(phone_part)"
grab road-4-trimmed
[ "$trim_in" = "$phone_in" ] && [ "$trim_out" -lt "$phone_out" ] && [ "$trim_out" -gt $((phone_out - 50)) ] ||
  fail "the phone's clip was $phone_in-$phone_out, after the drag $trim_in-$trim_out"
# Undo gives the clip back its frames; Redo trims it as the drag did.
key_until_traced ctrl+z " 1 phone $phone_in-$phone_out " || { grab road-4-trim-undo; fail "Undo left the trim: $(traced video)"; }
key_until_traced ctrl+shift+z " 1 phone $trim_in-$trim_out " || { grab road-4-trim-redo; fail "Redo did not trim again: $(traced video)"; }
[ "$(echo $(holiday_part))" = "$(echo $parts)" ] || fail "Undo and Redo of the trim changed the DV clip's parts: $(traced video)"
grab road-4-trim-redone
echo "road-edit: 4. the phone's clip trimmed to $trim_in-$trim_out, undone and redone ($SECONDS s)"
road_step trim

# 5. A transition between the phone's clip and the first part of the DV
# clip: both clicked on the track (the second with Shift), the transitions
# pane, Prism Dissolve (its third row), Apply; the track holds the
# transition between them, and its render fills its file in the Media
# folder with whole DV frames. The clicks are made again should one be lost.
xdotool mousemove 0 0
grab road-5-before-transition
read -r trim_in trim_out <<<"$(phone_part)"
cut=$(frame_x road-5-before-transition $((trim_out - trim_in)) "$(traced_frames)")
transition="$package/Media/Prism Dissolve 01.dv"
for _ in 1 2 3; do
  xdotool mousemove --sync $((X + 60)) "$row" click 1
  xdotool keydown shift mousemove --sync $((cut + 20)) "$row" click 1 keyup shift
  xdotool mousemove --sync $((X + 885)) $((Y + 508)) click 1
  sleep 1
  xdotool mousemove --sync $((X + 748)) $((Y + 90)) click 1
  sleep 1
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  await_traced video "1 phone [0-9]+-[0-9]+ \| 2 [^|]+ \| 1 holiday " 300 && break
done
grab road-5-transition
traced video | grep -qE "1 phone [0-9]+-[0-9]+ \| 2 [^|]+ \| 1 holiday " ||
  fail "Apply put no transition between the phone's clip and the DV clip: $(traced video)"
for _ in $(seq 1 600); do
  [ -e "$transition" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the transition's render began"
  sleep 0.1
done
[ -e "$transition" ] || fail "the transition was not rendered (in the Media folder: $(ls "$package/Media" | tr '\n' ' '))"
await_dv_render "$transition" "the transition"
grab road-5-rendered
echo "road-edit: 5. a transition of $frames frames between two clips ($SECONDS s)"
road_step transition

# 5. A title over the DV clip's second part (the track's last clip): the
# titles pane, Stripe Subtitle (the second row under Captions), "Road Trip"
# typed into its text field, the clip clicked on the track, Apply. The
# track holds the title clip in the part's place and its render fills its
# file in the Media folder. The clicks are made again should one be lost.
# The clips of the traced video track, "kind name in out", one a line.
track_items() { traced video | tr '|' '\n' | sed -E -n 's:^ ([0-9]+) (.*) ([0-9]+)-([0-9]+)( .*)? *$:\1 \2 \3 \4:p'; }
read -r part2_in part2_out <<<"$(holiday_part | tail -n 1)"
total=$(traced_frames)
part2_at=$((total - (part2_out - part2_in)))
xdotool mousemove 0 0
grab road-5-before-title
part2_x=$(frame_x road-5-before-title $((part2_at + (part2_out - part2_in) / 2)) "$total")
xdotool mousemove --sync $((X + 839)) $((Y + 508)) click 1
sleep 1
xdotool mousemove --sync $((X + 765)) $((Y + 74)) click 1
sleep 1
xdotool mousemove --sync $((X + 748)) $((Y + 159)) click 1
xdotool key End
for _ in $(seq 1 40); do xdotool key BackSpace; done
xdotool type --delay 20 "Road Trip"
# Tab keeps the text without a preview.
xdotool key Tab
# The title's time (its speed and pause fields, seconds:frames) made
# shorter than the clip, the track's last: 1:00 + 0:20, each field left
# with Tab as a user moving on to the next one would (a longer title than
# the last clip would run past the timeline's end, which Apply refuses with
# a panel).
for field in "710 1:00" "782 0:20"; do
  read -r field_x field_time <<<"$field"
  xdotool mousemove --sync $((X + field_x)) $((Y + 329)) click 1
  xdotool key End
  for _ in $(seq 1 8); do xdotool key BackSpace; done
  xdotool type --delay 20 "$field_time"
  xdotool key Tab
  sleep 0.5
done
sleep 1
grab road-5-title-typed
# The title takes the part's first frames; the rest of the part follows it.
# Apply is pressed again only when no title came (a second would add one).
for _ in 1 2 3; do
  xdotool mousemove --sync "$part2_x" "$row" click 1
  sleep 1
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  await_traced video " 3 Road Trip " 300 && break
done
traced video | grep -qE "\| 3 Road Trip [0-9]+-[0-9]+ \| 1 holiday/1 [0-9]+-$part2_out *$" ||
  { grab road-5-no-title; fail "Apply put no title over the start of the DV clip's second part: $(traced video)"; }
[ "$(traced video | grep -o ' 3 Road Trip ' | grep -c .)" = 1 ] || fail "Apply put more than one title on: $(traced video)"
title_media="$package/Media/Stripe Subtitle 01.dv"
for _ in $(seq 1 600); do
  [ -e "$title_media" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the title's render began"
  sleep 0.1
done
[ -e "$title_media" ] || fail "the title was not rendered (in the Media folder: $(ls "$package/Media" | tr '\n' ' '))"
await_dv_render "$title_media" "the title"
title_frames=$frames
# Where the title stands on the timeline and which frames of the DV movie
# it shows (those of the part it covers).
read -r title_in title_out <<<"$(track_items | awk '$1 == 3 { print $(NF - 1), $NF }')"
title_at=$(track_items | awk '$1 == 3 { print n; exit } { n += $NF - $(NF - 1) }')
grab road-5-title
echo "road-edit: 5. a title of $title_frames frames at frame $title_at ($SECONDS s)"
road_step title

# 6. The song's volume envelope on the music track. The volume levels show
# by the user's preference, read as the program starts (while they show,
# clips cannot be trimmed): the project is saved, the program quit, the
# preference set and the project opened again. Then a press on the envelope line half
# way along the song inserts a marker with its ramp, dragged 14 points
# down the song plays quieter from there on. The trace counts the song's
# envelope markers; a lost press leaves none, and is made again.
song_line() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def line(x, y):
    r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
    return abs(r - 65) < 12 and abs(g - 22) < 12 and abs(b - 97) < 12
best = (0, 0, 0)
for y in range(Y + H - 90, Y + H - 10):
    run = 0
    for x in range(X, X + W):
        run = run + 1 if line(x, y) else 0
        if run > best[2] - best[1]:
            best = (y, x - run + 1, x)
print(*best)
PY
}
save_until_named '^Road — DV PAL$'
peak_memory
quit_program
python3 - "$prefs" <<'PY' || fail "the preferences could not be read"
import plistlib, sys
data = open(sys.argv[1], "rb").read()
prefs = plistlib.loads(data)
prefs["EditVolumeLevels"] = True
open(sys.argv[1], "wb").write(plistlib.dumps(prefs, fmt=plistlib.FMT_BINARY if data.startswith(b"bplist") else plistlib.FMT_XML))
PY
await_launch open_road '^Road — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
await_traced audio ' song' 300 || fail "the reopened project shows no song: $(traced audio)"
song_envelope() { traced audio | tr '|' '\n' | grep ' song' | sed -E -n 's/.* envelope ([0-9]+).*/\1/p'; }
traced audio | grep -q ' song' || fail "the trace shows no song: $(traced audio)"
enveloped=
for _ in 1 2 3; do
  xdotool mousemove 0 0
  grab road-6-before-envelope
  read -r line_y line_x0 line_x1 <<<"$(song_line road-6-before-envelope)"
  [ "$line_y" -gt 0 ] && [ $((line_x1 - line_x0)) -gt 60 ] ||
    fail "no envelope line shows on the music track (the trace: $(traced audio))"
  at=$(((line_x0 + line_x1) / 2))
  xdotool mousemove --sync "$at" "$line_y"
  sleep 0.3
  xdotool mousedown 1
  for step in $(seq 1 7); do
    xdotool mousemove --sync "$at" $((line_y + 2 * step))
    sleep 0.1
  done
  xdotool mouseup 1
  for _ in $(seq 1 100); do
    [ "$(song_envelope)" ] && { enveloped=1; break 2; }
    sleep 0.1
  done
done
[ -n "$enveloped" ] || { grab road-6-no-envelope; fail "the press on the song's envelope put no marker there: $(traced audio)"; }
sleep 1
grab road-6-envelope
[ "$(song_envelope)" -ge 2 ] || fail "the song's envelope holds $(song_envelope) markers, not a marker and its ramp"
echo "road-edit: 6. the song's envelope holds $(song_envelope) markers ($SECONDS s)"
road_step envelope

# 7. A chapter marker: the chapter pane (the Window menu's key), Add Marker
# at the play head, named "Arrival" by typing; the trace counts the chapter
# on its clip. The play head is first taken a second and more into the
# timeline with the right arrow key (a chapter within the first second goes
# to the beginning).
for _ in $(seq 1 100); do
  [ "$(traced head | awk '{ print $3 }')" -ge 40 ] && break
  xdotool key --window "$main" Right
  sleep 0.2
done
chapter_head=$(traced head | awk '{ print $3 }')
chapters_traced() { traced video | grep -oE 'chapters [0-9]+' | awk '{ n += $2 } END { print n + 0 }'; }
pane_left=$((X + WIDTH - 10 - 331))
add_y=$((Y + HEIGHT - 236 - 8 - 14))
for _ in 1 2 3; do
  xdotool key --window "$main" ctrl+7
  sleep 1
  xdotool mousemove --sync $((pane_left + 8 + 49)) "$add_y" click 1
  sleep 0.5
  xdotool type --delay 30 "Arrival"
  xdotool key Return
  for _ in $(seq 1 100); do
    [ "$(chapters_traced)" -ge 1 ] && break 2
    sleep 0.1
  done
done
grab road-7-chapter
[ "$(chapters_traced)" = 1 ] || fail "Add Marker left $(chapters_traced) chapters: $(traced video)"
echo "road-edit: 7. a chapter marker at frame $chapter_head ($SECONDS s)"
road_step chapter

# 7. Play in the monitor: the Play button moves the play head on through
# the timeline until the movie ends, where it stops by itself.
heads() { grep -c '^timeline: head' "$session/log"; }
played=
for _ in 1 2 3; do
  before=$(heads) played_from=$(heads)
  xdotool mousemove --sync $((X + 335)) $((Y + 514)) click 1
  for _ in $(seq 1 100); do
    [ "$(heads)" -ge $((before + 4)) ] && { played=1; break 2; }
    sleep 0.1
  done
done
[ -n "$played" ] || { grab road-7-not-playing; fail "Play did not move the play head: $(traced head)"; }
grab road-7-playing
stopped=
for _ in $(seq 1 60); do
  before=$(heads)
  sleep 3
  [ "$(heads)" = "$before" ] && { stopped=1; break; }
done
[ -n "$stopped" ] || fail "the play head went on moving for three minutes"
# The heads traced since the press: the play ends at least a second after
# the lowest (Play at the end of the movie starts again at its beginning).
run=$(grep '^timeline: head' "$session/log" | tail -n +"$((played_from + 1))" | awk '{ print $3 }' |
  awk 'NR == 1 || $1 < low { low = $1 } { last = $1 } END { print low, last }')
read -r low last <<<"$run"
[ "$last" -ge $((low + 25)) ] || fail "the monitor played only from $low to $last"
echo "road-edit: 7. played in the monitor from $low to $last ($SECONDS s)"
road_step play

# 9. Share > Share Movie…, the movie-file tab (the last one the user chose),
# the e-mail kind: a movie file written where the save panel says, which
# lasts as long as the timeline within one frame (its video track or, when
# that ends first, the song on the music track), with a picture and a sound
# stream.
audio_end=$(traced audio | tr '|' '\n' | sed -E -n 's/^ [0-9]+ .* (-?[0-9]+) (-?[0-9]+)-(-?[0-9]+)( .*)? *$/\1 \3/p' |
  awk '$1 + $2 > n { n = $1 + $2 } END { print n + 0 }')
timeline_frames=$(traced_frames)
[ "$audio_end" -gt "$timeline_frames" ] && timeline_frames=$audio_end
# The clips pane again (its button in the pane row): the sheet hangs over it.
xdotool mousemove --sync $((X + 699)) $((Y + 508)) click 1
sleep 1
open_sheet
grab road-9-sheet
pick_kind 0
click_share
await_name 'Export Movie'
choose "$found" "$session/out/Road.mov"
await_gone 'Export Movie'
click_blank
grab road-9-sharing
await_sheet gone 1800
[ -s "$session/out/Road.mov" ] || fail "no shared movie (in the folder: $(ls "$session/out"))"
shared=$(ffprobe -v error -show_entries format=format_name,duration:stream=codec_type -of default=nw=1 "$session/out/Road.mov")
echo "$shared" | grep -q '^format_name=.*mov' || fail "the shared movie is no movie file: $shared"
echo "$shared" | grep -q '^codec_type=video$' && echo "$shared" | grep -q '^codec_type=audio$' ||
  fail "the shared movie lacks a stream: $shared"
duration=$(echo "$shared" | sed -n 's/^duration=//p')
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - int(sys.argv[2]) / 25) <= 1 / 25 + 1e-6 else 1)" \
  "$duration" "$timeline_frames" || fail "the shared movie lasts $duration s, the timeline $timeline_frames frames"
grab road-9-shared
road_keep "$session/out/Road.mov"
echo "road-edit: 9. shared as a movie file of $duration s ($SECONDS s)"
road_step share
# The movie's chapter: "Arrival" where the marker stands, within a frame.
chapter=$(ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 "$session/out/Road.mov" | grep ',Arrival$')
[ -n "$chapter" ] || fail "the shared movie has no chapter \"Arrival\": $(ffprobe -v error -show_chapters -of csv=p=0 "$session/out/Road.mov" | tr '\n' ';')"
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - int(sys.argv[2]) / 25) <= 1 / 25 + 1e-6 else 1)" \
  "${chapter%%,*}" "$chapter_head" || fail "the shared movie's chapter starts at ${chapter%%,*} s, the marker at frame $chapter_head"
echo "road-edit: the shared movie's chapter $chapter"
# The title's frames show its text: the shared movie's frame half way
# through the title against the DV movie's frame it covers, both at the
# movie's size, differ strongly in more pixels than a frame of the untitled
# first part does against its own (about 9 % against 2 %, the share's own
# compression making the 2 %).
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$session/out/Road.mov")
read -r part1_in part1_out <<<"$(holiday_part | head -n 1)"
part1_at=$(track_items | awk '$2 == "holiday" { print n; exit } { n += $NF - $(NF - 1) }')
text_share() { # timeline frame, DV movie frame: percent of strongly differing pixels
  python3 - "$session/out/Road.mov" "$fx/holiday.dv" "$1" "$2" "$size" <<'PY'
import subprocess, sys
shared, source, at, source_at, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
# By time: the shared movie may have fewer frames a second than the timeline's 25.
def frame(movie, n):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf", "select=gte(t\\,%.3f),scale=%s" % (n / 25, size),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
a, b = frame(shared, at), frame(source, source_at)
print("%.2f" % (sum(1 for p, q in zip(a, b) if abs(p - q) > 60) * 100.0 / max(len(a), 1)))
PY
}
middle=$(((title_out - title_in) / 2))
titled=$(text_share $((title_at + middle)) $((part2_in + middle)))
untitled=$(text_share $((part1_at + (part1_out - part1_in) / 2)) $(((part1_in + part1_out) / 2)))
echo "road-edit: pixels changed by the title $titled %, on the untitled part $untitled %"
python3 -c "import sys; sys.exit(0 if float('$titled') > 2 * float('$untitled') and float('$titled') > float('$untitled') + 3 else 1)" ||
  fail "the shared movie shows no title text in the title's frames ($titled % against $untitled % untitled)"
# The shared movie's pictures are the timeline's: its frame in the middle
# of the untitled first part, against the DV movie's frames that play
# there (both at the movie's size, in grey; the nearest of five, as the
# shared movie may have fewer frames a second), within a PSNR floor of
# 20 dB (the e-mail kind is small and strongly compressed), and nearer
# them than the DV movie's frame a second on.
frame_psnr() { # timeline frame, DV movie frame, frames either side: the best PSNR in dB
  python3 - "$session/out/Road.mov" "$fx/holiday.dv" "$1" "$2" "$3" "$size" <<'PY'
import math, subprocess, sys
shared, source, at, source_at, spread, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
def frame(movie, n):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf", "select=gte(t\\,%.3f),scale=%s" % (n / 25, size),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
a = frame(shared, at)
best = 0.0
for n in range(source_at - spread, source_at + spread + 1):
    b = frame(source, n)
    if not a or len(a) != len(b):
        sys.exit("the frames differ in size")
    mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
    best = max(best, 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse))
print("%.2f" % best)
PY
}
part1_middle=$(((part1_in + part1_out) / 2))
same=$(frame_psnr $((part1_at + part1_middle - part1_in)) "$part1_middle" 2)
later=$(frame_psnr $((part1_at + part1_middle - part1_in)) $((part1_middle + 25)) 0)
echo "road-edit: the shared movie's frame against the DV movie's: PSNR ${same:-none} dB, ${later:-none} dB against a second on"
python3 -c "import sys; s, l = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if s >= 20 and s > l + 3 else 1)" \
  "${same:-0}" "${later:-99}" ||
  fail "the shared movie's frame is not the timeline's (PSNR ${same:-none} dB, ${later:-none} dB a second on)"
# The song (660 Hz, its own band) plays quieter after the envelope's
# marker than before its ramp: its level in the song's first and last
# second on the timeline (the marker at volume 38 takes about 8.5 dB off).
read -r song_start song_in song_out <<<"$(traced audio | tr '|' '\n' | grep ' song' |
  sed -E -n 's/.* (-?[0-9]+) (-?[0-9]+)-(-?[0-9]+)( .*)?$/\1 \2 \3/p' | head -n 1)"
song_level() { # from, seconds
  ffmpeg -v info -ss "$1" -t "$2" -i "$session/out/Road.mov" -vn \
    -af "bandpass=f=660:width_type=q:w=8,bandpass=f=660:width_type=q:w=8,volumedetect" -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB/\1/p'
}
loud=$(song_level "$(python3 -c "print($song_start / 25)")" 1)
quiet=$(song_level "$(python3 -c "print(($song_start + $song_out - $song_in) / 25 - 1.2)")" 1)
echo "road-edit: the song at ${loud:-none} dB before the envelope's marker, ${quiet:-none} dB after it"
python3 -c "import sys; sys.exit(0 if float('${loud:-nan}') - float('${quiet:-nan}') >= 6 else 1)" ||
  fail "the song is not quieter after the envelope's marker (${loud:-none} dB, then ${quiet:-none} dB)"
road_step shared-movie-checks

# 3. A photo by File > Import (brought in last, as the timeline's drags
# above find their places by the shelf's first two clips): it comes onto
# the shelf as a still clip rendered into its move; a save while the render
# runs would first ask whether to stop it, so the render is waited for.
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$fx/Beach.jpg" || fail "ffmpeg: the photo"
import_by_menu "$fx/Beach.jpg"
await_rendered_move
await_saved saved_clips "^videoClips|0|Beach|$(basename "$rendered")|" ||
  { grab road-3-no-still; fail "the saved project holds no still playing $(basename "$rendered") on the shelf: $(saved_clips)"; }
grab road-3-photo
echo "road-edit: 3. a photo imported onto the shelf as a still moving in $(basename "$rendered") ($SECONDS s)"
road_step import-photo

# 8. Save, quit, and start again with the package on the command line: the
# same clips come back, and a save of the reopened project changes none.
save_until_named '^Road — DV PAL$'
before=$(saved_clips)
video_before=$(traced video) audio_before=$(traced audio)
[ "$(echo "$before" | grep -c .)" -ge 3 ] || fail "the saved project holds too few clips: $before"
peak_memory
quit_program
road_step save-quit
open_road() { start "$package"; }
await_launch open_road '^Road — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
grab road-8-reopened
# The reopened timeline as the trace showed it before the quit: the clips,
# the title, the envelope's markers and the chapter.
reopened=
for _ in $(seq 1 100); do
  [ "$(traced video)" = "$video_before" ] && [ "$(traced audio)" = "$audio_before" ] && { reopened=1; break; }
  sleep 0.1
done
[ -n "$reopened" ] || fail "the reopened timeline differs: before
$video_before
$audio_before
after
$(traced video)
$(traced audio)"
save_until_named '^Road — DV PAL$'
sleep 1
after=$(saved_clips)
[ "$before" = "$after" ] || fail "the reopened project differs: before
$before
after
$after"
peak_memory
quit_program
road_step reopen-save-quit
echo "road-edit: passed"
