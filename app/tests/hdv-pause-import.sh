#!/usr/bin/env bash
# The program's Pause during an HDV import, on the display it is given
# (1280 x 800): a simulated HDV camcorder plays a transport-stream tape made
# by ffmpeg, and a disk made slow (each picture written takes 120 ms longer)
# keeps the decoder behind the tape. Pause holds the tape at once; the
# "Finishing the HDV import" panel waits while the decoder writes what it
# received and closes by itself; only then does the recording end, the tape
# staying paused. The clip's movie is finished right away (ffprobe reads
# it), holds every picture the decoder took in, and no picture the tape
# sent comes after it closed. Stop then stops the tape with no alert, and
# the saved project lists the clip on the shelf. Screenshots go to the
# folder given.
#   hdv-pause-import.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-pause-import"
. "$(dirname "$0")/session.sh"
start_hdv_camera PauseImport
pause_x=$((middle + 48))

start_hdv_import
sleep 4
click_until $pause_x $transport_y "camera: HDV completion wait$"
log_has "panel: Finishing the HDV import | shown" 300 || { grab "hdv-pause-import-no-panel"; fail "no completion panel after Pause"; }
grab "hdv-pause-import-completing"
log_has "camera: HDV completion wait completed" 3000 \
  || { grab "hdv-pause-import-never-completed"; fail "the completion wait did not end by itself"; }
log_has "camera: recording ended at the pause$" 300 || fail "the recording did not end after the wait"
log_has "panel: Finishing the HDV import | closed" 100 || fail "the completion panel stayed after the wait"
log_has "camera: HDV clip closed after" 300 || fail "the clip's movie was not closed when the recording ended"
log_has "camera: state 8" 300 || fail "the pause did not show"
# The session goes on with the tape held; nothing the tape sent is left.
sleep 3
grab "hdv-pause-import-paused"
grep -q "camera: HDV capture ended" "$session/log" && fail "the capture session ended at the pause"
grep -q "camera: HDV picture came after its clip closed" "$session/log" \
  && fail "pictures the decoder took came after the clip closed"
taken=$(grep -o "HDV clip closed after [0-9]* pictures" "$session/log" | tail -n 1 | grep -o "[0-9][0-9]*")
await_first_movie
echo "the clip: ${frames:-0} pictures, the decoder took ${taken:-?}"
[ -n "$taken" ] && [ "${frames:-0}" = "$taken" ] || fail "the clip's movie holds ${frames:-0} pictures, the decoder took ${taken:-none}"
[ "${frames:-0}" -ge 50 ] || fail "the clip holds only ${frames:-0} pictures"

click_until $stop_x $transport_y "camera: state 2"
log_has "camera: HDV capture ended" 600 || fail "the capture session did not end after Stop"
sleep 1
grep -q "^alert: " "$session/log" && { grab "hdv-pause-import-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
[ "$(movies | wc -l)" = 1 ] || fail "$(movies | wc -l) movies for one recording"
grab "hdv-pause-import-stopped"
await_saved_captures "$package/PauseImport.TorvelProj" 1
[ "${shelf:-0}" = 1 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv pause import: passed"
