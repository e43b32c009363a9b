#!/usr/bin/env bash
# The Edit, Advanced and Help menus' commands on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), in a DV-PAL project whose first clip
# is a DV movie, the play head on its frame 40: Edit > Create Still Frame
# puts a still of that frame on the shelf (its picture compared with
# ffmpeg's decoding of the frame), Advanced > Letterbox turns the selected
# movie clip into a new clip with black bars above and below (ffprobe reads
# it), Help > Torvel on the Web hands the web site's address to the
# desktop's opener and Help > Keyboard Shortcuts shows the help window on
# its page, and Quit by its key there ends the program.
#   menu-commands.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=menu-commands
. "$(dirname "$0")/session.sh"

export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1
# The desktop's opener: writes what it is given.
mkdir -p "$session/bin"
cat >"$session/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >>"$session/opened"
OPENER
chmod +x "$session/bin/xdg-open"
export PATH="$session/bin:$PATH"

package="$session/Box.TorvelProject"
project="$package/Box.TorvelProj"
mkdir -p "$package/Media"
dv="$package/Media/Clip1.dv"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -pix_fmt yuv420p -c:v dvvideo -f dv "$dv" ||
  fail "ffmpeg could not make the clip's movie"
cp "$dv" "$session/source.dv"
movie_clip_project "$fixture" "$project" 40

start "$package"
await_name '^Box — DV PAL$' 600
main=$found
sleep 1

save() {
  xdotool key --window "$main" ctrl+s
  sleep 1
}
shelf_has_still() {
  save
  saved_clip_rows | grep -q '^shelfClips | .* | .\+ |'
}

# Create Still Frame: a still clip of frame 40, selected on the shelf.
press_until Edit 2 335 shelf_has_still
grab menu-commands-still
still=$(saved_clip_rows | grep '^shelfClips' | head -n 1 | awk -F' [|] ' '{print $3}')
[ -f "$package/Media/$still" ] || fail "the still clip's file \"$still\" is not in the project's Media folder"
# Named from the still's base name, like every clip the program makes.
[[ $still =~ ^Still\ [0-9]+\.dv$ ]] || fail "the still clip's file is named \"$still\""
saved_clip_rows | grep -q '^shelfClips | Still' || fail "the still clip's name is not its file's: $(saved_clip_rows | grep '^shelfClips')"
echo "menu-commands: still clip $(saved_clip_rows | grep '^shelfClips' | head -n 1)"
python3 - "$package/Media/$still" "$session/source.dv" <<'PY' || fail "the still clip is not the movie's frame 40"
import math, subprocess, sys
still, dv = sys.argv[1], sys.argv[2]
def decode(path, n):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\,%d),scale=720:576" % n,
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout
def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
picture = decode(still, 0)
right, wrong = psnr(picture, decode(dv, 40)), psnr(picture, decode(dv, 10))
print("menu-commands: the still against frame 40 %.1f dB, against frame 10 %.1f dB" % (right, wrong))
sys.exit(0 if right > 20 and right > wrong else 1)
PY

# Letterbox: the movie clip selected alone (the others are colour clips,
# which are not converted); its file goes aside with an "x" in front and a
# new file under the old name takes its place in the timeline, with black
# bars above and below.
xdotool key --window "$main" ctrl+a
sleep 0.5
letterboxed() { grep -q '^panel: Letterboxing | closed$' "$session/log"; }
press_until Advanced 3 650 letterboxed
grab menu-commands-letterboxed
save
[ -f "$package/Media/xClip1.dv" ] || fail "the letterboxed clip's old file was not put aside as xClip1.dv"
boxed=$(saved_clip_rows | grep '^videoClips' | head -n 1 | awk -F' [|] ' '{print $3}')
[ "$boxed" != Clip1.dv ] && [ "$boxed" != xClip1.dv ] || fail "the first clip still plays \"$boxed\""
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$package/Media/$boxed")
echo "menu-commands: letterboxed clip $boxed: $probe"
[ "$probe" = "dvvideo,720,576" ] ||
  fail "the letterboxed clip is not DV-PAL: $probe; the Media folder: $(ls -l "$package/Media" | tr '\n' ' ')"
[ "$(frames_of "$package/Media/$boxed")" = "$(frames_of "$session/source.dv")" ] ||
  fail "the letterboxed clip has $(frames_of "$package/Media/$boxed") frames, its source $(frames_of "$session/source.dv")"
python3 - "$package/Media/$boxed" <<'PY' || fail "the letterboxed clip has no bars above and below"
import subprocess, sys
rows = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
def mean(y):
    return sum(rows[y * 720:(y + 1) * 720]) / 720
top, middle, bottom = mean(20), mean(288), mean(556)
print("menu-commands: rows 20, 288, 556 average %.0f, %.0f, %.0f" % (top, middle, bottom))
sys.exit(0 if top < 24 and bottom < 24 and middle > 40 else 1)
PY
grep -a '^alert: ' "$session/log" && fail "an alert was shown"

# Help > Torvel on the Web: the opener gets the site's address.
opened() { [ -s "$session/opened" ]; }
press_until Help 5 477 opened
[ "$(cat "$session/opened")" = "https://www.torvel.org/" ] || fail "the opener was given \"$(cat "$session/opened")\""
# Help > Keyboard Shortcuts: the help window on its page (it comes over
# the menu bar's corner, so last).
help_shown() { seek_name '^Torvel Help$' 1; }
press_until Help 5 476 help_shown
sleep 1
grab menu-commands-keyboard-shortcuts
# Quit by its key with the help window in front ends the program, with no
# question (the project was saved).
help=$found
quit_program "$help"
grep -a '^alert: ' "$session/log" && fail "an alert was shown at quit"
echo "menu-commands: still frame, letterbox, keyboard shortcuts and the web site from their menus; quit from the help window"
