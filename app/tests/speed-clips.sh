#!/usr/bin/env bash
# A project of an older version whose clips play at a speed of their own (a
# timeline clip at double speed, a reversed shelf clip, a black clip at
# double speed) opened from the command line: each clip that can take the
# speed effect is offered it as the project opens. While the effect cannot
# make its movie, the apply is taken back and the clip keeps its own speed
# (the log names it); the saved project holds the same clips, speeds and
# order, no clip of no frames, and the program ends cleanly.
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
speeds() {
  python3 - "$1" <<'PY'
import plistlib, sys
for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]:
    print(c["name"], c.get("track", 0), float(c.get("clipSpeed", 0.0)), bool(c.get("reverseDirection", False)),
          c.get("pluginName", "-"), c["out"] - c["in"])
PY
}
before=$(speeds "$file")

start "$session/Speed.TorvelProject"
await_name '^Speed — '
main=$found
for _ in $(seq 1 300); do
  [ "$(grep -c 'keeps its own speed' "$session/log")" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while opening"
  sleep 0.1
done
grep -q 'the clip "Clip 1" keeps its own speed' "$session/log" || fail "the timeline clip was not offered the speed effect"
grep -q 'the clip "Backwards" keeps its own speed' "$session/log" || fail "the shelf clip was not offered the speed effect"
grep -q 'the clip "Clip 2"' "$session/log" && fail "the black clip was offered the speed effect"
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
after=$(speeds "$file")
[ "$after" = "$before" ] || fail "the saved clips differ from the opened ones:
$before
---
$after"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "speed-clips: ok"
