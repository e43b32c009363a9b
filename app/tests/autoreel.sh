#!/usr/bin/env bash
# The automatic movie on the display it is given (1280 x 800): a simulated
# DV camcorder plays a tape of three recordings (8 s, 2 s and 8 s, a day
# apart) and ends; the user's music folder holds three 12-second songs. An
# empty DV-PAL project is opened, File > Make an Automatic Movie is chosen
# from the menu bar; in the set-up panel Choose Music opens the song choice
# with the music library's browser, the three songs are dragged from it into
# the panel's list and OK takes them; the set-up panel's line names them; Start is clicked, and
# the progress sheet shows over the shelf while the run rewinds, captures
# the tape, saves, puts the title in front (the log shows it applied), adds
# the fade in, the transitions between the scenes and the fade out, lays the music, adds the chapters and
# saves again. The saved project (read with plistutil) has the captured
# scenes in order, each at least 2.75 s long, with the "TX FadeIn" fade
# before the first, the "TX FadeOut" fade after the last, a transition between
# each two and a chapter "Scene n" at each that starts a second or more
# into the movie; the clip shorter than that is in the trash; at most 4 s
# of the tape's start is missing; two of the three songs lie on the music
# track (the third starts after the movie's end). The set-up panel's box
# that sends the movie to the disc-authoring application (stored off) is
# ticked: at the run's end the movie, with a chapter at each scene the
# project marks (read by ffprobe), lands in the project's "Shared
# Movies/Platterly" folder and that application (a folder of the session
# whose program writes its arguments to a file) is started with it. The
# random picks are fixed by TORVEL_RANDOM_SEED. The movie is then shared
# as a full-quality DV file from the share sheet and read by ffprobe: its
# length, to the frame, is the timeline's with the music's tail, with a video and a sound
# stream. In both movies the sound is heard and the last song falls to
# nothing over its fade (the sent one played as another program plays it,
# by torvel_movie_levels). Screenshots go to the folder given.
#   autoreel.sh <torvel> <screenshot folder> <torvel_movie_levels>
set -u
program=$1
shots=$2
levels=$3
mkdir -p "$shots"
test_name=autoreel
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"

autoreel_tape 8 2 8
# The music library: the user's music folder, three songs of 12 s (two reach past the movie).
autoreel_songs 12 3

# The disc-authoring application.
platterly="$session/Platterly"
mkdir -p "$platterly/Contents"
cat >"$platterly/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>LCBundleVersion</key><string>3.99</string><key>LCBundleExecutable</key><string>platterly</string></dict></plist>
PLIST
cat >"$platterly/Contents/platterly" <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$0.args.tmp" && mv "$0.args.tmp" "$0.args"
SH
chmod 755 "$platterly/Contents/platterly"

mkdir -p "$session/out"
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$tape" \
  DefaultShareWindowTab Kestrel DefaultDirectory "$session/out" PlatterlyApplication "$platterly" \
  SendAutoreelToPlatterly false
export TORVEL_RANDOM_SEED=65
package="$session/Auto.TorvelProject"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
export TORVEL_TRACE_MENUS=1
launch() { start "$package"; }
await_launch launch '^Auto — DV PAL$'
main=$found

choose_autoreel
sleep 2
grab autoreel-setup
# Each song is dragged from the browser into the list, the first first; OK
# then takes the list (3 songs), where the browser's selection alone (the
# row pressed last) would give one.
autoreel_choose_songs 0 1 2
grab autoreel-song-choice
autoreel_songs_ok 3
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
# The box that sends the movie to the disc-authoring application, stored
# off, is ticked: it stands at the sheet's left, 213 points down.
xdotool mousemove --sync $((X + WIDTH / 2 - 212)) $((Y + 19 + 213)) click 1
sleep 1
grab autoreel-setup-with-music
autoreel_start
grep -q "automatic movie: chosen: transitions 1, random 0, 3 songs, send 1" "$session/log" ||
  fail "the set-up panel's choices: $(grep "automatic movie: chosen" "$session/log")"
# The sheet while the tape is captured.
autoreel_log_has "automatic movie: stage 1" 3000 || { grab autoreel-no-capture; fail "the capture did not start"; }
grab autoreel-capturing
autoreel_log_has "automatic movie: stage 5" 6000 || { grab autoreel-not-sending; fail "the run did not come to the send"; }
autoreel_log_has "automatic movie: finished" 6000 || { grab autoreel-not-finished; fail "the run did not finish"; }
sleep 1
grab autoreel-finished

project="$package/Auto.TorvelProj"
plistutil -i "$project" -o "$session/project.xml" || fail "plistutil could not read the saved project"
python3 - "$session/project.xml" "$tape_frames" <<'PY' || fail "the automatic movie is not as it should be"
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
tape = int(sys.argv[2])
tiny = int(2.75 * 25)
timeline = [c for c in project["videoClips"] if c.get("track") == 1]
trash = project.get("videoTrashClips", [])
length = lambda c: int(c["out"]) - int(c["in"])
kinds = [int(c["type"]) for c in timeline]
print("timeline:", [(k, length(c), [m.get("title") for m in c.get("chapterMarkers", [])]) for k, c in zip(kinds, timeline)])
print("trash:", [length(c) for c in trash])
# A title, when its render came through, stands first.
assert 3 not in kinds[1:], "a title stands after the first clip"
scenes = [c for c in timeline if int(c["type"]) == 1]
assert len(scenes) >= 2 and len(scenes) + kinds.count(3) + kinds.count(2) == len(timeline), "the captured scenes are not on the timeline"
# A fade in before the first scene, a transition between each two scenes
# and a fade out after the last.
inner = [c for c in timeline if int(c["type"]) != 3]
assert [int(c["type"]) for c in inner] == [2] + [1, 2] * (len(scenes) - 1) + [1, 2], \
    "the fades and transitions are not around and between the scenes: %s" % [int(c["type"]) for c in inner]
def plugin(clip):
    # The transition's plug-in, by the name the effect record keeps.
    stack = [clip]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            if isinstance(item.get("pluginName"), str):
                return item["pluginName"]
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
names = [plugin(c) for c in inner if int(c["type"]) == 2]
print("transitions:", names, [length(c) for c in inner if int(c["type"]) == 2])
assert names[0] == "TX FadeIn" and names[-1] == "TX FadeOut", names
assert "TX FadeIn" not in names[1:] and "TX FadeOut" not in names[:-1], names
# 0.05 of the speed slider is 14 frames at 25 frames a second, 0.2 is 50 (0.54 s and 2.03 s, as the transitions pane shows them).
assert length(inner[0]) == 14 and length(inner[-1]) == 50, "fade lengths %d and %d" % (length(inner[0]), length(inner[-1]))
audio = project.get("audioClips", [])
print("music:", [{k: v for k, v in c.items() if not isinstance(v, (list, dict, bytes))} for c in audio])
assert len(audio) == 2, "%d songs laid instead of the two that reach the movie's end" % len(audio)
# Laid from the movie's start one after the other, the last cut 90 frames
# after the movie's end (the first is whole: 12 s).
movie = sum(length(c) for c in timeline)
assert length(audio[0]) == 300 and sum(length(c) for c in audio) == movie + 90, \
    "the music ends at %d, the movie at %d" % (sum(length(c) for c in audio), movie)
# A scene's frames before the transitions took theirs: its length with
# those of the transitions at its sides.
def before_transitions(c):
    i = timeline.index(c)
    return length(c) + sum(length(n) for n in timeline[max(i - 1, 0):i + 2] if int(n["type"]) == 2)
assert all(before_transitions(c) >= tiny for c in scenes), "a tiny clip stayed on the timeline"
assert trash and all(length(c) < tiny for c in trash), "the tiny clip is not (alone) in the trash"
# A transition's frames come out of the scenes on either side of it.
captured = sum(length(c) for c in timeline if int(c["type"]) in (1, 2)) + sum(length(c) for c in trash)
# The capture starts with the first picture the deck sends after Play.
assert tape - 100 <= captured <= tape, "captured %d of the tape's %d frames" % (captured, tape)
# A chapter at every scene that starts a second or more into the movie,
# numbered in order.
expected, start, n = [], 0, 0
for c in timeline:
    if int(c["type"]) == 1:
        if start >= 25:
            n += 1
            expected.append(["Scene %d" % n])
        else:
            expected.append([])
    start += length(c)
got = [[m.get("title") for m in c.get("chapterMarkers", [])] for c in scenes]
assert got == expected, (got, expected)
# The chapters as the movie's frames and titles, for the sent movie.
start = 0
with open(sys.argv[1] + ".chapters", "w") as out:
    for c in timeline:
        for m in c.get("chapterMarkers", []):
            out.write("%d,%s\n" % (start + int(m.get("location", 0)), m.get("title")))
        start += length(c)
PY
grep -q "automatic movie: stage 2" "$session/log" || fail "the title step did not run"
grep -q "automatic movie: title applied: 3:" "$session/log" || fail "the title was not put in front of the scenes"
grep -q "automatic movie: stage 4" "$session/log" || fail "the music step did not run"

# The movie handed to the disc-authoring application: in the project's
# "Shared Movies/Platterly" folder, the application started with the
# project's name and the file; its chapters are the project's, at their
# frames and with their titles, after the movie's own first one at 0.
sent="$package/Shared Movies/Platterly/Auto.mov"
args="$platterly/Contents/platterly.args"
for _ in $(seq 1 600); do
  [ -s "$args" ] && break
  sleep 0.1
done
grep -q "automatic movie: sent to the disc-authoring application" "$session/log" || fail "the movie was not sent"
[ -s "$sent" ] || fail "no movie in the disc-authoring folder: $(ls -R "$package/Shared Movies" 2>&1 | tr '\n' ' ')"
[ "$(cat "$args")" = "$(printf 'send_platterly_torvelproject\nAuto\n%s\n0' "$sent")" ] ||
  fail "the disc-authoring application's arguments: $(tr '\n' ';' <"$args")"
ffprobe -v error -show_chapters -of json "$sent" >"$session/sent-chapters.json" || fail "ffprobe could not read the sent movie"
python3 - "$session/sent-chapters.json" "$session/project.xml.chapters" <<'PY' || fail "the sent movie's chapters are not the project's"
import json, sys
chapters = json.load(open(sys.argv[1]))["chapters"]
got = [(round(float(c["start_time"]) * 25), c.get("tags", {}).get("title")) for c in chapters]
expected = []
for line in open(sys.argv[2]):
    frame, title = line.rstrip("\n").split(",", 1)
    expected.append((int(frame), title))
print("sent movie's chapters:", got, "the project's:", expected)
# The movie's chapters begin at its start: before a first chapter that
# comes later the movie has one of its own there.
assert expected and expected[0][0] > 0 and got[0][0] == 0, got
assert got[1:] == expected
PY
# The sent movie played as the disc-authoring application plays it, each
# sound track alone: the scenes' and the songs' sines (an eighth of full
# scale made stereo, RMS 0.0625) are heard, and the last song's final
# second, at the end of its 210-frame fade, is nearly silent.
"$levels" "$sent" >"$session/sent-levels" || fail "the sent movie's sound could not be played: $(cat "$session/sent-levels")"
python3 - "$session/sent-levels" <<'PY' || fail "the sent movie's sound is not heard as the project says"
import sys
tone = 0.0625
tracks, levels = {}, {}
for line in open(sys.argv[1]):
    word = line.split()
    if word[0] == "sound":
        tracks[int(word[1])] = float(word[2])
    elif word[0] == "level":
        levels.setdefault(int(word[1]), []).append((int(word[2]), float(word[3]), float(word[4])))
print("sound tracks:", tracks)
assert len(tracks) == 3, tracks
for n in tracks:
    print("track", n, [(s, round(g, 3), round(r, 4)) for s, g, r in levels[n]])
    assert max(r for s, g, r in levels[n]) > 0.5 * tone, "sound track %d is silent" % n
last = max(tracks, key=tracks.get)
end = [l for l in levels[last] if l[0] + 1 <= tracks[last]][-1]
assert end[1] < 0.2 and end[2] < 0.25 * tone, ("the last song does not fade out", end)
PY

# The finished movie shared as a full-quality DV file from the share sheet's
# movie-file tab: its pop-up's fifth kind, Share, the save panel.
xdotool windowactivate --sync "$main" 2>/dev/null
open_sheet
xdotool mousemove --sync $((SX + 250)) $((SY + 100)) click 1
sleep 0.5
xdotool key Home Down Down Down Down Return
sleep 0.3
grab autoreel-share
xdotool mousemove --sync $((SX + 471)) $((SY + 216)) click 1
await_name 'Export Movie'
choose "$found" "$session/out/Auto"
await_gone 'Export Movie'
click_blank
await_sheet gone 3000
file=$(ls "$session/out/Auto"* 2>/dev/null | head -n 1)
[ -n "$file" ] && [ -s "$file" ] || fail "no shared movie (in the folder: $(ls "$session/out"))"
timeline_frames=$(python3 - "$session/project.xml" <<'PY'
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
# The movie lasts until its music ends, 90 frames after the pictures.
print(sum(int(c["out"]) - int(c["in"]) for c in project["videoClips"] if c.get("track") == 1) + 90)
PY
)
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
codecs=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$file" | sort | tr '\n' ' ')
echo "the shared movie: $file, $frames frames, $duration s, streams: $codecs; the timeline: $timeline_frames frames"
case "$codecs" in *"dvvideo,video"*) ;; *) fail "the shared movie has no DV video ($codecs)" ;; esac
case "$codecs" in *",audio"*) ;; *) fail "the shared movie has no sound ($codecs)" ;; esac
# The DV file has exactly the timeline's frames, the music's tail included.
python3 -c "import sys; f, d, t = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]); sys.exit(0 if f == t and abs(d - t / 25) <= 1e-6 else 1)" \
  "$frames" "$duration" "$timeline_frames" || fail "the shared movie does not last as long as the timeline"
# The DV file's sound, second by second: heard, and at the end of the last
# song's fade nearly silent.
python3 - "$file" <<'PY' || fail "the shared movie's sound is not as the project says"
import array, subprocess, sys
pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                      "-f", "f32le", "-"], capture_output=True, check=True).stdout
samples = array.array("f", pcm)
rms = [(sum(v * v for v in samples[i:i + 48000]) / 48000) ** 0.5 for i in range(0, len(samples) - 47999, 48000)]
print("the shared movie's sound, second by second:", [round(r, 4) for r in rms])
tone = 0.0625
assert max(rms) > 0.5 * tone, "the shared movie is silent"
assert rms[-1] < 0.25 * tone, "the last song does not fade out"
PY
echo "$test_name: passed"
