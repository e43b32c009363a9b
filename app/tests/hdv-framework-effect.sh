#!/usr/bin/env bash
# A framework effect in an HDV 1080i project on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800): one 2-second 1440 x 1080 clip that
# ffmpeg makes, opened from the command line; the clip clicked in the clip
# viewer, the effects pane, Edge Detection under Video Effects, Apply and
# Return in the parameter dialog: the monitor shows the clip's edges. Then
# recorded to a simulated HDV camcorder from the share sheet's Camera tab
# (no black before or after): the tape's pictures are ffmpeg's edgedetect
# over the clip's frames in RGB (as the monitor shows them), through
# MPEG-2's coding, not the plain clip.
# Screenshots go to the folder given.
#   hdv-framework-effect.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=hdv-framework-effect
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1

simulated_hdv_camcorder

package="$session/Edges.TorvelProject"
media="$package/Media"
mkdir -p "$media"
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=1440x1080:rate=25:duration=2 -c:v mjpeg -q:v 2 \
  -pix_fmt yuvj422p "$media/Clip1.mov" || fail "ffmpeg could not make the clip"
write_project_file "$package/Edges.TorvelProj" HDV1080I25 '[{"version": "4", "name": "Clip 1", "uniqueID": 101,
  "class": "video", "in": 0, "out": 50, "type": 1, "file": "Clip1.mov", "track": 1}]'

start "$package"
await_name '^Edges'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1
. "$(dirname "$0")/share-sheet.sh"

grab hdv-framework-effect-before
before=$(monitor_level hdv-framework-effect-before)
open_edge_detection_dialog hdv-framework-effect
press_key_in_focus Return "$dialog"
await_gone '^Edge Detection$'
after=$before
for _ in $(seq 1 100); do
  sleep 0.3
  grab hdv-framework-effect-applied
  after=$(monitor_level hdv-framework-effect-applied)
  [ "$after" -lt $((before / 2)) ] && break
done
echo "hdv-framework-effect: the monitor's level $before before, $after after OK"
[ "$after" -lt $((before / 2)) ] || fail "the monitor does not show the effect ($before, then $after)"

# The clips pane back (its shelf lies where the sheet is looked for), the
# sheet on its Camera tab, Share with Return (again while the sheet stays).
xdotool mousemove --sync $((X + 700)) $((Y + HEIGHT - 210)) click 1
sleep 1
open_sheet
grab hdv-framework-effect-sheet
for attempt in 1 2 3 4 5; do
  xdotool key Return
  for _ in $(seq 1 50); do
    sheet_shown || break 2
    sleep 0.1
  done
  [ "$attempt" = 5 ] && fail "Return never shared the movie"
done
# The question of another copy at the end (ten minutes at most).
for _ in $(seq 1 6000); do
  grep -aq '^alert: .* | shown$' "$session/log" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the export"
  sleep 0.1
done
question=$(grep -a '^alert: .* | shown$' "$session/log" | head -n 1)
[ "$question" = "alert: The movie was recorded to the camera. | shown" ] ||
  { grab hdv-framework-effect-alert; fail "the recording did not end with the question of another copy: $question"; }
await_alert 100
grab hdv-framework-effect-recorded
for attempt in 1 2 3 4 5; do
  xdotool windowactivate --sync "$other_id" 2>/dev/null
  xdotool key Return
  for _ in $(seq 1 50); do
    grep -aq "^alert: The movie was recorded to the camera. | answered$" "$session/log" && break 2
    sleep 0.1
  done
  [ "$attempt" = 5 ] && fail "the question of another copy was never answered"
done

# The tape's first 50 pictures against the clip's frames, filtered and not.
ffmpeg -v error -y -i "$fx/tape.m2t" -vf "select=eq(n\\,25)" -frames:v 1 "$shots/hdv-framework-effect-tape.png"
psnr() {
  ffmpeg -v info -i "$fx/tape.m2t" -i "$media/Clip1.mov" \
    -lavfi "[0:v]trim=end_frame=50,format=yuv422p[t];[1:v]format=bgra$1,format=yuv422p[c];[t][c]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* y:\([0-9.inf]*\).*/\1/p' | tail -n 1
}
edges=$(psnr ",edgedetect=low=0.1000:high=0.4000")
plain=$(psnr "")
echo "hdv-framework-effect: the tape's luma against edgedetect ${edges:-none} dB, against the plain clip ${plain:-none} dB"
python3 -c "import sys; e, p = float(sys.argv[1] or 0), float(sys.argv[2] or 99); sys.exit(0 if e > 25 and p < 15 else 1)" \
  "$edges" "$plain" || fail "the tape does not show the effect ($edges dB, $plain dB against the clip)"
quit_program
echo "hdv-framework-effect: passed"
