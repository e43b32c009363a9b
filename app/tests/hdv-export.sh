#!/usr/bin/env bash
# Records an HDV 1080i project to a simulated HDV camcorder through the
# program's own Share menu and sheet on the display it is given
# (1280 x 800). The project holds one two-second colour clip and a tone on
# the voice track; the camcorder's tape is a one-picture transport stream
# made by ffmpeg. The sheet opens on its Camera tab (Share on, the option
# to record to tape chosen) with no seconds of black before the movie and
# none after; Share ends the sheet, the progress panel shows while the
# movie is mixed, encoded and played to the camcorder, and the question of
# a further copy comes at the end, answered with its default button. On
# the tape: a transport stream that ffprobe reads as 1440 x 1080 MPEG-2
# video of the movie's 50 frames and the 5 frames of trailer, with 48 kHz
# stereo Layer II sound as long as the pictures; the project's cache folder
# keeps no stream or mixdown. Screenshots go to the folder given.
#   hdv-export.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=hdv-export
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1

simulated_hdv_camcorder

package="$session/Trip.TorvelProject"
project="$package/Trip.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a pcm_s16be \
  "$package/Media/Tone.aif" || fail "ffmpeg could not make the tone"
# The fixture's first clip alone, two seconds long, in an HDV project.
python3 - "$fixture" "$project" <<'PY' || fail "the project could not be made"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoStandard"] = "HDV1080I25"
p["playheadPosition"] = 0
clip = p["videoClips"][0]
assert clip.get("isFullColorClip") and clip["in"] == 0
clip["out"] = 50
p["videoClips"] = [clip]
p["audioClips"] = []
plistlib.dump(p, open(sys.argv[2], "wb"))
PY
audio_clips_into_project "$project" "Tone|Tone.aif|1|0|50|2"

launch() { start "$project"; }
await_launch launch '^Trip — '
main=$found
. "$(dirname "$0")/share-sheet.sh"
xdotool windowactivate --sync "$main" 2>/dev/null

tape_bytes() { stat -c %s "$fx/tape.m2t"; }
first_bytes=$(tape_bytes)
alerts() { grep -ac "^alert: .* | shown$" "$session/log"; }

open_sheet
grab hdv-export-sheet
# Share with Return, pressed again while the sheet stays.
for attempt in 1 2 3 4 5; do
  xdotool key Return
  for _ in $(seq 1 50); do
    sheet_shown || break 2
    sleep 0.1
  done
  [ "$attempt" = 5 ] && fail "Return never shared the movie"
done
# The progress panel while the movie is encoded, then recorded; the
# question of another copy at the end (ten minutes at most on a loaded
# machine).
panel_seen=no
for _ in $(seq 1 6000); do
  if [ "$(alerts)" -gt 0 ]; then break; fi
  if [ $panel_seen = no ] && grep -aq "^panel: Export to Camera | shown$" "$session/log"; then
    sleep 2
    grab hdv-export-progress
    panel_seen=yes
  fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the export"
  sleep 0.1
done
[ "$(alerts)" -gt 0 ] || fail "the export never ended"
[ $panel_seen = yes ] || fail "no progress panel was shown"
grep -aq "^panel: Export to Camera | sheet on the project window$" "$session/log" ||
  fail "the progress panel is not a sheet on the project window: $(grep -a '^panel:' "$session/log")"
question=$(grep -a "^alert: .* | shown$" "$session/log" | head -n 1)
echo "$question"
case $question in
  "alert: The movie was recorded to the camera. | shown") ;;
  *) grab hdv-export-alert; fail "an alert came instead of the question of another copy: $question" ;;
esac
[ "$(tape_bytes)" -gt "$first_bytes" ] || fail "nothing was recorded on the tape"
await_alert 100
grab hdv-export-another
# Done (the default button), pressed again while the answer is not traced.
for attempt in 1 2 3 4 5; do
  xdotool windowactivate --sync "$other_id" 2>/dev/null
  xdotool key Return
  for _ in $(seq 1 50); do
    grep -aq "^alert: The movie was recorded to the camera. | answered$" "$session/log" && break 2
    sleep 0.1
  done
  [ "$attempt" = 5 ] && fail "the question of another copy was never answered"
done
for _ in $(seq 1 100); do
  other_window || break
  sleep 0.1
done
other_window && { grab hdv-export-left; fail "a window \"$other\" stayed after the export"; }
[ "$(alerts)" = 1 ] || fail "more alerts came: $(grep -a '^alert:' "$session/log")"
grab hdv-export-done

ls "$package/Cache" 2>/dev/null | grep -q "HDVExport" && fail "the stream or the mixdown stayed in the cache folder"
video=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,width,height,nb_read_frames \
  -of compact=p=0 "$fx/tape.m2t")
audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels:format=format_name \
  -of compact=p=0 "$fx/tape.m2t")
echo "the tape: $video / $audio"
case $video in
  "codec_name=mpeg2video|width=1440|height=1080|nb_read_frames=55" | \
    "codec_name=mpeg2video|width=1440|height=1080|nb_read_frames=55|"*) ;;
  *) fail "the tape is not the movie's 55 frames of 1080-line MPEG-2: $video" ;;
esac
case $audio in
  *codec_name=mp2\|sample_rate=48000\|channels=2*format_name=mpegts*) ;;
  *) fail "the tape has no 48 kHz stereo Layer II sound in a transport stream: $audio" ;;
esac
# The sound lasts as long as the pictures (within one Layer II frame).
python3 - "$fx/tape.m2t" <<'PY' || fail "the sound and the pictures differ in length"
import json, subprocess, sys
out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                      "stream=index,codec_type:packet=stream_index,pts_time,duration_time", "-of", "json", sys.argv[1]],
                     capture_output=True, text=True, check=True).stdout
probe = json.loads(out)
kinds = {s["index"]: s.get("codec_type") for s in probe["streams"]}
def span(kind):
    times = [(float(p["pts_time"]), float(p.get("duration_time") or 0)) for p in probe["packets"]
             if kinds.get(p["stream_index"]) == kind and p.get("pts_time") not in (None, "N/A")]
    return max(t + d for t, d in times) - min(t for t, d in times) if times else -1
video, audio = span("video"), span("audio")
print("pictures %.3f s, sound %.3f s" % (video, audio))
sys.exit(0 if abs(video - audio) <= 0.05 and abs(video - 2.2) <= 0.1 else 1)
PY
echo "hdv export: passed"
