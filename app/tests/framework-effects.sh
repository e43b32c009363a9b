#!/usr/bin/env bash
# The media framework's own effects through the effects pane in the running
# program on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800): a
# DV-PAL project with one 3-second clip that ffmpeg makes, opened from the
# command line; the clip clicked in the clip viewer, the effects pane, Edge
# Detection under Video Effects, Apply. The framework's parameter dialog
# comes up: Escape the first time (nothing changes), Return the second.
# The monitor then shows the clip's edges (its picture falls from the test
# pattern's brightness to edges on black), and the clip's media file is
# left as it was. Shared as a full-quality DV movie from the share sheet
# (with the clips pane back, whose shelf lies under the sheet's right end
# where the sheet is looked for), the movie has the clip's 75 frames, each
# ffmpeg's edgedetect over the clip's frame.
#   framework-effects.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=framework-effects
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"

mkdir -p "$session/out"
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" \
  DefaultShareWindowTab Kestrel
one_dv_clip_package Edges 3
clip_size=$(stat -c %s "$media/Clip1.dv")

export TORVEL_TRACE_MENUS=1
start "$package"
await_name '^Edges'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1

grab framework-effects-before
before=$(monitor_level framework-effects-before)
open_edge_detection_dialog framework-effects-cancel
grab framework-effects-dialog
press_key_in_focus Escape "$dialog"
await_gone '^Edge Detection$'
sleep 2
grab framework-effects-cancelled
cancelled=$(monitor_level framework-effects-cancelled)
echo "framework-effects: the monitor's level $before before, $cancelled after Cancel"

open_edge_detection_dialog framework-effects-ok
press_key_in_focus Return "$dialog"
await_gone '^Edge Detection$'
# The monitor's movie is made again with the effect: edges on black.
after=$before
for _ in $(seq 1 100); do
  sleep 0.3
  grab framework-effects-applied
  after=$(monitor_level framework-effects-applied)
  [ "$after" -lt $((before / 2)) ] && break
done
echo "framework-effects: the monitor's level $after after OK"
[ "$cancelled" -gt $((before * 3 / 4)) ] || fail "Cancel changed the monitor's picture ($before, then $cancelled)"
[ "$after" -lt $((before / 2)) ] || fail "the monitor does not show the effect ($before, then $after)"
[ "$(stat -c %s "$media/Clip1.dv")" = "$clip_size" ] || fail "the clip's media file was written to"

# The effects pane's white list lies where the sheet is looked for: the
# clips pane (its button beside the effects pane's) puts the shelf there.
xdotool mousemove --sync $((X + 700)) $((Y + HEIGHT - 210)) click 1
sleep 1
open_sheet
pick_kind 4
grab framework-effects-share
click_share
await_name 'Export Movie'
choose "$found" "$session/out/Edges"
await_gone 'Export Movie'
click_blank
await_sheet gone 600
file=$(ls "$session/out/Edges"* 2>/dev/null | head -n 1)
[ -n "$file" ] && [ -s "$file" ] || fail "no shared movie (in the folder: $(ls "$session/out"))"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")
[ "$frames" = 75 ] || fail "the shared movie has $frames frames, not the clip's 75"
ffmpeg -v error -y -i "$file" -vf "select=eq(n\\,40)" -frames:v 1 "$shots/framework-effects-shared-frame.png"
psnr() { # filter over the clip's frames: the average over the shared movie's frames
  ffmpeg -v info -i "$file" -i "$media/Clip1.dv" \
    -lavfi "[0:v]format=bgra[s];[1:v]format=bgra$1,format=bgra[c];[s][c]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1
}
edges=$(psnr ",edgedetect=low=0.1000:high=0.4000")
plain=$(psnr "")
echo "framework-effects: the shared movie against edgedetect ${edges:-none} dB, against the plain clip ${plain:-none} dB"
python3 -c "import sys; e, p = float(sys.argv[1] or 0), float(sys.argv[2] or 99); sys.exit(0 if e > 30 and p < 15 else 1)" \
  "$edges" "$plain" || fail "the shared movie does not show the effect ($edges dB, $plain dB against the clip)"

quit_program
echo "framework-effects: ok"
