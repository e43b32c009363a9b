#!/usr/bin/env bash
# Shares a project as movie files through the program's own Share menu and
# sheet on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800): the
# project of ten clips (the first a DV movie with sound, a title, two
# transitions, a gap, three chapters and a song on the music track) opened
# from the command line; Share > Share Movie… opens the sheet on its
# movie-file tab; each kind (e-mail, full quality DV, mobile phone) is
# picked in the pop-up, shared and saved through the save panel, and the
# file is read by ffprobe: the project's length within one frame, a video
# and a sound stream, the codec of the kind, the project's chapters (in the
# two that have room for them); the DV movie's pictures match the first
# clip's and the title's render, the song is heard under a silent clip, and
# the phone's movie matches the DV movie's pictures. A share cancelled from
# the sheet while it writes leaves no file; a share onto a disk that fills
# ends in the disk-full alert and leaves no file. Screenshots of the sheet
# and its progress go to the screenshot folder.
#   share-movie.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-movie
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"

mkdir -p "$session/runtime" "$session/config/Torvel" "$session/out" && chmod 700 "$session/runtime"
cat >"$session/config/Torvel/org.torvel.Torvel.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>DefaultVideoFormat</key>
	<string>DV-PAL</string>
	<key>DefaultVideoFrameRate</key>
	<integer>1</integer>
	<key>DefaultDirectory</key>
	<string>$session/out</string>
	<key>DefaultShareWindowTab</key>
	<string>Kestrel</string>
</dict>
</plist>
PLIST

# The project: the fixture in a package, its first clip three seconds of a
# DV-PAL movie with a tone, chapters on the first clip, on the second and on
# the one after the first transition, and a song on the music track that
# goes on under the silent colour clips.
mkdir -p "$session/Trip.TorvelProject/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/Trip.TorvelProject/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
ffmpeg -v error -f lavfi -i color=c=black:size=720x576:rate=25:duration=4 -f lavfi \
  -i anullsrc=sample_rate=48000:channel_layout=stereo -shortest \
  -vf "drawtext=text=Summer:fontcolor=white:fontsize=96:x=(w-text_w)/2:y=(h-text_h)/2" \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -f dv "$session/Trip.TorvelProject/Media/Title.dv" || fail "ffmpeg could not make the title's render"
ffmpeg -v error -f lavfi -i sine=frequency=880:duration=6:sample_rate=48000 -ac 2 -c:a pcm_s16be \
  "$session/Trip.TorvelProject/Media/Song.aiff" || fail "ffmpeg could not make the song"
python3 - "$fixture" "$session/Trip.TorvelProject/Trip.TorvelProj" <<'PY'
import sys
text = open(sys.argv[1]).read()
head, clip, rest = text.partition("<string>Clip 1</string>")
rest = rest.replace("<key>type</key>\n\t\t\t<integer>5</integer>", "<key>type</key>\n\t\t\t<integer>1</integer>", 1)
rest = rest.replace("<key>isFullColorClip</key>\n\t\t\t<true/>", "<key>file</key>\n\t\t\t<string>Clip1.dv</string>", 1)
text = head + clip + rest
def chapter(name, location, title):
    global text
    marker = ("<string>%s</string>\n\t\t\t<key>chapterMarkers</key>\n\t\t\t<array><dict>"
              "<key>location</key><integer>%d</integer><key>title</key><string>%s</string></dict></array>"
              % (name, location, title))
    assert text.count("<string>%s</string>" % name) == 1
    text = text.replace("<string>%s</string>" % name, marker, 1)
# A title over black in place of the fourth clip, its render beside the
# other media.
title = """<string>Clip 4</string>
\t\t\t<key>titlePairs</key><array><dict><key>pairTitle</key><string>Summer</string></dict></array>
\t\t\t<key>titleOverBlack</key><true/>
\t\t\t<key>pluginName</key><string>Scrolling Title</string>
\t\t\t<key>pluginType</key><integer>101</integer>
\t\t\t<key>file</key><string>Title.dv</string>"""
head, clip, rest = text.partition("<string>Clip 4</string>")
assert clip
rest = rest.replace("<key>type</key>\n\t\t\t<integer>5</integer>", "<key>type</key>\n\t\t\t<integer>3</integer>", 1)
rest = rest.replace("<key>isFullColorClip</key>\n\t\t\t<true/>", "", 1)
text = head + title + rest
chapter("Clip 1", 0, "Opening")
chapter("Clip 2", 10, "Blue")
chapter("Clip 3", 5, "After the dissolve")
song = """<array>
\t\t<dict>
\t\t\t<key>version</key><string>4</string>
\t\t\t<key>name</key><string>Song</string>
\t\t\t<key>uniqueID</key><integer>150</integer>
\t\t\t<key>class</key><string>audio</string>
\t\t\t<key>file</key><string>Song.aiff</string>
\t\t\t<key>in</key><integer>0</integer>
\t\t\t<key>out</key><integer>150</integer>
\t\t\t<key>startFrame</key><integer>0</integer>
\t\t\t<key>duration</key><integer>6</integer>
\t\t\t<key>track</key><integer>1</integer>
\t\t</dict>
\t</array>"""
assert text.count("<key>audioClips</key>\n\t<array/>") == 1
text = text.replace("<key>audioClips</key>\n\t<array/>", "<key>audioClips</key>\n\t" + song)
open(sys.argv[2], "w").write(text)
PY

start() {
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    TORVEL_TRACE_MENUS=1 "$program" "$@" >"$session/log" 2>&1 &
  pid=$!
}
# Waits ($2 tenths of a second, 300 unless told) for a visible window whose
# name matches; sets $found.
await_name() {
  found=
  for _ in $(seq 1 "${2:-300}"); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  fail "no window \"$1\""
}
# Waits ($2 tenths of a second) until no visible window matches.
await_gone() {
  for _ in $(seq 1 "${2:-300}"); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\" to close"
    sleep 0.1
  done
  fail "\"$1\" stayed open"
}
grab() {
  sleep 0.3
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
# Cancel on the progress tab.
click_cancel_in_progress() { xdotool mousemove --sync $((SX + 367)) $((SY + 182)) click 1; }

start "$session/Trip.TorvelProject/Trip.TorvelProj"
await_name '^Trip — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1

# Frames of the project's timeline as the program measures them: the length
# of the monitor's movie is what every shared file must last.
probe_frames() { # file
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
probe_duration() { # file
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}
probe_codecs() { # file
  ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$1" | sort | tr '\n' ' '
}

share_as() { # pop-up index, file name, expected video codec, its frame rate
  open_sheet
  grab "share-movie-sheet-$2"
  pick_kind "$1"
  grab "share-movie-kind-$2"
  click_share
  await_name 'Export Movie'
  choose "$found" "$session/out/$2"
  await_gone 'Export Movie'
  click_blank
  grab "share-movie-progress-$2"
  await_sheet gone 1800
  file=$(ls "$session/out/$2"* 2>/dev/null | head -n 1)
  [ -n "$file" ] && [ -s "$file" ] || fail "no file $2 after sharing (in the folder: $(ls "$session/out"))"
  frames=$(probe_frames "$file")
  duration=$(probe_duration "$file")
  codecs=$(probe_codecs "$file")
  echo "$2: $file, $frames frames, $duration s, streams: $codecs"
  case "$codecs" in *"$3,video"*) ;; *) fail "$2: no $3 video stream ($codecs)" ;; esac
  case "$codecs" in *",audio"*) ;; *) fail "$2: no sound ($codecs)" ;; esac
  python3 - "$duration" "$frames" "$expected_frames" "$4" "$2" <<'PY' || fail "$2 does not last as long as the project"
import sys
duration, frames, expected, rate, name = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
seconds = expected / 25
print("%s: %.3f s and %d frames against the project's %.3f s (%d frames at %g)" % (name, duration, frames, seconds, round(seconds * rate), rate))
ok = abs(duration - seconds) <= 1 / 25 + 1e-6 and abs(frames - seconds * rate) <= 1
sys.exit(0 if ok else 1)
PY
  [ "${5:-}" = chapters ] && check_chapters "$file" "$2"
  return 0
}

# The project's chapters as frames of the whole movie and titles, one a
# line: each clip starts where the ones before it (transitions too) end.
project_chapters() {
  python3 - "$session/Trip.TorvelProject/Trip.TorvelProj" <<'PY'
import plistlib, sys
data = open(sys.argv[1], "rb").read()
data = data.replace(b"<plist", b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "x">\n<plist', 1)
start = 0
for clip in plistlib.loads(data)["videoClips"]:
    for marker in clip.get("chapterMarkers", []):
        print("%d,%s" % (start + marker["location"], marker["title"]))
    start += clip["out"] - clip["in"]
PY
}
# The file's chapters, read by ffprobe, against the project's: the same
# titles in the same order, each within one frame of its place.
check_chapters() { # file, name
  ffprobe -v error -show_chapters -of json "$1" >"$session/chapters.json" || fail "$2: ffprobe could not read the chapters"
  project_chapters >"$session/chapters.expected"
  python3 - "$session/chapters.json" "$session/chapters.expected" "$2" <<'PY' || fail "$2: its chapters are not the project's"
import json, sys
got = [(float(c["start_time"]) * 25, c.get("tags", {}).get("title")) for c in json.load(open(sys.argv[1]))["chapters"]]
expected = [(int(line.split(",", 1)[0]), line.split(",", 1)[1].rstrip("\n")) for line in open(sys.argv[2])]
print("%s: chapters %s, the project's %s" % (sys.argv[3], [(round(f, 2), t) for f, t in got], expected))
ok = len(got) == len(expected) and all(t == et and abs(f - ef) <= 1 for (f, t), (ef, et) in zip(got, expected))
sys.exit(0 if ok else 1)
PY
}
# The mean loudness (dB) of the file's sound from $2 s for $3 s.
sound_level() { # file, start, seconds
  ffmpeg -v info -nostats -ss "$2" -t "$3" -i "$1" -vn -af volumedetect -f null - 2>&1 |
    sed -n 's/.*mean_volume: *\([-0-9.inf]*\) dB.*/\1/p' | tail -n 1
}

expected_frames=$(python3 - "$session/Trip.TorvelProject/Trip.TorvelProj" <<'PY'
import plistlib, sys
data = open(sys.argv[1], "rb").read()
data = data.replace(b"<plist", b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "x">\n<plist', 1)
p = plistlib.loads(data)
total = 0
for clip in p["videoClips"]:
    # A transition plays between the clips on either side, rendered or not.
    total += clip["out"] - clip["in"]
print(total)
PY
)
echo "the project: $expected_frames frames"

share_as 0 Email h263 10 chapters
share_as 4 FullQuality dvvideo 25
# The DV movie shows the timeline's pictures: its frames 5 to 49 (the first
# clip) against the clip's own DV frames, above 30 dB.
psnr=$(ffmpeg -v info -nostats -i "$session/out/FullQuality.dv" -i "$session/Trip.TorvelProject/Media/Clip1.dv" \
  -filter_complex "[0:v]trim=start_frame=5:end_frame=50,setpts=PTS-STARTPTS[a];[1:v]trim=start_frame=5:end_frame=50,setpts=PTS-STARTPTS[b];[a][b]psnr" \
  -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
echo "FullQuality: the first clip's frames at $psnr dB"
python3 -c "import sys; v = sys.argv[1]; sys.exit(0 if v == 'inf' or (v and float(v) > 30) else 1)" "$psnr" ||
  fail "the DV movie's frames do not match the first clip's ($psnr dB)"
# The title plays in the fourth clip's place: the movie's frames from its
# start on against its render's.
title_at=$(python3 - "$session/Trip.TorvelProject/Trip.TorvelProj" <<'PY'
import plistlib, sys
data = open(sys.argv[1], "rb").read()
data = data.replace(b"<plist", b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "x">\n<plist', 1)
start = 0
for clip in plistlib.loads(data)["videoClips"]:
    if clip.get("type") == 3:
        print(start)
        break
    start += clip["out"] - clip["in"]
PY
)
psnr=$(ffmpeg -v info -nostats -i "$session/out/FullQuality.dv" -i "$session/Trip.TorvelProject/Media/Title.dv" \
  -filter_complex "[0:v]trim=start_frame=$((title_at + 5)):end_frame=$((title_at + 50)),setpts=PTS-STARTPTS[a];[1:v]trim=start_frame=5:end_frame=50,setpts=PTS-STARTPTS[b];[a][b]psnr" \
  -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
echo "FullQuality: the title's frames from frame $title_at at $psnr dB"
python3 -c "import sys; v = sys.argv[1]; sys.exit(0 if v == 'inf' or (v and float(v) > 30) else 1)" "$psnr" ||
  fail "the DV movie does not show the title ($psnr dB)"
# The song plays on under the silent colour clip after the DV movie: its
# sound from 3.3 s to 3.9 s is the music's.
level=$(sound_level "$session/out/FullQuality.dv" 3.3 0.6)
echo "FullQuality: the sound under the second clip at $level dB"
python3 -c "import sys; v = sys.argv[1]; sys.exit(0 if v and v != '-inf' and float(v) > -40 else 1)" "$level" ||
  fail "the music is not heard under the second clip ($level dB)"
share_as 5 Phone h263 15 chapters
# The phone's movie shows the timeline's pictures: each of its frames
# against the full-quality movie's at that time, brought to its size.
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file")
psnr=$(ffmpeg -v info -nostats -i "$file" -i "$session/out/FullQuality.dv" \
  -filter_complex "[1:v]fps=15,scale=${size%x*}:${size#*x},setsar=1[b];[0:v]setsar=1[a];[a][b]psnr" \
  -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
echo "Phone ($size): the timeline's frames at $psnr dB"
python3 -c "import sys; v = sys.argv[1]; sys.exit(0 if v == 'inf' or (v and float(v) > 22) else 1)" "$psnr" ||
  fail "the phone's movie does not show the timeline's pictures ($psnr dB)"

# Cancel while the full-quality DV movie is written (after the shares above,
# the longest write of the kinds): the sheet goes, no file stays, and no
# alert says anything was shared or went wrong.
open_sheet
pick_kind 4
click_share
await_name 'Export Movie'
choose "$found" "$session/out/Cancelled"
await_gone 'Export Movie'
click_blank
grab share-movie-progress
# The save panel's name completion may still be up and take a click:
# Cancel is clicked again while the sheet stays (five times at most).
for _ in 1 2 3 4 5; do
  sheet_shown || break
  click_cancel_in_progress
  sleep 0.5
done
await_sheet gone 600
ls "$session/out/Cancelled"* >/dev/null 2>&1 &&
  fail "a cancelled share left $(ls -l "$session/out/Cancelled"*), $(probe_duration "$session/out/Cancelled"*) s"
# Only the project window stays: no alert stands over it.
sleep 1
for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
  [ "$window" = "$main" ] || fail "a cancelled share left a window up: \"$(xdotool getwindowname "$window")\""
done
echo "a cancelled share left no file"

xdotool key --window "$main" ctrl+q
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit"
echo "shared as e-mail, full quality and phone movies"

# A disk that fills while the movie is written: the program runs with a
# file-size limit (the limit's signal ignored, so a write past it fails as
# on a full disk). The DV share ends in the disk-full alert, with nothing
# half written at the chosen path; after the alert the sheet goes and
# nothing else stands over the project window.
start_limited() {
  ( trap '' XFSZ; ulimit -f 4096
    HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
      TORVEL_TRACE_MENUS=1 exec "$program" "$@" ) >"$session/log" 2>&1 &
  pid=$!
}
start_limited "$session/Trip.TorvelProject/Trip.TorvelProj"
await_name '^Trip — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
open_sheet
pick_kind 4
click_share
await_name 'Export Movie'
choose "$found" "$session/out/DiskFull"
await_gone 'Export Movie'
click_blank
# The write fails once the file reaches the limit; the alert comes after
# the half-written file went (a window of the alert's size may show while
# the write still runs: the progress panel).
for _ in $(seq 1 3000); do
  other_window && ! ls "$session/out/DiskFull"* >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while sharing onto a full disk"
  sleep 0.1
done
other_window || fail "no alert after sharing onto a full disk"
ls "$session/out/DiskFull"* >/dev/null 2>&1 && fail "a share onto a full disk left $(ls -l "$session/out/DiskFull"*)"
grab share-movie-disk-full
echo "a share onto a full disk: the alert \"$other\", no file"
# Return answers the alert; pressed again while the alert stays (a press
# may be lost on a loaded machine).
answered=
for _ in $(seq 1 10); do
  other_window || { answered=1; break; }
  xdotool windowactivate --sync "$other_id" 2>/dev/null
  xdotool key --window "$other_id" Return 2>/dev/null
  for _ in $(seq 1 50); do other_window || break; sleep 0.1; done
done
[ -n "$answered" ] || fail "the alert \"$other\" stayed up"
await_sheet gone 600
ls "$session/out/DiskFull"* >/dev/null 2>&1 && fail "a share onto a full disk left $(ls -l "$session/out/DiskFull"*) after its alert"
xdotool key --window "$main" ctrl+q
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit"
echo "a full disk gave its alert and left no file"

