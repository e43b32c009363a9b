#!/usr/bin/env bash
# Audio clips dragged on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800): a DV-PAL project with a voice on the voice track and a song
# on the music track. The song dragged up onto the voice row moves there and
# along it; a song of the user's music library dragged from the audio pane
# shows the drop indicator on the music row where it will land and becomes
# a music clip starting at that frame; the voice's right crop handle dragged
# with Option (the Alt key) held plays the movie under the mouse and trims
# the voice; the song deleted into the project trash is dragged from the
# trash window back onto the voice row. Each step is read back from the
# saved project with plistutil.
#   audio-drag.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=audio-drag
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ShowWaveforms true
mkdir -p "$session/Music"
ffmpeg -v error -f lavfi -i "sine=frequency=550:sample_rate=44100:duration=3" -c:a libmp3lame \
  -metadata title="Rain Dance" -metadata artist="Cloud Band" "$session/Music/rain.mp3" ||
  fail "ffmpeg could not make the song of the library"

dv_clip_package Drag "$fixture"
# A mono voice of an odd rate and a song, both made by ffmpeg.
ffmpeg -v error -f lavfi -i "aevalsrc='(0.2+0.7*abs(sin(t*1.5)))*sin(2*PI*330*t)':d=3:s=22050" \
  -ac 1 -c:a pcm_s16le "$package/Media/Voice.wav" || fail "ffmpeg could not make the voice"
ffmpeg -v error -f lavfi -i "aevalsrc='0.4*sin(2*PI*220*t)*abs(sin(PI*t))+0.3*sin(2*PI*277*t)':d=4:s=48000" \
  -ac 2 -c:a pcm_s16be "$package/Media/Song.aiff" || fail "ffmpeg could not make the song"
audio_clips_into_project "$package/Drag.TorvelProj" "Voice|Voice.wav|2|0|75|3" "Song|Song.aiff|1|100|100|4"

# The clips made from the library's song: "start track name", one a line.
saved_rain() {
  plistutil -i "$package/Drag.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("audioClips", []):
    if "rain" in str(clip.get("file", "")):
        print(clip.get("startFrame"), clip.get("track"), clip.get("name"))'
}
# The named audio clip of the saved project: "start track in out".
saved() {
  plistutil -i "$package/Drag.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("audioClips", []):
    if clip.get("name") == sys.argv[1]:
        print(clip.get("startFrame"), clip.get("track"), clip.get("in"), clip.get("out"))' "$1"
}
save_until() { # a shell test on the saved project, tried for 10 s
  for _ in $(seq 1 20); do
    xdotool key --window "$main" ctrl+s
    sleep 0.5
    eval "$1" && return 0
  done
  return 1
}
# The clips of the audio rows (under the video row, whose clips may be
# purple too) on a screenshot: for each purple run of each row's band (top
# first, then left to right) its middle row and its first and last column.
bands() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def purple(x, y):
    r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
    return b > g + 40 and r > g + 10
bands = []
for y in range(Y + H - 112, Y + H - 30):
    if sum(1 for x in range(X, X + W) if purple(x, y)) <= 20:
        continue
    if bands and y - bands[-1][-1] <= 2:
        bands[-1].append(y)
    else:
        bands.append([y])
for band in bands:
    if len(band) <= 10:
        continue
    y = band[len(band) // 2]
    runs, start, last = [], None, None
    for x in range(X, X + W):
        if purple(x, y):
            if start is None or x - last > 8:
                if start is not None:
                    runs.append((start, last))
                start = x
            last = x
    if start is not None:
        runs.append((start, last))
    for a, b in runs:
        if b - a > 10:
            print(y, a, b)
PY
}

start "$package"
await_name '^Drag — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
# The timeline half of the toggle (64 x 22 at 10, 160 from the window's
# bottom left).
xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
sleep 1.5
grab audio-drag-timeline
mapfile -t rows < <(bands audio-drag-timeline)
[ "${#rows[@]}" -ge 2 ] || fail "the voice and music rows do not both show a clip (${rows[*]})"
read -r voice_y voice_x0 voice_x1 <<<"${rows[0]}"
read -r music_y song_x0 song_x1 <<<"${rows[${#rows[@]} - 1]}"
echo "voice row $voice_y ($voice_x0..$voice_x1), music row $music_y ($song_x0..$song_x1)"
[ "$music_y" -gt "$voice_y" ] || fail "the rows are not one above the other"

# The song dragged up onto the voice row and 150 points right.
sx=$((song_x0 + 30))
moved=
for attempt in 1 2 3; do
  xdotool mousemove --sync "$sx" "$music_y" mousedown 1
  for step in $(seq 1 15); do
    xdotool mousemove --sync $((sx + step * 10)) $((music_y + (voice_y - music_y) * step / 15))
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.5
  if save_until '[ "$(saved Song | cut -d" " -f2)" = 2 ]'; then moved=1; break; fi
  grab audio-drag-retry
  sx=$(( $(bands audio-drag-retry | tail -1 | cut -d" " -f2) + 30 ))
done
grab audio-drag-moved
[ -n "$moved" ] || fail "the song did not move onto the voice track ($(saved Song))"
read -r song_start song_track _ song_out <<<"$(saved Song)"
[ "$song_start" -gt 100 ] || fail "the song did not move along the voice row (start frame $song_start)"

# Where frames are on the screen now: the song's band on the voice row.
mapfile -t rows < <(bands audio-drag-moved)
read -r _ song_x0 song_x1 <<<"$(printf '%s\n' "${rows[@]}" | sort -k2 -n | tail -1)"
echo "the song's band after the move: $song_x0..$song_x1 (start $song_start, $song_out frames)"
frame_x() { python3 -c "import sys; print(round($song_x0 + ($1 - $song_start) * ($song_x1 + 1 - $song_x0) / $song_out))"; }
x_frame() { python3 -c "import sys; print(round($song_start + ($1 - $song_x0) * $song_out / ($song_x1 + 1 - $song_x0)))"; }

# The audio pane's song list: the library's one song.
show_audio_pane "the music library holds 1 songs" || fail "the audio pane did not read the music library"
sleep 1
pane_x=$((X + 675 + 8))
row=$((Y + 119))
# The song played for a moment: it becomes the library's current song, whose
# title a drop of its file gives the clip.
xdotool mousemove --sync $((pane_x + 60)) "$row" click 1
sleep 0.5
xdotool mousemove --sync $((X + 805)) $((Y + 438)) click 1
sleep 1.5
grab audio-drag-playing
xdotool mousemove --sync $((X + 805)) $((Y + 438)) click 1
sleep 0.5
# The song dragged onto the music row between the voice's end and the
# video's end, held there for a look at the indicator, then dropped.
target_x=$(frame_x 130)
dropped=
for attempt in 1 2 3; do
  xdotool mousemove --sync $((pane_x + 60)) "$row" click 1
  sleep 0.3
  xdotool mousemove --sync $((pane_x + 60)) "$row" mousedown 1
  for step in $(seq 1 16); do
    xdotool mousemove --sync $((pane_x + 60 + (target_x - pane_x - 60) * step / 16)) $((row + (music_y - row) * step / 16))
    sleep 0.05
  done
  xdotool mousemove --sync $((target_x + 1)) "$music_y"
  sleep 0.3
  xdotool mousemove --sync "$target_x" "$music_y"
  sleep 0.8
  grab audio-drag-indicator
  xdotool mouseup 1
  if save_until '[ -n "$(saved_rain)" ]'; then dropped=1; break; fi
done
grab audio-drag-song-dropped
[ -n "$dropped" ] || fail "the song of the library did not reach the music track"
# The indicator: a blue column on the music row near the pointer.
indicator=$(python3 - "$session/audio-drag-indicator.rgb" "$target_x" "$music_y" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
hits = set()
for y in range(y0 - 8, y0 + 8):
    for x in range(x0 - 12, x0 + 12):
        r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
        if b > 180 and r < 80 and g < 130:
            hits.add(x)
print(len(hits))
PY
)
[ "$indicator" -ge 2 ] || fail "no drop indicator drawn on the music row while the song was held there"
[ "$(saved_rain | wc -l)" = 1 ] || fail "the song of the library was dropped more than once ($(saved_rain | tr '\n' ';'))"
read -r rain_start rain_track rain_name <<<"$(saved_rain)"
[ "$rain_track" = 1 ] || fail "the song of the library is not on the music track (track $rain_track)"
[ "$rain_name" = "Rain Dance" ] || fail "the dropped song is named '$rain_name', not after its title"
expected=$(x_frame "$target_x")
[ $((rain_start - expected)) -le 4 ] && [ $((expected - rain_start)) -le 4 ] ||
  fail "the song of the library starts at frame $rain_start, dropped at frame $expected"

# Option-drag of the voice's right crop handle: the movie plays backwards
# towards the pointer and the out point follows the play head.
mapfile -t rows < <(bands audio-drag-song-dropped)
read -r voice_y voice_x0 voice_x1 <<<"$(printf '%s\n' "${rows[@]}" | sort -k2 -n | head -1)"
echo "the voice's band: $voice_x0..$voice_x1 on row $voice_y"
trimmed=
for attempt in 1 2 3; do
  xdotool mousemove --sync $((voice_x1 - 1)) "$voice_y"
  xdotool keydown alt
  xdotool mousedown 1
  for step in $(seq 1 8); do
    xdotool mousemove --sync $((voice_x1 - 1 - step * 8)) "$voice_y"
    sleep 0.05
  done
  sleep 1.5
  grab audio-drag-varispeed
  xdotool mouseup 1
  xdotool keyup alt
  if save_until '[ "$(saved Voice | cut -d" " -f4)" -lt 75 ]'; then trimmed=1; break; fi
done
[ -n "$trimmed" ] || fail "the Option-drag of the voice's crop handle did not trim it ($(saved Voice))"
read -r _ _ voice_in voice_out <<<"$(saved Voice)"
[ "$voice_in" -lt "$voice_out" ] || fail "the voice's in point passed its out point ($voice_in, $voice_out)"

# The library's song deleted into the project trash, then its row dragged
# from the trash window onto the voice row: it leaves the trash and lands
# there, near where the drag image's left edge was.
trash_count() {
  plistutil -i "$package/Drag.TorvelProj" -f xml | python3 -c '
import plistlib, sys
print(len(plistlib.loads(sys.stdin.buffer.read()).get("audioTrashClips", [])))'
}
deleted=
for attempt in 1 2 3; do
  xdotool mousemove --sync "$(frame_x $((rain_start + 10)))" "$music_y" click 1
  sleep 0.5
  xdotool key BackSpace
  if save_until '[ "$(trash_count)" = 1 ]'; then deleted=1; break; fi
done
[ -n "$deleted" ] || fail "the song's clip did not go into the project trash"
for _ in 1 2 3; do
  xdotool mousemove --sync $((X + 92)) $((Y + HEIGHT - 171)) click 1
  seek_name '^Project Trash$' 50 && break
done
await_name '^Project Trash$' 10
trash_window=$found
sleep 1
grab audio-drag-trash
eval "$(xdotool getwindowgeometry --shell "$trash_window" | sed 's/^/T/')"
target_x=$(frame_x 160)
back=
for attempt in 1 2 3; do
  xdotool mousemove --sync $((TX + 120)) $((TY + 38)) mousedown 1 sleep 0.3 mousemove_relative 10 10 sleep 0.3 \
    mousemove $((target_x - 40)) $((voice_y + 30)) sleep 0.3 mousemove "$target_x" "$voice_y" sleep 0.8 mouseup 1
  if save_until '[ "$(trash_count)" = 0 ] && [ "$(saved_rain | cut -d" " -f2)" = 2 ]'; then back=1; break; fi
done
grab audio-drag-from-trash
[ -n "$back" ] || fail "the song's clip did not come back from the trash onto the voice track ($(saved_rain))"
read -r back_start _ <<<"$(saved_rain)"
pointer=$(x_frame "$target_x")
[ "$back_start" -le "$pointer" ] && [ "$back_start" -gt $((pointer - 60)) ] ||
  fail "the clip from the trash starts at frame $back_start, the pointer was at frame $pointer"

quit_program
echo "audio-drag: ok"
