#!/usr/bin/env bash
# Stop from shuttle during an HDV import, on the display it is given
# (1280 x 800): a simulated HDV camcorder plays a transport-stream tape made
# by ffmpeg, and a disk made slow (each picture written takes 120 ms longer)
# keeps the decoder behind the tape. While the import runs, the camcorder's
# own fast-forward button is held: the tape shuttles and, as a real HDV
# camcorder does, sends no stream, and the import goes on across it. The
# program's Stop then stops the tape: the capture ends by itself (after the
# "Finishing the HDV import" panel when the decoder is still behind) with
# what was written, the clip's movie stores every picture the decoder took
# in as ffprobe reads it, no alert comes, and the saved project lists the
# clip on the shelf. Screenshots go to the folder given.
#   hdv-stop-shuttle.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-stop-shuttle"
. "$(dirname "$0")/session.sh"
start_hdv_camera Shuttle

start_hdv_import
sleep 3
touch "$fx/tape.m2t.shuttle"
log_has "camera: state 9" 300 || fail "the camcorder's shuttle did not show"
sleep 2
grab "hdv-shuttle-held"
grep -q "camera: HDV capture ended" "$session/log" && fail "the capture ended when the tape shuttled"
grep -q "camera: capture stopped" "$session/log" && fail "the import stopped when the tape shuttled"

# Stop from shuttle: the tape stops, and the capture ends with the decoder's
# backlog written, waited for under the panel while there is one.
until_logged "camera: HDV completion wait$\|camera: state 2" click_at $stop_x $transport_y
waited=0
grep -q "camera: HDV completion wait$" "$session/log" && waited=1
if [ $waited = 1 ]; then
  log_has "panel: Finishing the HDV import | shown" 300 || fail "no completion panel after Stop"
  grab "hdv-shuttle-completing"
  log_has "camera: HDV completion wait completed" 3000 \
    || { grab "hdv-shuttle-never-completed"; fail "the completion wait did not end by itself"; }
  log_has "panel: Finishing the HDV import | closed" 100 || fail "the completion panel stayed after the wait"
fi
log_has "camera: HDV capture ended" 600 || { grab "hdv-shuttle-still-capturing"; fail "the capture did not end after Stop"; }
log_has "camera: state 2" 300 || fail "the tape did not show stopped"
grep -q "camera: HDV completion wait timed out\|camera: HDV completion wait cancelled" "$session/log" \
  && fail "the wait did not complete"
rm -f "$fx/tape.m2t.shuttle"

taken=$(grep -o "the last clip took [0-9]* pictures" "$session/log" | tail -n 1 | grep -o "[0-9][0-9]*")
await_first_movie
echo "the clip: ${frames:-0} pictures, the decoder took ${taken:-?} (completion wait: $waited)"
[ -n "$taken" ] && [ "${frames:-0}" = "$taken" ] || fail "the clip's movie holds ${frames:-0} pictures, the decoder took ${taken:-none}"
[ "${frames:-0}" -ge 30 ] || fail "the clip holds only ${frames:-0} pictures"
sleep 1
grep -q "^alert: " "$session/log" && { grab "hdv-shuttle-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
[ "$(movies | wc -l)" = 1 ] || fail "$(movies | wc -l) movies for one recording"
grab "hdv-shuttle-stopped"
await_saved_captures "$package/Shuttle.TorvelProj" 1
[ "${shelf:-0}" = 1 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv stop from shuttle: passed"
