#!/usr/bin/env bash
# A title whose frames run across a transition, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): the fixture project (DV-PAL, colour
# clips) whose first transition has its rendered media (20 DV frames that
# ffmpeg makes); the titles pane, the style Stripe Subtitle, a title typed
# into its text field, the second clip (50 frames, then the transition)
# selected and Apply. The title renders over the clip, the transition and
# the clip after it: its media holds every frame and the saved project (read
# with plistutil) holds the title where the clip and the transition were.
# With "missing" the transition has no media: the render fails, says so in
# its own alert, and the clip and the transition are back as they were.
# Screenshots go to the folder given.
#   titles-transition.sh <torvel> <screenshot folder> <fixture project file> [missing]
set -u
program=$1
shots=$2
fixture=$3
variant=${4:-}
mkdir -p "$shots"
test_name=titles-transition
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_ALERTS=1

write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session"
package="$session/Titles.TorvelProject"
media="$package/Media"
mkdir -p "$media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=0.8 -f lavfi -i sine=frequency=440:duration=0.8 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$media/Cross Dissolve.dv" ||
  fail "ffmpeg could not make the transition's media"
# The first transition (unique identifier 103) plays that media.
python3 - "$fixture" "$package/Titles.TorvelProj" <<'PY' || fail "the fixture's transition was not given its media"
import sys
text = open(sys.argv[1]).read()
head, found, rest = text.partition("<key>uniqueID</key>\n\t\t\t<integer>103</integer>")
if not found:
    sys.exit(1)
open(sys.argv[2], "w").write(head + found + "\n\t\t\t<key>file</key>\n\t\t\t<string>Cross Dissolve.dv</string>" + rest)
PY
[ "$variant" = missing ] && cp "$fixture" "$package/Titles.TorvelProj" && rm -f "$media/Cross Dissolve.dv"

# The clips of the saved project in order: "name type frames", one a line.
saved_clips() {
  plistutil -i "$package/Titles.TorvelProj" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    print(clip.get("name"), clip.get("type"), clip.get("out", 0) - clip.get("in", 0), clip.get("file", "-"))'
}

fixture_clips=$(saved_clips)
start "$package"
await_name '^Titles — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
# The Titles pane's button, then Stripe Subtitle and its title field (as in
# titles-apply.sh).
xdotool mousemove --sync $((X + 839)) $((Y + HEIGHT - 213)) click 1
sleep 2
xdotool mousemove --sync $((X + 765)) $((Y + 74)) click 1
sleep 1
xdotool mousemove --sync $((X + 748)) $((Y + 159)) click 1
xdotool key End
for _ in $(seq 1 40); do xdotool key BackSpace; done
xdotool type --delay 20 "Over Dissolve"
xdotool key Tab
sleep 1
# The second clip of the clip viewer, then Apply, pressed again while no
# render has started (two minutes).
xdotool mousemove --sync $((X + 135)) $((Y + HEIGHT - 68)) click 1
sleep 1
for _ in $(seq 1 6); do
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  for _ in $(seq 1 200); do
    [ -f "$media/Stripe Subtitle 01.dv" ] && break 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended after Apply"
    sleep 0.1
  done
done
if [ ! -f "$media/Stripe Subtitle 01.dv" ]; then
  grab titles-transition-no-render
  fail "Apply started no title render"
fi
if [ "$variant" = missing ]; then
  # The render fails on the transition's first frame: its own alert names
  # the title, the media goes and the clips are back.
  await_log '^alert: “Over Dissolve” could not be rendered\. | shown$' 1200 ||
    fail "the failed render showed no alert of its own"
  grab titles-transition-failed
  for _ in $(seq 1 20); do
    grep -q '^alert: “Over Dissolve” could not be rendered\. | answered$' "$session/log" && break
    xdotool key --window "$main" Return
    sleep 1
  done
  [ -f "$media/Stripe Subtitle 01.dv" ] && fail "the failed render's media stayed"
  await_saved saved_clips -v '^Over Dissolve ' || fail "the failed title stayed in the saved project ($(saved_clips | tr '\n' ';'))"
  [ "$(saved_clips)" = "$fixture_clips" ] ||
    fail "after the failed render the clips are not as before Apply: $(saved_clips | tr '\n' ';')"
  quit_program
  echo "a title over a transition without media failed with its alert"
  exit 0
fi
await_dv_render "$media/Stripe Subtitle 01.dv" "the title's media"
grab titles-transition-rendered
await_saved saved_clips '^Over Dissolve 3 [0-9]* Stripe Subtitle 01.dv$' ||
  fail "the saved project holds no rendered title over the transition ($(saved_clips | tr '\n' ';'))"
saved_clips | grep -q '^Cross Dissolve 2 20 Cross Dissolve.dv$' &&
  fail "the transition under the title stayed in the list ($(saved_clips | tr '\n' ';'))"
length=$(saved_clips | sed -n 's/^Over Dissolve 3 \([0-9]*\) .*/\1/p')
[ "$frames" = "$length" ] || fail "the title is $length frames long, its media $frames"
# The title's frame on the transition: its picture (ffmpeg's test pattern)
# under the text, not black.
ffmpeg -v error -y -i "$media/Stripe Subtitle 01.dv" -vf "select=eq(n\\,60)" -frames:v 1 \
  "$shots/titles-transition-frame.png" || fail "the title's frame could not be read"
lit=$(ffmpeg -v error -i "$shots/titles-transition-frame.png" -f rawvideo -pix_fmt gray - | python3 -c '
import sys
data = sys.stdin.buffer.read()
print(sum(1 for v in data if v > 40) * 100.0 / max(len(data), 1))')
python3 -c "import sys; sys.exit(0 if float('${lit:-0}') > 50 else 1)" ||
  fail "the title's frame over the transition is dark (lit pixels ${lit:-none} %)"
quit_program
echo "a title rendered over a transition"
