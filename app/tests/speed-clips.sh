#!/usr/bin/env bash
# A project of an older version whose clips play at a speed of their own (a
# timeline clip at double speed, a reversed shelf clip, a black clip at
# double speed) opened from the command line: each clip that can take the
# speed effect is given it as the project opens, its movie written into the
# Media folder at that speed and direction; the clip then plays that movie
# at normal speed for the length it played before. The saved project holds
# the same clips in the same order, the converted ones playing the effect's
# movies (ffprobe counts their frames), the black clip at its own speed, and
# the program ends cleanly.
#   speed-clips.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=speed-clips
. "$(dirname "$0")/session.sh"

write_prefs DefaultDirectory "$session"
mkdir -p "$session/Speed.TorvelProject/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/Speed.TorvelProject/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clips' movie"
file="$session/Speed.TorvelProject/Speed.TorvelProj"
python3 - "$fixture" "$file" <<'PY'
import copy, plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
clips = project["videoClips"]
first = clips[0]
first.update({"type": 1, "file": "Clip1.dv", "clipSpeed": 1.0})
first.pop("isFullColorClip", None)
clips[1]["clipSpeed"] = 1.0  # a black clip: it takes no effect
shelf = copy.deepcopy(first)
shelf.update({"name": "Backwards", "track": 0, "uniqueID": 900, "reverseDirection": True, "clipSpeed": 0.0,
              "shelfX": 0, "shelfY": 0})
clips.insert(0, shelf)
project["lastClipUniqueID"] = 1000
with open(sys.argv[2], "wb") as out:
    plistlib.dump(project, out)
PY
clips() {
  python3 - "$1" <<'PY'
import plistlib, sys
for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]:
    print("%s|%s|%s|%s|%s|%s" % (c["name"], c.get("track", 0), float(c.get("clipSpeed", 0.0)),
                                 bool(c.get("reverseDirection", False)), c.get("file", "-"), c["out"] - c["in"]))
PY
}
# What the opened clips become: Clip 1 (75 frames at double speed) plays 38
# frames of the effect's movie, Backwards its 75 frames reversed.
expected=$(clips "$file" | python3 -c '
import sys
for line in sys.stdin.read().splitlines():
    name, track, speed, reverse, media, length = line.split("|")
    if name == "Clip 1":
        line = "|".join([name, track, "0.0", "False", "movie", "38"])
    elif name == "Backwards":
        line = "|".join([name, track, "0.0", "False", "movie", "75"])
    print(line)')

start "$session/Speed.TorvelProject"
await_name '^Speed — '
main=$found
media="$session/Speed.TorvelProject/Media"
for _ in $(seq 1 600); do
  [ "$(ls "$media" | grep -c '^Fast-Slow-Reverse')" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while opening"
  sleep 0.1
done
grep -q 'keeps its own speed' "$session/log" && fail "a clip kept its own speed"
grab speed-clips-opened

# Save by its key (again while the file is not yet rewritten), then the
# saved clips against the opened ones.
for _ in $(seq 1 30); do
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+s
  for _ in $(seq 1 20); do
    grep -q writingApplicationName "$file" && break 2
    sleep 0.1
  done
done
grep -q writingApplicationName "$file" || fail "the project was not saved"
after=$(clips "$file")
# Each converted clip's movie, counted by ffprobe, holds its frames.
shown=
while IFS='|' read -r name track speed reverse movie length; do
  if [ "${movie#Fast-Slow-Reverse}" != "$movie" ]; then
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
      "$media/$movie")
    [ "$frames" = "$length" ] || fail "the movie of $name holds ${frames:-no} frames for a clip of $length"
    movie=movie
  fi
  shown+="$name|$track|$speed|$reverse|$movie|$length"$'\n'
done <<<"$after"
[ "${shown%$'\n'}" = "$expected" ] || fail "the saved clips are not the converted ones:
$expected
---
$shown"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "speed-clips: ok"
