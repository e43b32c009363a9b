#!/usr/bin/env bash
# Stop from pause during an HDV import, on the display it is given (1280 x
# 800): a simulated HDV camcorder plays a transport-stream tape made by
# ffmpeg, and a disk made slow (each picture written takes 120 ms longer)
# keeps the decoder behind the tape. The camcorder's own pause button holds
# the tape (it sends nothing new, its stream stays), pressed again it plays
# on from the same place, and the import goes on across it; paused once
# more, the program's Stop stops the tape, the "Finishing the HDV import"
# panel waits for the decoder and closes by itself once all is written, and
# the clip's movie holds every picture the decoder took in, as ffprobe reads
# it, with no alert. Screenshots go to the folder given.
#   hdv-stop-pause.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-stop-pause"
. "$(dirname "$0")/session.sh"
start_hdv_camera Pause


switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
play_x=$middle stop_x=$((middle - 48))

start_hdv_import
sleep 4
# Paused on the camcorder itself (the program's own Pause ends the import),
# played on and paused once more: the import goes on across the pause and
# no packet of the tape is lost there.
# Waits (60 s at most) until the log holds $1 at least $2 times.
await_count() {
  for _ in $(seq 1 600); do
    [ "$(count_of "$1")" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  fail "no \"$1\" $2 times"
}
touch "$fx/tape.m2t.pause"
await_count "camera: state 8" 1
sleep 2
grab "hdv-pause-paused"
rm -f "$fx/tape.m2t.pause"
await_count "camera: state 3" 2
sleep 2
touch "$fx/tape.m2t.pause"
await_count "camera: state 8" 2
sleep 1
grep -q "camera: HDV capture ended" "$session/log" && fail "the capture ended when the tape paused"
grep -q "camera: capture stopped" "$session/log" && fail "the import stopped when the tape paused"
click_until $stop_x $transport_y "camera: HDV completion wait$"
log_has "panel: Finishing the HDV import | shown" 300 || { grab "hdv-pause-no-panel"; fail "no completion panel after Stop from pause"; }
grab "hdv-pause-completing"
log_has "camera: HDV completion wait completed" 3000 \
  || { grab "hdv-pause-never-completed"; fail "the completion wait did not end by itself"; }
log_has "camera: HDV capture ended" 600 || fail "the capture did not end after the wait"
log_has "panel: Finishing the HDV import | closed" 100 || fail "the completion panel stayed after the wait"
grep -q "camera: HDV completion wait timed out" "$session/log" && fail "the wait timed out"

taken=$(grep "camera: HDV stream ended, the last clip took" "$session/log" | tail -n 1 | sed 's/.* took \([0-9]*\) pictures/\1/')
await_first_movie
echo "the clip: ${frames:-0} pictures, the decoder took ${taken:-?}"
[ -n "$taken" ] && [ "${frames:-0}" = "$taken" ] || fail "the clip's movie holds ${frames:-0} pictures, the decoder took ${taken:-none}"
# The import ran 6 s of tape in all: about 150 pictures.
[ "${frames:-0}" -ge 100 ] || fail "the clip holds only ${frames:-0} pictures"
sleep 1
grep -q "^alert: " "$session/log" && { grab "hdv-pause-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
grab "hdv-pause-after"
await_saved_captures "$package/Pause.TorvelProj" 1
[ "${shelf:-0}" -ge 1 ] || fail "the saved project holds no captured clip on the shelf"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv stop from pause: passed"
