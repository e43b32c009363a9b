#!/usr/bin/env bash
# The Import button pressed again during an HDV import while the tape plays
# on, on the display it is given (1280 x 800): a simulated HDV camcorder
# plays a transport-stream tape made by ffmpeg, and a disk made slow (each
# picture written takes 120 ms longer) keeps the decoder behind the tape.
# The recording ends where the tape was at the click: the "Finishing the
# HDV import" panel waits while the decoder writes what it had received by
# then and closes by itself, the tape still playing. The clip's movie holds
# the pictures the tape sent from the clip's first picture to the click
# (counted in the tape file up to the transport packet the input had
# reached), none after, and it is finished at once. Stop then stops the
# tape with no alert, and the saved project lists the clip on the shelf.
# Screenshots go to the folder given.
#   hdv-stop-import.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-stop-import"
. "$(dirname "$0")/session.sh"
start_hdv_camera StopImport

start_hdv_import
sleep 4
click_until $middle $import_y "camera: HDV recording ends at input packet"
end_packet=$(grep -o "HDV recording ends at input packet [0-9-]*" "$session/log" | tail -n 1 | grep -o -- "-\?[0-9][0-9]*$")
[ "${end_packet:--1}" -gt 0 ] || fail "the recording's end point is ${end_packet:-unknown}"
log_has "panel: Finishing the HDV import | shown" 300 || { grab "$test_name-no-panel"; fail "no completion panel after Import"; }
grab "$test_name-completing"
log_has "camera: HDV completion wait completed" 3000 \
  || { grab "$test_name-never-completed"; fail "the completion wait did not end by itself"; }
log_has "camera: recording ended at the import's end point$" 300 || fail "the recording did not end after the wait"
log_has "panel: Finishing the HDV import | closed" 100 || fail "the completion panel stayed after the wait"
log_has "camera: HDV clip closed after" 300 || fail "the clip's movie was not closed when the recording ended"
sleep 2
grab "$test_name-playing-on"
# The tape plays on: no stop, no pause, and the session goes on.
[ "$(grep -o 'camera: state [0-9]*' "$session/log" | tail -n 1)" = "camera: state 3" ] \
  || fail "the tape did not play on: $(grep -o 'camera: state [0-9]*' "$session/log" | tail -n 1)"
grep -q "camera: HDV capture ended" "$session/log" && fail "the capture session ended with the recording"
grep -q "camera: HDV picture came after its clip closed" "$session/log" \
  && fail "pictures received before the click came after the clip closed"

taken=$(grep -o "HDV clip closed after [0-9]* pictures" "$session/log" | tail -n 1 | grep -o "[0-9][0-9]*")
at_mark=$(grep -o "HDV recording ends at input packet [0-9-]* ([0-9]* pictures" "$session/log" | tail -n 1 \
  | grep -o "([0-9]*" | tr -d '(')
first_packet=$(grep -o "HDV clip's first picture from input packet [0-9-]*" "$session/log" | tail -n 1 \
  | grep -o -- "-\?[0-9][0-9]*$")
await_first_movie
# The pictures whose packets the tape sent from the clip's first picture
# up to the end point.
sent=$(python3 - "$fx/tape.m2t" "${first_packet:-0}" "$end_packet" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
first, end = int(sys.argv[2]), int(sys.argv[3])
pictures = 0
for n in range(first, min(end, len(data) // 188)):
    p = data[n * 188:(n + 1) * 188]
    if not (p[1] & 0x40):
        continue
    afc = (p[3] >> 4) & 3
    off = 4 if afc == 1 else 5 + p[4] if afc == 3 else None
    if off is not None and p[off:off + 3] == b'\x00\x00\x01' and 0xE0 <= p[off + 3] <= 0xEF:
        pictures += 1
print(pictures)
PY
)
echo "the clip: ${frames:-0} pictures; the decoder had written ${at_mark:-?} at the click and took ${taken:-?}; the tape sent $sent from the clip's first picture to the click"
[ -n "$taken" ] && [ "${frames:-0}" = "$taken" ] || fail "the clip's movie holds ${frames:-0} pictures, the decoder took ${taken:-none}"
[ "${frames:-0}" -gt "$((${at_mark:-0} + 10))" ] \
  || fail "the clip holds ${frames:-0} pictures, hardly more than the ${at_mark:-0} written at the click"
# Every picture sent up to the click and none after, within what the order
# pictures are shown in moves at either end (a reference picture is sent
# ahead of the two B pictures shown before it): the clip begins with a
# picture shown, so the B pictures sent after it but shown before it are
# not its own, or its first B picture's reference was sent before it; it
# ends with the last picture that shows in order, which leaves out a
# reference picture sent before the click but shown after B pictures sent
# after it.
[ "${frames:-0}" -le $((sent + 1)) ] && [ "${frames:-0}" -ge $((sent - 3)) ] \
  || fail "the clip holds ${frames:-0} pictures, the tape sent $sent up to the click"

click_until $stop_x $transport_y "camera: state 2"
log_has "camera: HDV capture ended" 600 || fail "the capture session did not end after Stop"
sleep 1
grep -q "^alert: " "$session/log" && { grab "$test_name-alert"; fail "an alert came: $(grep '^alert: ' "$session/log")"; }
[ "$(movies | wc -l)" = 1 ] || fail "$(movies | wc -l) movies for one recording"
[ "$(frames_of "$movie")" = "$frames" ] || fail "the clip's movie changed after the recording ended"
grab "$test_name-stopped"
await_saved_captures "$package/StopImport.TorvelProj" 1
[ "${shelf:-0}" = 1 ] || fail "the saved project holds ${shelf:-no} captured clips on the shelf"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv stop import: passed"
