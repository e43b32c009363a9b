#!/usr/bin/env bash
# Records a DV-PAL project to a simulated DV camcorder through the program's
# own Share menu and sheet on the display it is given (1280 x 800). The
# camcorder's tape is a file of one black frame; the sheet opens on its
# Camera tab with one second of black before the movie and none after;
# Share ends the sheet and the progress panel hangs as a sheet on the
# project window while the deck records.
# On the tape: black leader of at least 25 frames, the three-second clip's
# 75 frames, then the 5 frames of black trailer, read by ffprobe as 625/50 DV
# with 48 kHz stereo sound. Screenshots go to the folder given.
#   share-camera.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-camera
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1

fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i color=black:size=720x576:rate=25:duration=0.04 -frames:v 1 -pix_fmt yuv420p \
  -c:v dvvideo -f dv "$fx/tape.dv" || fail "ffmpeg could not make the tape"
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultShareWindowTab Camera \
  TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv" \
  exportToTapePrerollDuration 1 exportToTapePostrollDuration 0

package="$session/Trip.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Trip.TorvelProj" 0
# Only that clip stays on the timeline: its 75 frames are the movie.
python3 - "$package/Trip.TorvelProj" <<'PY' || fail "the project could not be cut to its first clip"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoClips"] = [c for c in p["videoClips"] if c.get("file") == "Clip1.dv"]
p["audioClips"] = []
assert len(p["videoClips"]) == 1 and p["videoClips"][0]["out"] == 75
plistlib.dump(p, open(sys.argv[1], "wb"))
PY

launch() { start "$package/Trip.TorvelProj"; }
await_launch launch '^Trip — DV PAL$'
main=$found
. "$(dirname "$0")/share-sheet.sh"
xdotool windowactivate --sync "$main" 2>/dev/null

tape_frames() { echo $(($(stat -c %s "$fx/tape.dv") / 144000)); }

open_sheet
grab share-camera-sheet
# Share with Return, pressed again while neither the sheet went nor the
# deck began to record.
for attempt in 1 2 3 4 5; do
  xdotool key Return
  for _ in $(seq 1 50); do
    { ! sheet_shown || [ "$(tape_frames)" -gt 1 ]; } && break 2
    sleep 0.1
  done
  [ "$attempt" = 5 ] && fail "Return never started the recording"
done
# The deck records: the tape grows past its one frame.
for _ in $(seq 1 1200); do
  [ "$(tape_frames)" -gt 10 ] && break
  other_window && { grab share-camera-alert; fail "an alert \"$other\" came instead of the recording"; }
  kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the recording"
  sleep 0.1
done
[ "$(tape_frames)" -gt 10 ] || fail "nothing was recorded on the tape"
grab share-camera-progress
# The progress panel is a sheet on the project window, no window of its own.
grep -aq "^panel: Export to Camera | sheet on the project window$" "$session/log" ||
  fail "the progress panel is not a sheet on the project window: $(grep -a '^panel:' "$session/log")"
other_window && fail "the progress panel stands alone as \"$other\""
# Recording ends when the tape stops growing for three seconds.
last=-1 still=0
for _ in $(seq 1 1200); do
  now=$(tape_frames)
  if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0 last=$now; fi
  [ "$still" -ge 30 ] && break
  sleep 0.1
done
[ "$still" -ge 30 ] || fail "the tape never stopped growing"
other_window && { grab share-camera-alert; fail "an alert \"$other\" came after the recording"; }
grep -aq "^alert: .* | shown$" "$session/log" && fail "an alert came: $(grep -a '^alert:' "$session/log")"
grab share-camera-done

probe=$(ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels \
  -of compact=p=0 "$fx/tape.dv")
echo "the tape: $probe"
case $probe in
  *codec_name=dvvideo\|width=720\|height=576\|r_frame_rate=25/1*) ;;
  *) fail "the tape is not 625/50 DV: $probe" ;;
esac
case $probe in
  *codec_name=pcm_s16le\|sample_rate=48000\|channels=2*) ;;
  *) fail "the tape has no 48 kHz stereo sound: $probe" ;;
esac
# Leader, movie, trailer: runs of frames whose picture and sound equal the
# first (black) one's, leaving out what the DV writer stamps on each frame
# (the subcode's time code, the video auxiliary blocks' recording time and
# the sound blocks' auxiliary packs).
python3 - "$fx/tape.dv" <<'PY' || fail "the tape is not leader, the 75 frames of the movie, then 5 frames of trailer"
import sys
data = open(sys.argv[1], "rb").read()
size = 144000
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
def body(frame):
    kept = []
    for b in range(size // 80):
        n = b % 150
        if 1 <= n <= 5:
            continue
        start = 8 if n >= 6 and (n - 6) % 16 == 0 else 0
        kept.append(frame[b * 80 + start:b * 80 + 80])
    return b"".join(kept)
black = body(frames[0])
kinds = ["black" if body(f) == black else "picture" for f in frames]
runs = []
for kind in kinds:
    if runs and runs[-1][0] == kind:
        runs[-1][1] += 1
    else:
        runs.append([kind, 1])
print("runs on the tape:", runs)
ok = len(runs) == 3 and runs[0][0] == "black" and 25 <= runs[0][1] <= 40 and runs[1] == ["picture", 75] \
    and runs[2] == ["black", 5]
sys.exit(0 if ok else 1)
PY
echo "recorded to the camera"
