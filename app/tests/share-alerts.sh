#!/usr/bin/env bash
# The share sheet's rules where the user meets them, on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800), through Share > Share Movie…:
# - the sheet's height for the movie-file tab and the disc-authoring tab,
#   its top edge staying put;
# - a movie-file share whose folder is removed while the movie is written
#   ends in the file-not-found alert and leaves no file;
# - the disc-authoring tab with its application already running: the movie
#   with its chapters in "Shared Movies/Platterly" and the application (a
#   program of the test's that writes down its arguments) told it was running;
# - an MPEG-4 project shared at full quality: an MPEG-4 file that lasts as
#   long as the project (within one frame), shows the timeline's first
#   clip (PSNR against the clip's own movie) and its colour clip's colour.
# - a disc that would leave less than 10 MB free asks first, and its Cancel
#   writes nothing;
#   share-alerts.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-alerts
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"
mkdir -p "$session/out"

make_platterly_stub
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" \
  DefaultShareWindowTab Kestrel PlatterlyApplication "$app"

# A project named $1 in the format $2 from the fixture: its first clip the
# movie file $3 (in its Media folder), chapters on the first and second
# clips.
make_project() { # name, format, clip file
  mkdir -p "$session/$1.TorvelProject/Media"
  python3 - "$fixture" "$session/$1.TorvelProject/$1.TorvelProj" "$2" "$3" <<'PY'
import sys
text = open(sys.argv[1]).read().replace("<string>DV-PAL</string>", "<string>%s</string>" % sys.argv[3], 1)
head, clip, rest = text.partition("<string>Clip 1</string>")
rest = rest.replace("<key>type</key>\n\t\t\t<integer>5</integer>", "<key>type</key>\n\t\t\t<integer>1</integer>", 1)
rest = rest.replace("<key>isFullColorClip</key>\n\t\t\t<true/>", "<key>file</key>\n\t\t\t<string>%s</string>" % sys.argv[4], 1)
text = head + clip + rest
for name, location, title in (("Clip 1", 0, "Opening"), ("Clip 2", 10, "Blue")):
    marker = ("<string>%s</string>\n\t\t\t<key>chapterMarkers</key>\n\t\t\t<array><dict>"
              "<key>location</key><integer>%d</integer><key>title</key><string>%s</string></dict></array>"
              % (name, location, title))
    text = text.replace("<string>%s</string>" % name, marker, 1)
open(sys.argv[2], "w").write(text)
PY
}
# The project's length in frames: every clip's, transitions too.
project_frames() { # project file
  python3 - "$1" <<'PY'
import plistlib, sys
data = open(sys.argv[1], "rb").read()
data = data.replace(b"<plist", b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "x">\n<plist', 1)
print(sum(c["out"] - c["in"] for c in plistlib.loads(data)["videoClips"]))
PY
}
launch() { # project file
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1 "$program" "$1" >"$session/log" 2>&1 &
  pid=$!
}
quit() {
  xdotool key --window "$main" ctrl+q
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not quit"
  pid=
}
# The sheet's rows on the screen down its right margin (right of the tab
# buttons and their highlight), its light grey: prints its top row and its
# height.
sheet_rows() {
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
    "$session/height.rgb" || fail "no screenshot"
  python3 - "$session/height.rgb" $((SX + 530)) "$SY" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x, top = int(sys.argv[2]), int(sys.argv[3])
light = lambda y: (lambda p: min(p) > 225 and max(p) - min(p) < 12)(data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])
first = last = top + 100
while first > 0 and light(first - 1):
    first -= 1
while last < 799 and light(last + 1):
    last += 1
print(first, last - first + 1)
PY
}
sheet_height() { local rows; rows=$(sheet_rows); echo "${rows#* }"; }
sheet_top() { local rows; rows=$(sheet_rows); echo "${rows% *}"; }
# Clicks the tab button of the destination at $1 (0 Bluetooth … 5 movie
# file: six buttons of 82 points, 4 apart, from 12) until the sheet's height
# is $2.
# The light grey ends at the sheet's frame line: 2 points are let pass.
near() { [ $(($1 - $2)) -le 2 ] && [ $(($2 - $1)) -le 2 ]; }
select_tab() { # index, height
  local h
  for _ in $(seq 1 10); do
    xdotool mousemove --sync $((SX + 12 + $1 * 86 + 41)) $((SY + 32)) click 1
    for _ in $(seq 1 20); do
      sleep 0.2
      h=$(sheet_height)
      near "$h" "$2" && return 0
    done
  done
  fail "the sheet is $h points high on tab $1, not $2"
}
# Waits (60 s at most) for the alert titled $1 after the $2 shown before,
# answers it with Return and checks that its message matches $4.
await_titled() { # title, shown before, screenshot, message pattern
  answer_titled_alert "$1" "$2" "$3"
  said=$(grep -a -A1 -- "^alert: $1 | shown\$" "$session/log" | grep -a '^alert message: ' | tail -n 1)
  said=${said#alert message: }
  [[ $said =~ $4 ]] || fail "the alert \"$1\" said \"$said\""
}
# Shares the movie at full quality (the pop-up's fifth kind) into $1, with
# $2 run once the save panel closed.
share_full_quality() { # path, then
  open_sheet
  # The sheet opens on the tab of the last share (the disc tab after the
  # disc shares): the movie-file tab is chosen first.
  select_tab 5 243
  pick_kind 4
  grab share-alerts-kind
  # A click taken while the pop-up's menu still closes is lost: Share is
  # clicked again while no save panel comes.
  for _ in 1 2 3; do
    click_share
    seek_name 'Export Movie' 150 && break
  done
  await_name 'Export Movie'
  choose "$found" "$1"
  await_gone 'Export Movie'
  eval "$2"
  click_blank
}
text_of() { # key
  python3 - "${TORVEL_SOURCE_DIR}/platform/loom/resources/en.lproj/Localizable.strings" "$1" <<'PY'
import plistlib, sys
d = plistlib.load(open(sys.argv[1], "rb"))
print(d[sys.argv[2]])
PY
}

ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/clip1.dv" || fail "ffmpeg could not make the clip"
make_project Trip DV-PAL Clip1.dv
cp "$session/clip1.dv" "$session/Trip.TorvelProject/Media/Clip1.dv"
launch "$session/Trip.TorvelProject/Trip.TorvelProj"
await_name '^Trip — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1

# The heights: top buttons (64) and bottom buttons (52) less 3, with the
# tab's views and the room above them: the movie-file tab's reach 24
# points below the tab's top over 106, the disc-authoring tab's 20 over 70.
open_sheet
grab share-alerts-sheet-movie-file
top=$(sheet_top)
movie_height=$(sheet_height)
near "$movie_height" 243 || fail "the movie-file tab's sheet is $movie_height points high, not 243"
select_tab 3 203
grab share-alerts-sheet-disc
disc_height=$(sheet_height)
[ $((movie_height - disc_height)) = 40 ] || fail "the tabs' sheets are $movie_height and $disc_height points high, not 40 apart"
[ "$(sheet_top)" = "$top" ] || fail "the sheet's top moved from $top to $(sheet_top)"
select_tab 5 243
[ "$(sheet_height)" = "$movie_height" ] || fail "back on the movie-file tab the sheet is $(sheet_height) points high"
echo "the sheet: $movie_height points on the movie-file tab, $disc_height on the disc tab, its top kept"
xdotool key Escape
await_sheet gone 300

# The folder removed while the movie is written.
fnf_title=$(text_of ShareToKS_FnfError_AlertTitle)
fnf_message=$(text_of ShareToKS_FnFError_AlertMessage)
mkdir -p "$session/out/gone"
before=$(alert_shown "$fnf_title")
share_full_quality "$session/out/gone/Lost" 'sleep 1; rm -rf "$session/out/gone"'
await_titled "$fnf_title" "$before" share-alerts-file-not-found "^${fnf_message}\$"
await_sheet gone 600
ls "$session/out/gone" >/dev/null 2>&1 && fail "the removed folder came back: $(ls -la "$session/out/gone")"
echo "a share whose folder went: \"$fnf_title\" \"$said\""

quit
launch "$session/Trip.TorvelProject/Trip.TorvelProj"
await_name '^Trip — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1

# The disc-authoring application already running: a process of its name in
# the session's list of running applications (a file named by its process
# number, which it holds locked while it runs).
mkdir -p "$session/runtime/torvel-processes"
( exec 9>"$session/runtime/torvel-processes/$BASHPID"
  printf '%08x\nPlatterly\n' 0 >&9
  flock -x 9
  exec sleep 600 ) &
running=$!
trap 'kill $running 2>/dev/null; finish' EXIT
open_sheet
select_tab 3 203
xdotool mousemove --sync $((SX + 471)) $((SY + 203 - 25)) click 1
for _ in $(seq 1 1200); do
  [ -f "$app/Contents/platterly.args" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while sharing to the disc"
  sleep 0.1
done
[ -f "$app/Contents/platterly.args" ] || fail "the disc-authoring application was never told"
movie="$session/Trip.TorvelProject/Shared Movies/Platterly/Trip.mov"
expected=$(printf 'send_platterly_torvelproject\nTrip\n%s\n1' "$movie")
[ "$(cat "$app/Contents/platterly.args")" = "$expected" ] ||
  fail "the application was told $(cat "$app/Contents/platterly.args"), not $expected"
await_sheet gone 600
frames=$(project_frames "$session/Trip.TorvelProject/Trip.TorvelProj")
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie") || fail "ffprobe cannot read $movie"
chapters=$(ffprobe -v error -show_chapters -of csv=p=0 "$movie" | wc -l)
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - int(sys.argv[2]) / 25) <= 1 / 25 + 1e-6 else 1)" \
  "$duration" "$frames" || fail "the disc's movie lasts $duration s, not $frames frames"
[ "$chapters" -ge 2 ] || fail "the disc's movie has $chapters chapters"
kill $running 2>/dev/null
echo "the disc: $movie, $duration s, $chapters chapters, the running application told so"
quit

# Too little room for the disc: a project of 8,000,000 frames (320,000 s,
# some 403 GB on a disc at 1,260,000 bytes a second) asks before writing;
# Cancel writes nothing but leaves the "Platterly" folder made.
make_project Long DV-PAL Clip1.dv
cp "$session/clip1.dv" "$session/Long.TorvelProject/Media/Clip1.dv"
python3 - "$session/Long.TorvelProject/Long.TorvelProj" <<'PY2'
import re, sys
path = sys.argv[1]
text = open(path).read()
head, clip, rest = text.partition("<string>Clip 2</string>")
rest = re.sub(r"<key>out</key>(\s*)<integer>\d+</integer>", r"<key>out</key>\1<integer>8000000</integer>", rest, count=1)
open(path, "w").write(head + clip + rest)
PY2
launch "$session/Long.TorvelProject/Long.TorvelProj"
await_name '^Long — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
rm -f "$app/Contents/platterly.args"
open_sheet
select_tab 3 203
xdotool mousemove --sync $((SX + 471)) $((SY + 203 - 25)) click 1
low_title=$(text_of ShareToPlatterly_LowDisk_AlertTitle)
answer_titled_alert "$low_title" 0 share-alerts-low-disk Return
await_sheet gone 600
[ -d "$session/Long.TorvelProject/Shared Movies/Platterly" ] || fail "the question's Cancel left no Platterly folder"
ls "$session/Long.TorvelProject/Shared Movies/Platterly/"* >/dev/null 2>&1 &&
  fail "the question's Cancel left $(ls -l "$session/Long.TorvelProject/Shared Movies/Platterly")"
[ -f "$app/Contents/platterly.args" ] && fail "the question's Cancel still told the application"
echo "too little room for the disc: \"$low_title\", Cancel wrote nothing"
quit

# An MPEG-4 project: 640 x 480 at 30000/1001, its first clip an MPEG-4
# movie with sound.
ffmpeg -v error -f lavfi -i testsrc=size=640x480:rate=30000/1001:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v mpeg4 -q:v 2 -c:a aac -ac 2 -ar 48000 "$session/clip1.mp4" || fail "ffmpeg could not make the MPEG-4 clip"
make_project Pocket MPEG Clip1.mp4
cp "$session/clip1.mp4" "$session/Pocket.TorvelProject/Media/Clip1.mp4"
launch "$session/Pocket.TorvelProject/Pocket.TorvelProj"
await_name '^Pocket — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
share_full_quality "$session/out/Pocket" ''
grab share-alerts-mpeg4-progress
await_sheet gone 1800
file=$(ls "$session/out/Pocket"* 2>/dev/null | head -n 1)
[ -n "$file" ] && [ -s "$file" ] || fail "no MPEG-4 file after sharing (in the folder: $(ls "$session/out"))"
codecs=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$file" | sort | tr '\n' ' ')
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
frames=$(project_frames "$session/Pocket.TorvelProject/Pocket.TorvelProj")
echo "MPEG-4: $file, $duration s, streams: $codecs; the project $frames frames"
case "$codecs" in *"mpeg4,video"* | *"h264,video"*) ;; *) fail "MPEG-4: no MPEG-4 video ($codecs)" ;; esac
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) - int(sys.argv[2]) * 1001 / 30000) <= 1001 / 30000 + 1e-6 else 1)" \
  "$duration" "$frames" || fail "the MPEG-4 file lasts $duration s, not $frames frames at 29.97"
psnr=$(ffmpeg -v info -nostats -i "$file" -i "$session/clip1.mp4" \
  -filter_complex "[0:v]trim=start_frame=5:end_frame=60,setpts=PTS-STARTPTS,setsar=1[a];[1:v]trim=start_frame=5:end_frame=60,setpts=PTS-STARTPTS,setsar=1[b];[a][b]psnr" \
  -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
echo "MPEG-4: the first clip's frames at $psnr dB"
python3 -c "import sys; v = sys.argv[1]; sys.exit(0 if v == 'inf' or (v and float(v) > 28) else 1)" "$psnr" ||
  fail "the MPEG-4 file's frames do not match the first clip's ($psnr dB)"
# The second clip, a colour clip (frames 75 to 125, RGB 20000 45000 65535 of
# 65535), shows its colour in the middle of its span.
ffmpeg -v error -y -i "$file" -vf "select=eq(n\\,100),scale=1:1:flags=area" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
  "$session/colour.rgb" || fail "ffmpeg could not read frame 100 of the MPEG-4 file"
python3 - "$session/colour.rgb" <<'PY' || fail "the MPEG-4 file's colour clip is not its colour"
import sys
got = open(sys.argv[1], "rb").read()[:3]
want = (20000 * 255 // 65535, 45000 * 255 // 65535, 255)
print("MPEG-4: the colour clip at frame 100:", tuple(got), "for", want)
sys.exit(0 if len(got) == 3 and all(abs(a - b) <= 12 for a, b in zip(got, want)) else 1)
PY
quit
echo "share alerts: passed"
