#!/usr/bin/env bash
# Drives the File menu's commands by their keys on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): New (DV-PAL) through the new-project
# panel, Open of a project with ten clips (the first a DV movie), a second
# of play in the monitor (its picture checked against ffmpeg's decoding of
# the frame at the play head), Save As to a new package, Quit;
# then starts the program again with the new package on the command line
# and checks that it opens with the same clips (the saved file through
# plistutil, the timeline in screenshots) and that Open of another project
# over it leaves nothing behind (the leak checker at exit), and that a project whose media
# file is missing opens after the missing-file report. The launch and quit
# steps are traced and their order checked.
#   project-commands.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=project-commands
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Videos"
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session"

# The project with clips: the fixture in a package of its own, its first
# clip made three seconds of a DV-PAL movie that ffmpeg writes into the
# package's Media folder, the play head on its first frame.
mkdir -p "$session/Ten.TorvelProject/Media"
dv="$session/Ten.TorvelProject/Media/Clip1.dv"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$dv" || fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj" 0

export TORVEL_TRACE_LIFECYCLE=1 TORVEL_TRACE_TIMELINE=1
# A screenshot once the monitor's picture (left of the panes, above the
# play controls) has settled: the same in two grabs in a row, 60 s at most,
# since a loaded machine draws the last frame late.
grab_settled() {
  for _ in $(seq 1 120); do
    [ -f "$session/$1.rgb" ] && mv "$session/$1.rgb" "$session/$1.previous.rgb"
    grab "$1"
    [ -f "$session/$1.previous.rgb" ] && python3 - "$session/$1.rgb" "$session/$1.previous.rgb" <<'PY' && return 0
import sys
a, b = (open(name, "rb").read() for name in sys.argv[1:3])
sys.exit(0 if all(a[(y * 1280 + 132) * 3:(y * 1280 + 800) * 3] == b[(y * 1280 + 132) * 3:(y * 1280 + 800) * 3]
                  for y in range(40, 520)) else 1)
PY
  done
  fail "the monitor's picture did not settle for \"$1\""
}
# Clip names of a project file, in order, through plistutil.
clip_names() {
  plistutil -i "$1" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read())["videoClips"]:
    print(clip["name"])'
}

start
await_name '^Torvel$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
grab project-commands-launch

# New: the panel with the format options, a name typed, Create.
xdotool key --window "$main" ctrl+n
await_name 'Create a New Project'
grab project-commands-new-panel
choose "$found" "$session/Fresh"
await_name '^Fresh — DV PAL$'
grab project-commands-new
[ -f "$session/Fresh.TorvelProject/Fresh.TorvelProj" ] || fail "no new project file"
[ "$(plistutil -i "$session/Fresh.TorvelProject/Fresh.TorvelProj" -f xml | grep -A1 videoStandard | tail -n 1 | tr -d '\t')" = "<string>DV-PAL</string>" ] ||
  fail "the new project is not DV-PAL"

# Open: the project with clips, chosen by its project file.
xdotool key --window "$found" ctrl+o
await_name 'Open a Project'
choose "$found" "$session/Ten.TorvelProject/Ten.TorvelProj"
await_name '^Ten — DV PAL$'
grab project-commands-open

# Play for a second from the space key and stop it the same way; the play
# head the program then saves says which frame the monitor shows.
# A busy machine may lose a key or start late: the traced play head says
# when it moved and when it stands again.
head_now() { traced head | tr -dc '0-9'; }
for _ in $(seq 1 5); do
  xdotool key --window "$found" space
  sleep 1
  xdotool key --window "$found" space
  for _ in $(seq 1 30); do
    [ "$(head_now)" -gt 0 ] 2>/dev/null && break
    sleep 0.1
  done
  [ "$(head_now)" -gt 0 ] 2>/dev/null && break
done
[ "$(head_now)" -gt 0 ] 2>/dev/null || fail "the space key did not play the movie"
# Still moving: the first press was lost and the second started it.
before=$(head_now)
sleep 0.6
[ "$(head_now)" = "$before" ] || xdotool key --window "$found" space
for _ in $(seq 1 50); do
  before=$(head_now)
  sleep 0.6
  [ "$(head_now)" = "$before" ] && break
done
grab_settled project-commands-played

# Save As: a new package, which the program then shows.
xdotool key --window "$found" ctrl+shift+s
await_name 'Save Project As'
choose "$found" "$session/Saved"
await_name '^Saved — DV PAL$'
grab project-commands-saved-as
xdotool key --window "$found" ctrl+q
await_end
# Under the leak checker a leak fails the program's exit.
[ "$status" -eq 0 ] || fail "the program ended with status $status"
saved="$session/Saved.TorvelProject/Saved.TorvelProj"
[ -f "$saved" ] && [ -d "$session/Saved.TorvelProject/Media" ] || fail "no saved package"
[ "$(clip_names "$saved")" = "$(clip_names "$fixture")" ] || fail "the saved project's clips differ from the opened one's"
cp "$session/log" "$session/first-log"

# The monitor's picture changed with the play and is ffmpeg's decoding of
# the movie's frame at the saved play head, within a PSNR floor.
frame=$(plistutil -i "$saved" -f xml | grep -A1 playheadPosition | tail -n 1 | tr -dc '0-9')
[ -n "$frame" ] && [ "$frame" -gt 0 ] && [ "$frame" -lt 75 ] || fail "the play head did not move into the movie clip: ${frame:-none}"
python3 - "$session" "$frame" "$dv" <<'PY' || fail "the monitor does not show the frame at the play head"
import math, subprocess, sys
folder, frame, dv = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def shot(name):
    return open(folder + "/" + name, "rb").read()
played = shot("project-commands-played.rgb")
# The picture: the bounding box of the movie's coloured pixels in the
# window's monitor area (left of the panes, above the play controls).
xs, ys = [], []
for y in range(40, 520):
    for x in range(132, 800):
        i = (y * 1280 + x) * 3
        if max(played[i:i + 3]) - min(played[i:i + 3]) > 120:
            xs.append(x)
            ys.append(y)
if not xs:
    sys.exit("no picture in the monitor")
x, y, w, h = min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
print("monitor: picture at %d,%d, %d x %d" % (x, y, w, h))
def part(data):
    return b"".join(data[((y + r) * 1280 + x) * 3:((y + r) * 1280 + x + w) * 3] for r in range(h))
def psnr(a, b):
    mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
expected = subprocess.run(["ffmpeg", "-v", "error", "-i", dv, "-vf", "select=eq(n\\,%d),scale=%d:%d" % (frame, w, h),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout
before, after = part(shot("project-commands-open.rgb")), part(played)
changed, match = psnr(before, after), psnr(after, expected)
print("monitor: PSNR of the picture before and after play %.1f dB; against ffmpeg's frame %d %.1f dB" % (changed, frame, match))
sys.exit(0 if changed < 30 and match > 24 else 1)
PY

# Again, with the saved package on the command line.
start "$session/Saved.TorvelProject"
await_name '^Saved — DV PAL$'
grab project-commands-reopened
# Open of a project with clips over this one, which has clips too: what the
# first held goes with it (the leak checker runs at the end).
xdotool key --window "$found" ctrl+o
await_name 'Open a Project'
choose "$found" "$session/Ten.TorvelProject/Ten.TorvelProj"
# The close of a project with clips and the open of another take a while
# on a loaded machine: 90 s.
await_name '^Ten — DV PAL$' 900
xdotool key --window "$found" ctrl+q
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status after an open over an open project"

python3 - "$session" <<'PY' || fail "the reopened timeline differs"
import sys
folder = sys.argv[1]
a = open(folder + "/project-commands-open.rgb", "rb").read()
b = open(folder + "/project-commands-reopened.rgb", "rb").read()
# The clip row of the timeline: 1280 wide, rows 630 to 720.
rows = lambda d: d[630 * 1280 * 3:720 * 1280 * 3]
differing = sum(1 for x, y in zip(rows(a), rows(b)) if abs(x - y) > 8)
dark = sum(1 for i in range(0, len(rows(a)), 3) if sum(rows(a)[i:i + 3]) < 150)
print("timeline row: %d differing bytes, %d dark pixels" % (differing, dark))
sys.exit(0 if differing < 2000 and dark > 20000 else 1)
PY

# The launch and quit steps in their order.
for log in "$session/first-log" "$session/log"; do
  order=$(grep -E '^(launch|quit):' "$log" | tr '\n' '|')
  echo "trace: $order"
  expected_launch='launch: running flag set|launch: main window made|'
  expected_quit='quit: idle timer stopped|quit: window frame saved|quit: prepared|quit: trash window closed|quit: core preferences written|quit: views emptied|quit: terminate now|'
  case $order in
    "$expected_launch"*"launch: launching flag cleared|launch: idle timer created|$expected_quit") ;;
    *) fail "the launch and quit steps are out of order: $order" ;;
  esac
done
grep -q 'launch: opening project' "$session/log" || fail "the package on the command line was not opened at launch"

# A project whose media file is gone: the missing-file report, then the
# project without that clip.
mkdir -p "$session/Gone.TorvelProject/Media"
python3 - "$fixture" "$session/Gone.TorvelProject/Gone.TorvelProj" <<'PY'
import sys
text = open(sys.argv[1]).read().replace("<string>Clip 1</string>",
                                        "<string>Clip 1</string>\n\t\t\t<key>file</key>\n\t\t\t<string>Gone.dv</string>", 1)
open(sys.argv[2], "w").write(text)
PY
start "$session/Gone.TorvelProject"
# The report comes before the main window: an alert of 440 x 151 whose
# left button, Continue, opens the project without the file.
found=
for _ in $(seq 1 300); do
  found=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  [ -n "$found" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the missing-file report"
  sleep 0.1
done
[ -n "$found" ] || fail "no missing-file report"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$found")"
[ "$HEIGHT" -lt 300 ] || fail "no missing-file report before the main window"
grab project-commands-missing-report
xdotool mousemove --sync $((X + 263)) $((Y + 119)) click 1
# Then the alert that the clip is left out, with the file as it was kept.
report=$found
found=
for _ in $(seq 1 300); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" = "$report" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    # The loading panel is 113 high, an alert 146 or more.
    [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ] && found=$w
  done
  [ -n "$found" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the clip left out was told of"
  sleep 0.1
done
[ -n "$found" ] || fail "the clip left out was not told of"
xdotool windowactivate --sync "$found" 2>/dev/null
xdotool key --window "$found" Return
[ -f "$session/Gone.TorvelProject/Gone (as opened).~TorvelProj" ] || fail "the file as it was is not kept"
await_name '^Gone — DV PAL'
grab project-commands-missing-opened
echo "project commands: ok"
