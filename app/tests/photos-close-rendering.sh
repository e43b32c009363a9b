#!/usr/bin/env bash
# A photo applied from the photos pane with a long move, its render under
# way, and the project closed: the program says the clip is still being
# rendered, Quit goes on to the question to save, Save. The saved project
# keeps the photo's still on the timeline and the program ends clean.
#   photos-close-rendering.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-close-rendering
. "$(dirname "$0")/session.sh"
library="$session/Library"
mkdir -p "$library"
ffmpeg -v error -f lavfi -i testsrc2=size=3000x2000 -frames:v 1 -q:v 2 "$library/Portrait.jpg" ||
  fail "ffmpeg could not make the photo"
portrait_move_seconds=30.0
start_on_portrait_photo
pane_click $((331 - 98 + 45)) 22
for _ in $(seq 1 600); do
  ls "$package"/Media/Video\ [0-9]*.dv >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$package"/Media/Video\ [0-9]*.dv >/dev/null 2>&1 || fail "no render began"
grab photos-close-rendering-rendering
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+w
answer_titled_alert 'Clips are still being rendered' 0 photos-close-rendering-question Return
answer_titled_alert 'Do you want to save the changes.*' 0 photos-close-rendering-save Return
await_name '^Welcome to Torvel$' 300
grab photos-close-rendering-closed
clips=$(python3 -c '
import plistlib, sys
print(" ".join(c.get("name", "?") for c in plistlib.load(open(sys.argv[1], "rb")).get("videoClips", [])))' \
  "$package/Portrait.TorvelProj")
[ "$clips" = Portrait ] || fail "the saved timeline holds \"$clips\", not the photo"
quit_program "$found"
echo "photos-close-rendering: the photo stayed on the saved timeline"
