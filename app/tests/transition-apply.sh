#!/usr/bin/env bash
# Applies a transition in the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): a DV-PAL project with two 4-second
# clips that ffmpeg makes, opened from the command line; both clips clicked
# in the clip viewer, the transitions pane, Prism Dissolve, Apply. The
# placeholder renders into the Media folder; the rendered file's frames are
# counted with ffprobe and its first and last frames compared (PSNR) with
# the clips' frames that the transition starts from and ends on; one Undo
# takes the transition off and one Redo puts it back.
#   transition-apply.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=transition-apply
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Two.TorvelProject/Media"
media="$session/Two.TorvelProject/Media"
for i in 1 2; do
  source=testsrc
  [ "$i" = 2 ] && source=smptebars
  ffmpeg -v error -f lavfi -i "$source=size=720x576:rate=25:duration=4" -f lavfi -i sine=frequency=440:duration=4 \
    -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$media/Clip$i.dv" ||
    fail "ffmpeg could not make clip $i"
done
python3 - "$session/Two.TorvelProject/Two.TorvelProj" <<'PY'
import plistlib, re, sys
clips = [{"version": "4", "name": "Clip %d" % i, "uniqueID": 100 + i, "class": "video", "in": 0, "out": 100,
          "type": 1, "file": "Clip%d.dv" % i, "track": 1} for i in (1, 2)]
project = {"version": "4", "videoStandard": "DV-PAL", "playheadPosition": 0, "timelineZoom": 0,
           "lastClipUniqueID": 110, "videoClips": clips, "audioClips": []}
text = re.sub(rb"<!DOCTYPE[^>]*>",
              b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.com/DTDs/PropertyList-1.0.dtd">',
              plistlib.dumps(project), count=1)
open(sys.argv[1], "wb").write(text)
PY

export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_TIMELINE=1
start "$session/Two.TorvelProject"
found=
for _ in $(seq 1 300); do
  found=$(xdotool search --onlyvisible --name '^Two' 2>/dev/null | head -n 1)
  [ -n "$found" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the project's window came up"
  sleep 0.1
done
[ -n "$found" ] || fail "no project window"
xdotool windowactivate --sync "$found" 2>/dev/null
sleep 1
shot() { ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"; }

# Both clips, the transitions pane, Prism Dissolve (the third row, after
# Fade In and Fade Out), Apply; the whole
# sequence again should a click be lost on a loaded machine (the render's
# file shows within a minute of the Apply).
file="$media/Prism Dissolve 01.dv"
for attempt in 1 2 3; do
  xdotool mousemove --sync 185 680 click 1
  xdotool keydown shift mousemove --sync 270 680 click 1 keyup shift
  xdotool mousemove --sync 1017 535 click 1
  sleep 1
  xdotool mousemove --sync 880 117 click 1
  sleep 1
  [ "$attempt" = 1 ] && shot transition-apply-chosen
  xdotool mousemove --sync 1084 489 click 1
  for _ in $(seq 1 600); do
    [ -e "$file" ] && break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the render began"
    sleep 0.1
  done
done
[ -e "$file" ] || fail "Apply made no transition (nothing in $(ls "$media" | tr '\n' ' '))"

# The render's file grows one frame at a time until it is whole.
await_dv_render "$file" "the transition's media"
shot transition-apply-rendered

# The transition starts on the first clip's frame where it begins and ends
# on the second clip's frame where it ends.
frame() { ffmpeg -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$session/$3.png"; }
frame "$file" 0 first
frame "$file" $((frames - 1)) last
frame "$media/Clip1.dv" $((100 - frames)) before
frame "$media/Clip2.dv" $((frames - 1)) after
psnr() { ffmpeg -v info -i "$session/$1.png" -i "$session/$2.png" -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.]*' | cut -d: -f2; }
start=$(psnr first before)
end=$(psnr last after)
echo "transition-apply: $frames frames; PSNR first/clip 1 ${start:-none} dB, last/clip 2 ${end:-none} dB"
python3 -c "import sys; sys.exit(0 if float('${start:-0}') > 25 and float('${end:-0}') > 25 else 1)" ||
  fail "the rendered transition does not run from the first clip to the second"

# Apply is one undo step: one Edit > Undo (from the menu bar) gives the
# clips back as they were, one Redo (its key) puts the transition back.
main=$found
applied=$(traced video)
echo "$applied" | grep -q ' Prism Dissolve ' || fail "the trace shows no transition: $applied"
undone=
for _ in 1 2 3; do
  press_menu_item Edit 2 301 && { undone=1; break; }
  xdotool key Escape
  sleep 0.5
done
[ -n "$undone" ] || fail "Edit > Undo was off after Apply"
await_traced video '^timeline: video \| 1 Clip 1 0-100 \| 1 Clip 2 0-100 *$' 150 ||
  { shot transition-apply-undo; fail "one Undo after Apply left $(traced video)"; }
xdotool key --window "$main" ctrl+shift+z
await_traced video ' Prism Dissolve ' 150 && [ "$(traced video)" = "$applied" ] ||
  { shot transition-apply-redo; fail "Redo gave $(traced video), not $applied"; }
shot transition-apply-redone
xdotool key --window "$found" ctrl+q
echo "transition applied and rendered"
