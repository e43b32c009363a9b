#!/usr/bin/env bash
# Stop during an HDV capture on the display it is given (1280 x 800), with a
# simulated HDV camcorder on the bus playing a 40 s transport-stream tape
# made by ffmpeg, and a disk made slow (each picture written takes 120 ms
# longer) so that the decoder falls behind the tape. Stop stops the tape at
# once; the capture goes on under the "Finishing the HDV import" progress
# panel while the decoder writes what it received, the window drawing
# behind it. The first time the panel's Stop (Escape) gives up: the capture
# ends at once and its clip keeps what was written, a movie ffprobe reads.
# The second time the panel closes by itself once all is written: that
# clip stores every picture the decoder took in, more than the first, and
# the saved project lists both clips on the shelf. Screenshots go to the
# folder given.
#   hdv-stop-wait.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-stop-wait"
. "$(dirname "$0")/session.sh"
start_hdv_camera Cam

frames_of() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null
}
# Waits (up to $2 tenths of a second) until the log holds $1 as often as $3.
await_count() {
  for _ in $(seq 1 "$2"); do
    [ "$(count_of "$1")" -ge "$3" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}


click_until $switch_x $switch_y "camera: state 2"

# One capture of a few seconds, stopped by the transport's Stop: the tape
# stops at once and the completion wait begins while the decoder writes.
capture_then_stop() {
  click_until $play_x $transport_y "camera: state 3"
  click_until $middle $import_y "camera: capture started"
  # The decoder has begun the clip's movie; the tape runs on 4 s more.
  for _ in $(seq 1 600); do
    [ "$(movies | wc -l)" -ge "$1" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
    sleep 0.1
  done
  [ "$(movies | wc -l)" -ge "$1" ] || fail "no movie for capture $1"
  sleep 4
  click_until $stop_x $transport_y "camera: HDV completion wait$"
  await_count "panel: Finishing the HDV import | shown" 300 "$1" \
    || { grab "hdv-stop-no-panel-$1"; fail "no completion panel after Stop ($1)"; }
}

# First capture: the panel shows, the window draws behind it, and the
# panel's Stop gives up waiting.
capture_then_stop 1
sleep 1
grab "hdv-stop-completing"
log_has "camera: HDV completion wait completed" 5 && fail "the decoder caught up before the panel could be cancelled"
until_logged "camera: HDV completion wait cancelled" xdotool key Escape
# Cancelled: the capture ends at once, not after the decoder's backlog.
await_count "camera: HDV capture ended" 300 1 || { grab "hdv-stop-still-capturing"; fail "the capture did not end after Cancel"; }
await_count "panel: Finishing the HDV import | closed" 100 1 || fail "the completion panel stayed"
grab "hdv-stop-cancelled"
first=$(movies | sort | head -n 1)
for _ in $(seq 1 300); do
  first_frames=$(frames_of "$first")
  [ -n "$first_frames" ] && [ "$first_frames" -gt 0 ] && break
  sleep 0.1
done
[ -n "$first_frames" ] && [ "$first_frames" -gt 0 ] || fail "ffprobe reads no pictures in the cancelled capture's movie"
echo "cancelled capture: $first_frames pictures"

# Second capture: the panel stays until all is written, then closes by
# itself and the capture ends.
capture_then_stop 2
await_count "camera: HDV completion wait completed" 3000 1 \
  || { grab "hdv-stop-never-completed"; fail "the completion wait did not end by itself"; }
await_count "camera: HDV capture ended" 600 2 || fail "the second capture did not end after the wait"
await_count "panel: Finishing the HDV import | closed" 100 2 || fail "the completion panel stayed after the wait"
log_has "camera: HDV completion wait timed out" 1 && fail "the wait timed out"
grab "hdv-stop-completed"
second=$(movies | sort | tail -n 1)
[ "$second" != "$first" ] || fail "the second capture made no movie"
for _ in $(seq 1 300); do
  second_frames=$(frames_of "$second")
  [ -n "$second_frames" ] && [ "$second_frames" -gt 0 ] && break
  sleep 0.1
done
echo "completed capture: ${second_frames:-0} pictures"
# Every picture the decoder took in is in the movie: its sample count is the
# one the log gives when the stream ended (the pictures ffprobe reads leave
# out the first group's leading ones, which the movie's edit skips). A busy
# machine sends the tape slower than real time, so the count is compared
# with the cancelled capture's, which lost the backlog the decoder had.
taken=$(grep -o "the last clip took [0-9]* pictures" "$session/log" | tail -n 1 | grep -o "[0-9][0-9]*")
stored=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$second" 2>/dev/null)
echo "the decoder took $taken pictures, the movie stores $stored"
[ -n "$taken" ] && [ "$stored" = "$taken" ] || fail "the completed capture's movie stores ${stored:-no} of the ${taken:-?} pictures taken"
[ "${second_frames:-0}" -gt "$first_frames" ] && [ "${second_frames:-0}" -ge 50 ] \
  || fail "the completed capture holds ${second_frames:-0} pictures, the cancelled one $first_frames"

# Both clips on the shelf of the saved project.
await_saved_captures "$package/Cam.TorvelProj" 2
[ "${shelf:-0}" -ge 2 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
grab "hdv-stop-saved"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv stop wait: passed"
