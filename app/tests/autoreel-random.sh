#!/usr/bin/env bash
# The automatic movie with a random transition for each pair of scenes and
# the volume drawn down, on the display it is given (1280 x 800): a
# simulated DV camcorder plays a tape of six recordings (8, 4, 2, 4, 4 and
# 4 s, a day apart); the user's music folder holds one song of a minute. In
# the set-up panel the transition pop-up is set to its first item (a random
# pick for each pair), Choose Music takes the song with the volume slider
# drawn down to about half, and Start runs it. The random picks are fixed
# by TORVEL_RANDOM_SEED: the log names the pick of each pair, in order, and
# they are the system's random numbers of that seed over the offered
# transitions. The saved project (read with plistutil) has the fade in, the
# pick of each pair between the five scenes and the fade out; the clips'
# volume is drawn from 1.0 to the chosen volume (the log's steps falling),
# and the song, cut 90 frames after the movie's end, fades out over its last
# 210 frames through its volume markers. The movie sent to the
# disc-authoring application is read by ffprobe: its pictures last until
# the song ends, its sound tracks as long as the movie and the song; played
# as another program plays it (torvel_movie_levels), the scenes' tone is
# heard at the chosen volume and the song at it until its fade, which
# falls to nothing at its end. Screenshots go to the folder given.
#   autoreel-random.sh <torvel> <screenshot folder> <torvel_movie_levels>
set -u
program=$1
shots=$2
levels=$3
mkdir -p "$shots"
test_name=autoreel-random
. "$(dirname "$0")/session.sh"

autoreel_tape 8 4 2 4 4 4
autoreel_songs 60 1

# The disc-authoring application: a program that notes it was started.
platterly="$session/Platterly"
mkdir -p "$platterly/Contents"
cat >"$platterly/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>LCBundleVersion</key><string>3.99</string><key>LCBundleExecutable</key><string>platterly</string></dict></plist>
PLIST
printf '#!/bin/sh\ntouch "$0.started"\n' >"$platterly/Contents/platterly"
chmod 755 "$platterly/Contents/platterly"

seed=3
write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$tape" \
  PlatterlyApplication "$platterly" SendAutoreelToPlatterly true AddTransitionsToAutoreel true AddMusicToAutoreel true
export TORVEL_RANDOM_SEED=$seed TORVEL_TRACE_MENUS=1
package="$session/Random.TorvelProject"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
launch() { start "$package"; }
await_launch launch '^Random — DV PAL$'
main=$found

choose_autoreel
sleep 2
# The transition pop-up stands right of its box, 100 points down the sheet:
# opened with a click, its first item taken with the keys. The sheet's
# pixels under the pop-up change with its title; pressed again until they do.
eval "$(xdotool getwindowgeometry --shell "$main")"
grab autoreel-random-setup
for _ in $(seq 1 5); do
  xdotool mousemove --sync $((X + WIDTH / 2 + 105)) $((Y + 19 + 100)) click 1
  sleep 1
  xdotool key Home Return
  sleep 1
  grab autoreel-random-popup
  cmp -s "$session/autoreel-random-setup.rgb" "$session/autoreel-random-popup.rgb" || break
done

autoreel_choose_songs 0
# The volume slider: 200 points wide at 478 from the song choice's left,
# 412 down, from 0 to 1.5; its knob (at 1.0) is drawn to a third of the way.
vy=$((CY + 412))
knob=$((CX + 478 + 200 * 2 / 3))
xdotool mousemove --sync "$knob" "$vy" mousedown 1
for step in $(seq 1 10); do
  xdotool mousemove --sync $((knob - 66 * step / 10)) "$vy"
  sleep 0.05
done
xdotool mouseup 1
sleep 0.5
grab autoreel-random-song-choice
autoreel_songs_ok 1
volume=$(sed -n 's/.*song choice ended with 1 songs at volume \([0-9.]*\)$/\1/p' "$session/log" | tail -n 1)
python3 -c "import sys; v = float(sys.argv[1]); sys.exit(0 if 0.3 <= v <= 0.8 else 1)" "${volume:-0}" ||
  { grab autoreel-random-volume; fail "the volume slider was not drawn down (volume ${volume:-none})"; }
sleep 1
grab autoreel-random-setup-chosen
autoreel_start
grep -q "automatic movie: chosen: transitions 1, random 1, 1 songs, send 1" "$session/log" ||
  fail "the set-up panel's choices: $(grep "automatic movie: chosen" "$session/log")"
autoreel_log_has "automatic movie: stage 1" 3000 || { grab autoreel-random-no-capture; fail "the capture did not start"; }
autoreel_log_has "automatic movie: volume drawn" 6000 || { grab autoreel-random-no-volume; fail "the volume was not drawn"; }
grab autoreel-random-volume-drawn
autoreel_log_has "automatic movie: finished" 6000 || { grab autoreel-random-not-finished; fail "the run did not finish"; }
sleep 1
grab autoreel-random-finished

# The picks of the log: the system's random numbers of the seed, one for
# each pair, over the transitions the panel offers.
sed -n 's/^automatic movie: random transition //p' "$session/log" >"$session/picks"
python3 - "$seed" "$session/picks" <<'PY' || fail "the random picks are not those of the seed"
import ctypes, sys
libc = ctypes.CDLL("libc.so.6")
libc.random.restype = ctypes.c_long
libc.srandom(int(sys.argv[1]))
offered = ["Prism Dissolve", "Prism Swipe", "Prism Bars", "Prism Iris", "Prism Ripples"]
picks = open(sys.argv[2]).read().split("\n")[:-1]
expected = [offered[libc.random() % len(offered)] for _ in picks]
print("random picks:", picks, "expected:", expected)
assert len(picks) == 4 and picks == expected
assert len(set(picks)) > 1, "the seed picks one transition for every pair"
PY
steps=$(grep "automatic movie: volume drawn" "$session/log")
echo "$steps"
python3 - "$volume" "$steps" <<'PY' || fail "the volume was not drawn over its steps"
import re, sys
volume = float(sys.argv[1])
first, last, count, falling = re.search(r"from ([0-9.]+) to ([0-9.]+) in (\d+) steps, (\S+)", sys.argv[2]).groups()
target = 2 * (1.5 - volume) if volume > 1 else volume
assert abs(float(last) - target) < 0.01 and float(first) > 0.95, (first, last, target)
# 180 ticks, a step each 11 ms at most: a loaded machine takes fewer.
assert int(count) >= 10 and falling == "falling", (count, falling)
PY

project="$package/Random.TorvelProj"
plistutil -i "$project" -o "$session/project.xml" || fail "plistutil could not read the saved project"
python3 - "$session/project.xml" "$session/picks" "$volume" <<'PY' || fail "the automatic movie is not as it should be"
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
picks = open(sys.argv[2]).read().split("\n")[:-1]
volume = float(sys.argv[3])
length = lambda c: int(c["out"]) - int(c["in"])
timeline = [c for c in project["videoClips"] if c.get("track") == 1]
inner = [c for c in timeline if int(c["type"]) != 3]
kinds = [int(c["type"]) for c in inner]
def plugin(clip):
    stack = [clip]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            if isinstance(item.get("pluginName"), str):
                return item["pluginName"]
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
print("timeline:", [(int(c["type"]), length(c), plugin(c) if int(c["type"]) == 2 else None, c.get("volume"))
                    for c in timeline])
# Five scenes: the fade in, a transition between each two, the fade out.
assert kinds == [2] + [1, 2] * 4 + [1, 2], kinds
names = [plugin(c) for c in inner if int(c["type"]) == 2]
assert names == ["TX FadeIn"] + picks + ["TX FadeOut"], (names, picks)
# The clips' volume drawn to the chosen volume.
target = 2 * (1.5 - volume) if volume > 1 else volume
scenes = [c for c in inner if int(c["type"]) == 1]
assert all(abs(float(c.get("volume", 1.0)) - target) < 0.01 for c in scenes), \
    [c.get("volume") for c in scenes]
# Selected with them, the transitions are drawn down too.
transitions = [c for c in inner if int(c["type"]) == 2]
assert all(abs(float(c.get("volume", 1.0)) - target) < 0.01 for c in transitions), \
    [c.get("volume") for c in transitions]
audio = project.get("audioClips", [])
print("music:", [(length(c), c.get("volume"), c.get("volumeMarkers")) for c in audio])
assert len(audio) == 1, "%d songs laid" % len(audio)
song = audio[0]
movie = sum(length(c) for c in timeline)
assert length(song) == movie + 90, "the song ends at %d, the movie at %d" % (length(song), movie)
assert abs(float(song.get("volume", 1.0)) - target) < 0.01, song.get("volume")
# The fade out: the level at the song's level 210 frames before its end,
# down to nothing at its end.
markers = sorted(((int(m["location"]), float(m["volume"])) for m in song.get("volumeMarkers", [])))
end = int(song["out"])
assert markers[-1] == (end, 0.0) or (markers[-1][0] >= end - 1 and markers[-1][1] == 0.0), markers
assert any(loc == end - 210 and vol > 0 for loc, vol in markers), markers
# Where each scene lies in the movie, in frames.
with open(sys.argv[1] + ".scenes", "w") as out:
    start = 0
    for c in timeline:
        if int(c["type"]) == 1:
            out.write("%d %d\n" % (start, start + length(c)))
        start += length(c)
with open(sys.argv[1] + ".transitions", "w") as out:
    start = 0
    for c in timeline:
        if int(c["type"]) == 2:
            out.write("%d %d\n" % (start, start + length(c)))
        start += length(c)
with open(sys.argv[1] + ".figures", "w") as out:
    out.write("%d %d %f %d\n" % (sum(length(c) for c in timeline[:timeline.index(scenes[1])]), length(scenes[1]), target,
                                 int(song.get("startFrame", 0)) + length(song)))
PY
# The movie handed to the disc-authoring application, read by ffprobe: its
# DV pictures last until the song ends, with a sound track for the scenes
# (as long as the pictures of the movie) and one for the song (90 frames
# longer).
sent="$package/Shared Movies/Platterly/Random.mov"
for _ in $(seq 1 600); do
  [ -e "$platterly/Contents/platterly.started" ] && break
  sleep 0.1
done
[ -s "$sent" ] || fail "no movie in the disc-authoring folder: $(ls -R "$package/Shared Movies" 2>&1 | tr '\n' ' ')"
ffprobe -v error -show_entries stream=codec_type,codec_name,duration -of csv=p=0 "$sent" >"$session/sent-streams"
cat "$session/sent-streams"
python3 - "$session/sent-streams" $(cat "$session/project.xml.figures") <<'PY' || fail "the sent movie does not last as the project says"
import sys
streams = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
song_end = int(sys.argv[5])
video = [float(d) for name, kind, d in streams if kind == "video" and name == "dvvideo"]
sound = sorted(float(d) for name, kind, d in streams if kind == "audio")
assert len(video) == 1 and abs(video[0] - song_end / 25) < 0.05, (video, song_end)
assert len(sound) == 2 and abs(sound[0] - (song_end - 90) / 25) < 0.05 and abs(sound[1] - song_end / 25) < 0.05, \
    (sound, song_end)
PY
# The sent movie played as the disc-authoring application plays it: each
# sound track heard alone, second by second. The tape's tones and the song
# are sines of an eighth of full scale made stereo (RMS 0.0625): the
# seconds inside the scenes at the chosen volume, the song at it until 210
# frames before its end and falling to nothing over them.
"$levels" "$sent" >"$session/sent-levels" || fail "the sent movie's sound could not be played: $(cat "$session/sent-levels")"
python3 - "$session/sent-levels" "$session/project.xml.scenes" $(cat "$session/project.xml.figures") \
  "$session/project.xml.transitions" <<'PY' ||
import sys
tone = 0.0625
tracks, levels = {}, {}
for line in open(sys.argv[1]):
    word = line.split()
    if word[0] == "sound":
        tracks[int(word[1])] = float(word[2])
    elif word[0] == "level":
        levels.setdefault(int(word[1]), []).append((int(word[2]), float(word[3]), float(word[4]), float(word[5])))
scenes = [tuple(map(int, line.split())) for line in open(sys.argv[2])]
target, song_end = float(sys.argv[5]), int(sys.argv[6])
print("sound tracks:", tracks)
assert len(tracks) == 2, tracks
scenes_track, song_track = sorted(tracks, key=tracks.get)
for n in tracks:
    print("track", n, [(s, round(g, 3), round(r, 4)) for s, g, r, p in levels[n]])
    assert max(r for s, g, r, p in levels[n]) > 0.2 * tone, "sound track %d is silent" % n
inside = [l for l in levels[scenes_track] if any(a <= 25 * l[0] and 25 * (l[0] + 1) <= b for a, b in scenes)]
assert len(inside) >= 2, (scenes, levels[scenes_track])
for second, gain, rms, peak in inside:
    assert abs(gain - target) < 0.02 and abs(rms - target * tone) < 0.2 * target * tone, \
        ("scene second", second, gain, rms, target * tone)
# The transitions' seconds at the same volume: two scenes overlap there, each at
# the chosen level, so together never more than twice a scene's loudness (the gain
# check catches a transition left at full volume).
transitions = [tuple(map(int, line.split())) for line in open(sys.argv[7])]
between = [l for l in levels[scenes_track] if any(a <= 25 * l[0] + 12.5 < b for a, b in transitions)]
assert between, (transitions, levels[scenes_track])
for second, gain, rms, peak in between:
    assert abs(gain - target) < 0.02 and rms < 2.0 * target * tone, \
        ("transition second", second, gain, rms, target * tone)
fade = song_end - 210
steady = [l for l in levels[song_track] if 25 * (l[0] + 1) <= fade]
assert steady, levels[song_track]
for second, gain, rms, peak in steady:
    assert abs(gain - target) < 0.02 and abs(rms - target * tone) < 0.2 * target * tone, \
        ("song second", second, gain, rms, target * tone)
falling = [l for l in levels[song_track] if 25 * l[0] >= fade and 25 * (l[0] + 1) <= song_end]
assert len(falling) >= 6, falling
assert all(b[1] < a[1] and b[2] < a[2] for a, b in zip(falling, falling[1:])), ("the fade does not fall", falling)
# The last whole second before the song's end: the ramp's level at its middle
# (at most a second and a half from the end, so under a fifth of the start).
last = falling[-1]
left = song_end - (25 * last[0] + 12.5)
assert left <= 37.5, ("the fade's end", last, song_end)
ramp = target * left / 210
assert abs(last[1] - ramp) < 0.02 and last[2] < 1.2 * ramp * tone + 0.01 * tone, ("the fade's end", last, ramp)
PY
  fail "the sent movie's sound is not heard as the project says"
echo "$test_name: passed"
