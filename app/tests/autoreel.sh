#!/usr/bin/env bash
# The automatic movie on the display it is given (1280 x 800): a simulated
# DV camcorder plays a tape of three recordings (8 s, 2 s and 8 s, a day
# apart) and ends; an empty DV-PAL project is opened, File > Make an
# Automatic Movie is chosen from the menu bar, the set-up panel's Start is
# clicked, and the progress sheet shows while the run rewinds, captures the
# tape, saves, puts the title in front (the log shows it applied), adds
# the chapters and saves again. The saved project (read with plistutil) has
# the captured scenes in order, each at least 2.75 s long, with a chapter
# "Scene n" at each that starts a second or more into the movie; the clip
# shorter than that is in the trash; at most 4 s of the tape's start is
# missing. Screenshots go to the folder given.
#   autoreel.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=autoreel
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
seconds=(8 2 8)
for part in 0 1 2; do
  ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=${seconds[$part]}" \
    -f lavfi -i "sine=frequency=$((300 * (part + 1))):sample_rate=48000:duration=${seconds[$part]}" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -metadata creation_time=2006-05-1$((part + 1))T10:00:00Z \
    -f dv "$fx/part$part.dv" || fail "ffmpeg: recording $part"
done
cat "$fx/part0.dv" "$fx/part1.dv" "$fx/part2.dv" >"$fx/tape.dv"
tape_frames=$(( $(stat -c %s "$fx/tape.dv") / 144000 ))

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
package="$session/Auto.TorvelProject"
empty_project "$package" DV-PAL
cd "$session" || fail "no session folder"
export TORVEL_TRACE_MENUS=1
launch() { start "$package"; }
await_launch launch '^Auto — DV PAL$'
main=$found

# File > Make an Automatic Movie…: the first menu opened with a click, Right
# to the File menu, Down over its enabled items (as the menu trace lists
# them) to the item (tag 140), Return; walked again while the set-up panel
# (a sheet in the main window) does not come.
choose_autoreel() {
  for _ in $(seq 1 10); do
    if press_file_item 140; then
      for _ in $(seq 1 100); do
        grep -q "automatic movie: set-up panel shown" "$session/log" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the set-up panel"
        sleep 0.1
      done
    fi
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
  done
  fail "File > Make an Automatic Movie could not be chosen"
}

# Waits (at most $2 tenths of a second) for the log line $1.
log_has() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$session/log" && return 0
    grep -q -- "automatic movie: ended" "$session/log" && { grab autoreel-ended; fail "the run ended early"; }
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}

choose_autoreel
sleep 2
grab autoreel-setup
# Start: the lower right button of the sheet, which hangs 480 wide and 300
# high from the top of the main window, centred; clicked again while the
# run has not begun.
eval "$(xdotool getwindowgeometry --shell "$main")"
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + WIDTH / 2 + 172)) $((Y + 19 + 270)) click 1
  log_has "automatic movie: started" 100 && break
done
log_has "automatic movie: started" 600 || fail "Start did not begin the run"
# The sheet while the tape is captured.
log_has "automatic movie: stage 1" 3000 || { grab autoreel-no-capture; fail "the capture did not start"; }
grab autoreel-capturing
log_has "automatic movie: finished" 6000 || { grab autoreel-not-finished; fail "the run did not finish"; }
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
assert len(scenes) >= 2 and len(scenes) + kinds.count(3) == len(timeline), "the captured scenes are not on the timeline"
assert all(length(c) >= tiny for c in scenes), "a tiny clip stayed on the timeline"
assert trash and all(length(c) < tiny for c in trash), "the tiny clip is not (alone) in the trash"
captured = sum(length(c) for c in scenes) + sum(length(c) for c in trash)
# The capture starts with the first picture the deck sends after Play.
assert tape - 100 <= captured <= tape, "captured %d of the tape's %d frames" % (captured, tape)
# A chapter at every scene that starts a second or more into the movie,
# numbered in order.
expected, start, n = [], sum(length(c) for c in timeline if int(c["type"]) == 3), 0
for c in scenes:
    if start >= 25:
        n += 1
        expected.append(["Scene %d" % n])
    else:
        expected.append([])
    start += length(c)
got = [[m.get("title") for m in c.get("chapterMarkers", [])] for c in scenes]
assert got == expected, (got, expected)
PY
grep -q "automatic movie: stage 2" "$session/log" || fail "the title step did not run"
grep -q "automatic movie: title applied: 3:" "$session/log" || fail "the title was not put in front of the scenes"
echo "$test_name: passed"
