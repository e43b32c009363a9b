#!/usr/bin/env bash
# The HDV camcorder pulled out while its import finishes, on the display it
# is given (1280 x 800): a simulated HDV camcorder plays a transport-stream
# tape made by ffmpeg, and a disk made slow (each picture written takes
# 120 ms longer) keeps the decoder behind the tape. Stop stops the tape and
# the "Finishing the HDV import" panel waits for the decoder; then the
# camcorder is pulled out (its tape file removed). Nothing more comes, but
# what it sent is still written: the capture goes on writing after the
# camcorder left, ends once all is written, and only then does the alert
# say that the camera was disconnected. The clip is on the shelf of the
# saved project and its movie holds every picture the decoder took in, as
# ffprobe reads it. Screenshots go to the folder given.
#   hdv-camera-gone.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name="hdv-camera-gone"
. "$(dirname "$0")/session.sh"
start_hdv_camera Gone


start_hdv_import
sleep 4
click_until $stop_x $transport_y "camera: HDV completion wait$"
log_has "panel: Finishing the HDV import | shown" 300 || { grab "hdv-gone-no-panel"; fail "no completion panel after Stop"; }
log_has "camera: HDV completion wait completed" 1 && fail "the decoder caught up before the camcorder could be pulled out"
grab "hdv-gone-completing"

# Pulled out while the decoder is still behind.
rm -f "$fx/tape.m2t"
log_has "camera: the camera left the bus during the HDV completion wait" 300 \
  || { grab "hdv-gone-not-seen"; fail "the completion wait did not see the camcorder go"; }
log_has "camera: HDV completion wait ended: the camera is gone" 3000 \
  || { grab "hdv-gone-wait-stayed"; fail "the completion wait did not end after the camcorder left"; }
log_has "camera: HDV capture ended" 600 || fail "the capture did not end"
log_has "panel: Finishing the HDV import | closed" 100 || fail "the completion panel stayed"

# What the decoder held when the camcorder left was written after it.
left=$(grep -m 1 "camera: the camera left the bus during the HDV completion wait" "$session/log" |
  sed 's/.*(\([0-9]*\) bytes written).*/\1/')
ended=$(grep -m 1 "camera: HDV capture ended" "$session/log" | sed 's/.*(\([0-9]*\) bytes written).*/\1/')
echo "written when the camcorder left: $left bytes; when the capture ended: $ended bytes"
python3 -c "import sys; l, e = map(int, sys.argv[1:]); sys.exit(0 if e >= 1.3 * l else 1)" "$left" "$ended" \
  || fail "nothing was written after the camcorder left ($left bytes then, $ended at the end)"

# Told once the capture has ended and its clip is in place.
title="The camera was disconnected during the HDV import."
answer_titled_alert "$title" 0 "hdv-gone-alert"
alert_line=$(line_of "^alert: $title | shown")
ended_line=$(line_of "camera: capture of the camera that left ended")
[ -n "$ended_line" ] && [ "$ended_line" -lt "$alert_line" ] \
  || fail "the alert came (log line $alert_line) before the capture ended (line ${ended_line:-none})"
grep -q "^alert: The HDV import ended before all of it was written" "$session/log" \
  && fail "the import was told incomplete"

taken=$(grep "camera: HDV stream ended, the last clip took" "$session/log" | tail -n 1 | sed 's/.* took \([0-9]*\) pictures/\1/')
await_first_movie
shown=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")
echo "the clip: ${frames:-0} pictures (${shown:-?} in its edit), the decoder took ${taken:-?}"
[ -n "$taken" ] && [ "${frames:-0}" = "$taken" ] || fail "the clip's movie holds ${frames:-0} pictures, the decoder took ${taken:-none}"
grab "hdv-gone-after"

await_saved_captures "$package/Gone.TorvelProj" 1
[ "${shelf:-0}" -ge 1 ] || fail "the saved project holds no captured clip on the shelf"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "hdv camera gone: passed"
