#!/usr/bin/env bash
# A new user's road through drops, an effect and chapters, on the display it
# is given (cmake/run-on-xvfb.sh: 1280 x 800), every step through the
# program's own windows, keys and drags: a DV-PAL project "Album" opened
# from the command line, its timeline three DV clips of 3 s; the third clip
# reversed by the effects pane's Fast/Slow/Reverse (the first two keep
# their frames); a still dropped from another program's window onto the
# shelf and one onto the clip viewer after the last clip, which the program
# renders into a moving clip; an MP3 song dropped onto the timeline's music
# row; chapter markers added in the chapter pane at the first clip and at
# the third; the timeline shared as a movie file whose chapters, read by
# ffprobe, stand where the markers do. Each step is checked in the
# program's timeline trace (TORVEL_TRACE_TIMELINE), the saved project read
# by plistutil and the files read by ffprobe. Screenshots go to the folder
# given.
#   road-drop.sh <torvel> <torvel_drag_source> <screenshot folder>
set -u
program=$1
drag_source=$2
shots=$3
mkdir -p "$shots"
test_name=road-drop
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/drag-source.sh"
. "$(dirname "$0")/share-sheet.sh"
. "$(dirname "$0")/road-times.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_TIMELINE=1 TORVEL_TRACE_ALERTS=1

fx=$session/fixtures
mkdir -p "$fx" "$session/out"
# A dropped still stands 2 s, moving from zoom 1.0 to 1.4.
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" \
  DefaultShareWindowTab Kestrel DefaultPanZoomDuration 2.0 EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.4 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
package="$session/Album.TorvelProject"
project="$package/Album.TorvelProj"
empty_project "$package" DV-PAL
clip_frames=75
n=0
for clip in beach:testsrc:300 hills:smptebars:400 town:testsrc2:500; do
  IFS=: read -r name source tone <<<"$clip"
  ffmpeg -v error -f lavfi -i "$source=size=720x576:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=$tone:sample_rate=48000:duration=3" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$package/Media/$name.dv" || fail "ffmpeg: $name.dv"
done
python3 - "$project" "$clip_frames" <<'PY' || fail "the project's clips were not written"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoClips"] = [{"version": "4", "name": name, "uniqueID": 101 + n, "class": "video", "in": 0,
                    "out": int(sys.argv[2]), "type": 1, "file": name + ".dv", "track": 1}
                   for n, name in enumerate(("beach", "hills", "town"))]
p["lastClipUniqueID"] = 103
plistlib.dump(p, open(sys.argv[1], "wb"), fmt=plistlib.FMT_XML)
PY
# The stills: a 4:3 photo and a wide one; the song, 5 s of 660 Hz.
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$fx/Harbour.jpg" || fail "ffmpeg: the first still"
ffmpeg -v error -f lavfi -i "mandelbrot=size=960x540" -frames:v 1 "$fx/Lighthouse.png" || fail "ffmpeg: the second still"
ffmpeg -v error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=5" -c:a libmp3lame -b:a 128k \
  "$fx/Shanty.mp3" || fail "ffmpeg: the song"
cd "$session" || fail "no session folder"
open_album() { start "$package"; }
await_launch open_album '^Album — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
uncut="timeline: video | 1 beach 0-$clip_frames | 1 hills 0-$clip_frames | 1 town 0-$clip_frames"
await_traced video "^$(printf '%s' "$uncut" | sed 's/|/\\|/g') *$" 300 || fail "the project opened without its clips: $(traced video)"
grab road-drop-opened
echo "road-drop: the project opened ($SECONDS s)"
road_step open

# The saved project: "kind|track|name|file|in|out|start|chapters", one clip a
# line, the chapters as "location:title" joined by commas.
saved() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
for key in ("videoClips", "audioClips"):
    for c in p.get(key, []):
        marks = ",".join("%s:%s" % (m.get("location"), m.get("title")) for m in c.get("chapterMarkers", []))
        print(key, c.get("track"), c.get("name"), c.get("file"), c.get("in"), c.get("out"), c.get("startFrame", ""),
              marks, sep="|")'
}

# 5. An effect on the third clip: the clip clicked in the clip viewer (its
# slides 85 points apart), the effects pane (its button in the pane row),
# Fast/Slow/Reverse (the list's only row), Reverse ticked, Apply. The third
# clip then plays a movie of its frames backwards, as long as it was (its
# place on the timeline the same), and the first two clips are as they were.
reversed_file="$package/Media/Fast-Slow-Reverse 01.dv"
apply_reverse $((53 + 2 * 85)) road-drop test -s "$reversed_file" ||
  { grab road-drop-not-reversed; fail "Apply did not reverse the third clip: $(traced video)"; }
await_dv_render "$reversed_file" "the reversed movie"
[ "$frames" = "$clip_frames" ] || fail "the reversed movie holds $frames frames, the clip $clip_frames"
grab road-drop-reversed
traced video | grep -qE "^timeline: video \| 1 beach 0-$clip_frames \| 1 hills 0-$clip_frames \| 1 [^|]+ 0-$clip_frames *$" ||
  fail "the effect changed more than the third clip: $(traced video)"
frame_png "$reversed_file" 0 reversed-first
frame_png "$package/Media/town.dv" $((clip_frames - 1)) town-last
frame_png "$package/Media/town.dv" 0 town-first
to_last=$(png_psnr reversed-first town-last) to_first=$(png_psnr reversed-first town-first)
echo "road-drop: the reversed movie's first frame against the clip's last: PSNR ${to_last:-none} dB, its first ${to_first:-none} dB"
python3 -c "import sys; a = float(sys.argv[1]); b = float(sys.argv[2]); sys.exit(0 if a >= 25 and a > b + 3 else 1)" \
  "${to_last:-0}" "${to_first:-99}" || fail "the reversed movie does not start on the third clip's last frame"
saved_files() { saved | awk -F'|' '$1 == "videoClips" && $2 != 0 { print ++n "|" $4 }'; }
await_saved saved_files '^3|Fast-Slow-Reverse 01\.dv$' || fail "the saved third clip does not play the reversed movie: $(saved_files)"
saved_files | grep -qx '1|beach.dv' && saved_files | grep -qx '2|hills.dv' || fail "the saved first clips changed: $(saved_files)"
third=$(traced_names | sed -n 3p)
echo "road-drop: 5. the third clip \"$third\" reversed ($SECONDS s)"
road_step effect

# 3. Stills brought in by a drop: the first from the other program's window
# onto the shelf's first place (732 points right of the window's left, 676
# up from its bottom) becomes a shelf clip; the second onto the clip viewer
# after the last slide becomes a clip at the timeline's end, which the
# program renders into a moving clip of 2 s.
# The clips pane again first (its button in the pane row): the shelf shows
# in it.
xdotool mousemove --sync $((X + 699)) $((Y + 508)) click 1
sleep 1
# A still is rendered into its move as it comes in; a save while a render
# runs would first ask whether to stop it, so each render is waited for.
drag_in "$fx/Harbour.jpg" $((X + 732)) $((Y + HEIGHT - 676)) road-drop-shelf
await_rendered_move
shelf_render=$rendered
end_source
await_saved saved '^videoClips|0|Harbour' || { grab road-drop-no-shelf-still; fail "the still dropped on the shelf is not a shelf clip: $(saved)"; }
grab road-drop-shelf-dropped
# The still's own picture is kept in the Media folder as it was dropped,
# its move rendered into the clip's file.
still_image() { # clip name: the file of its picture
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(*[c.get("stillImage") for c in plistlib.loads(sys.stdin.buffer.read())["videoClips"] if c.get("name") == sys.argv[1]][:1])' "$1"
}
shelf_file=$(saved | awk -F'|' '$1 == "videoClips" && $2 == 0 && $3 ~ /^Harbour/ { print $4; exit }')
[ "$shelf_file" = "$(basename "$shelf_render")" ] || fail "the shelf's still plays $shelf_file, not its rendered move $(basename "$shelf_render")"
cmp -s "$fx/Harbour.jpg" "$package/Media/$(still_image Harbour)" || fail "the shelf's still's picture \"$(still_image Harbour)\" is not the dropped file"
drag_in "$fx/Lighthouse.png" $((X + 53 + 3 * 85)) $((Y + 655)) road-drop-viewer
# The second still's render: another whole clip of 50 frames.
rendered=
for _ in $(seq 1 1200); do
  for f in "$package"/Media/Video\ [0-9]*.dv; do
    [ "$f" != "$shelf_render" ] && [ -f "$f" ] && [ "$(stat -c %s "$f")" = 7200000 ] && rendered=$f
  done
  [ -n "$rendered" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering the dropped still"
  sleep 0.1
done
[ -n "$rendered" ] || { grab road-drop-no-render; ls -l "$package/Media" >&2; fail "the still dropped after the last clip was not rendered"; }
grab road-drop-viewer-dropped
end_source
await_traced video " 1 [^|]+ 0-$clip_frames \| [0-9]+ [^|]+ [0-9]+-[0-9]+ *$" 300 ||
  fail "the dropped still is not after the third clip: $(traced video)"
still_name=$(traced_names | sed -n 4p)
read -r still_in still_out <<<"$(traced video | tr '|' '\n' | sed -n 5p | sed -E 's/.* ([0-9]+)-([0-9]+)( .*)? *$/\1 \2/')"
[ $((still_out - still_in)) = 50 ] || fail "the dropped still lasts $((still_out - still_in)) frames, not 50: $(traced video)"
first=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,0)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
last=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,49)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
[ "$first" != "$last" ] || fail "the dropped still's clip does not move"
await_saved saved "^videoClips|1|$still_name|$(basename "$rendered")|" ||
  fail "the saved still does not play its rendered move $(basename "$rendered"): $(saved)"
cmp -s "$fx/Lighthouse.png" "$package/Media/$(still_image "$still_name")" ||
  fail "the still's picture \"$(still_image "$still_name")\" is not the dropped file"
echo "road-drop: 3. stills dropped on the shelf and after the last clip (\"$still_name\") ($SECONDS s)"
road_step drop-stills

# 3. The song dropped: carried over the clip viewer, which switches to the
# timeline, and let go on the music row (50 points above the window's
# bottom); the saved project holds it on the music track (1), its length
# the song's within a frame, its file in the Media folder.
song_frames=125
drag_in "$fx/Shanty.mp3" $((X + 300)) $((Y + HEIGHT - 50)) road-drop-song $((X + 300)) $((Y + 655))
await_saved saved '^audioClips|1|Shanty' || { grab road-drop-no-song; fail "the dropped song is not on the music track: $(saved)"; }
end_source
grab road-drop-song-dropped
IFS='|' read -r _ _ song_name song_file song_in song_out song_start _ <<<"$(saved | grep '^audioClips|1|Shanty' | head -n 1)"
[ $((song_out - song_in - song_frames)) -le 1 ] && [ $((song_frames - song_out + song_in)) -le 1 ] ||
  fail "the dropped song lasts $((song_out - song_in)) frames, not $song_frames"
[ -s "$package/Media/$song_file" ] || fail "the song's file \"$song_file\" is not in the Media folder"
echo "road-drop: 3. the song \"$song_name\" dropped on the music track at frame $song_start ($SECONDS s)"
road_step drop-song

# 7. Chapters at two clips: the play head taken into the first clip and
# then into the third with the arrow key (Shift moves it ten frames), the
# chapter pane (the Window menu's key), Add Marker, a name typed. The trace
# counts each clip's chapters; the saved project holds them on those clips.
timeline_video=$((3 * clip_frames + still_out - still_in))
head_at() { traced head | awk '{ print $3 }'; }
head_to() { # frame: the play head moved right until it is there or further
  for _ in $(seq 1 100); do
    [ "$(head_at)" -ge "$1" ] && return 0
    if [ $(($1 - $(head_at))) -ge 10 ]; then xdotool key --window "$main" shift+Right; else xdotool key --window "$main" Right; fi
    sleep 0.2
  done
  fail "the arrow key did not take the play head to frame $1: $(traced head)"
}
chapters_traced() { traced video | grep -oE 'chapters [0-9]+' | awk '{ n += $2 } END { print n + 0 }'; }
pane_left=$((X + WIDTH - 10 - 331))
add_y=$((Y + HEIGHT - 236 - 8 - 14))
add_chapter() { # name, chapters wanted
  for _ in 1 2 3; do
    xdotool key --window "$main" ctrl+7
    sleep 1
    xdotool mousemove --sync $((pane_left + 8 + 49)) "$add_y" click 1
    sleep 0.5
    xdotool type --delay 30 "$1"
    xdotool key Return
    for _ in $(seq 1 100); do
      [ "$(chapters_traced)" -ge "$2" ] && return 0
      sleep 0.1
    done
  done
  grab road-drop-no-chapter
  fail "Add Marker left $(chapters_traced) chapters, not $2: $(traced video)"
}
# The arrow keys go to the timeline once it holds the keyboard (the dropped
# song is selected at first, and the arrows would move it; the chapter pane
# keeps the keys after a chapter is named): the first clip is clicked on
# the video track's row (591 points below the window's top), Home takes the
# play head to the start, and the arrow key on from there. The arrows keep
# the play head within the selected clip, so a later frame is reached from
# the end (End) with the left arrow key.
focus_timeline() { # key (Home or End), pattern of the play head it leaves
  xdotool windowactivate --sync "$main" 2>/dev/null
  for _ in 1 2 3 4 5; do
    xdotool mousemove --sync $((X + 60)) $((Y + 591)) click 1
    sleep 0.5
    xdotool key --window "$main" "$1"
    await_traced head "$2" 50 && return 0
  done
  fail "$1 did not take the play head where it goes: $(traced head)"
}
head_from_start() { # frame
  focus_timeline Home ' 0$'
  head_to "$1"
}
head_from_end() { # frame
  focus_timeline End " $((timeline_video - 1))\$| $((song_start + song_out - song_in - 1))\$"
  for _ in $(seq 1 100); do
    [ "$(head_at)" -le "$1" ] && return 0
    if [ $(($(head_at) - $1)) -ge 10 ]; then xdotool key --window "$main" shift+Left; else xdotool key --window "$main" Left; fi
    sleep 0.2
  done
  fail "the arrow key did not take the play head back to frame $1: $(traced head)"
}
head_from_start 40
sleep 1
first_chapter=$(head_at)
add_chapter Arrival 1
head_from_end $((2 * clip_frames + 40))
sleep 1
second_chapter=$(head_at)
add_chapter Homeward 2
grab road-drop-chapters
[ "$(chapters_traced)" = 2 ] || fail "the chapter pane left $(chapters_traced) chapters: $(traced video)"
traced video | grep -qE "^timeline: video \| 1 beach 0-$clip_frames chapters 1 \| 1 hills 0-$clip_frames \| 1 [^|]+ 0-$clip_frames chapters 1 \|" ||
  fail "the chapters are not on the first and the third clip: $(traced video)"
chapter_rows() { saved | awk -F'|' '$1 == "videoClips" && $2 != 0 && $8 != "" { print ++n "|" $3 "|" $8 }'; }
await_saved chapter_rows '^2|' || fail "the saved project holds no two chapters: $(saved)"
[ "$(chapter_rows | tr '\n' ';')" = "1|beach|$first_chapter:Arrival;2|$third|$((second_chapter - 2 * clip_frames)):Homeward;" ] ||
  fail "the saved chapters are $(chapter_rows | tr '\n' ';'), not Arrival at $first_chapter and Homeward at $second_chapter"
echo "road-drop: 7. chapters at frames $first_chapter and $second_chapter ($SECONDS s)"
road_step chapters

# 9. Share > Share Movie…, the movie-file tab, the e-mail kind: a movie
# file as long as the timeline (its video, or the song where that ends
# later) within a frame, whose chapters stand where the markers do.
timeline_frames=$((3 * clip_frames + 50))
[ $((song_start + song_out - song_in)) -gt "$timeline_frames" ] && timeline_frames=$((song_start + song_out - song_in))
# The clips pane again (its button in the pane row): the sheet hangs over it.
xdotool mousemove --sync $((X + 699)) $((Y + 508)) click 1
sleep 1
open_sheet
pick_kind 0
click_share
await_name 'Export Movie'
choose "$found" "$session/out/Album.mov"
await_gone 'Export Movie'
click_blank
grab road-drop-sharing
await_sheet gone 1800
movie="$session/out/Album.mov"
[ -s "$movie" ] || fail "no shared movie (in the folder: $(ls "$session/out"))"
grab road-drop-shared
shared=$(ffprobe -v error -show_entries format=duration:stream=codec_type -of default=nw=1 "$movie")
echo "$shared" | grep -q '^codec_type=video$' && echo "$shared" | grep -q '^codec_type=audio$' ||
  fail "the shared movie lacks a stream: $shared"
duration=$(echo "$shared" | sed -n 's/^duration=//p')
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - int(sys.argv[2]) / 25) <= 1 / 25 + 1e-6 else 1)" \
  "$duration" "$timeline_frames" || fail "the shared movie lasts $duration s, the timeline $timeline_frames frames"
chapters=$(ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 "$movie")
echo "road-drop: the shared movie of $duration s, its chapters $(echo "$chapters" | tr '\n' ';')"
python3 - "$first_chapter" "$second_chapter" <<PY || fail "the shared movie's chapters are not Arrival at frame $first_chapter and Homeward at frame $second_chapter: $(echo "$chapters" | tr '\n' ';')"
import sys
rows = [line.split(",", 1) for line in """$chapters""".splitlines() if line]
named = [(title, float(start)) for start, title in rows if title in ("Arrival", "Homeward")]
wanted = [("Arrival", int(sys.argv[1]) / 25), ("Homeward", int(sys.argv[2]) / 25)]
sys.exit(0 if [t for t, _ in named] == [t for t, _ in wanted]
         and all(abs(a - b) <= 1 / 25 + 1e-6 for (_, a), (_, b) in zip(named, wanted)) else 1)
PY
echo "road-drop: 9. shared as a movie file with its two chapters ($SECONDS s)"
road_step share

# 8. Saved, quit and opened again from the command line: the reversed
# clip, the stills' moves, the song and both chapters come back as they
# were, in the trace and in the file.
peak_memory
reopen_unchanged open_album '^Album — DV PAL$' saved
[ "$(chapter_rows | tr '\n' ';')" = "1|beach|$first_chapter:Arrival;2|$third|$((second_chapter - 2 * clip_frames)):Homeward;" ] ||
  fail "the reopened project's chapters are $(chapter_rows | tr '\n' ';')"
road_step save-quit-reopen
quit_program
echo "road-drop: passed"
