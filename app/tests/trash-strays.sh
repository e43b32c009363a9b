#!/usr/bin/env bash
# Stray files found as a project opens, in the running program on the
# display it is given (cmake/run-on-xvfb.sh: 1280 x 800): the project's
# "Media" holds files no clip names: a DV movie, a sound file with no
# pictures (AIFF, mono) and an empty file. Opened and saved, the movie is a
# video clip of the project trash, the sound file an audio clip of it (the
# trash window, opened by the trash well, shows it as an audio row), and the empty file is in the desktop's trash (checked with
# trash-list on the session's own data folder).
#   trash-strays.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=trash-strays
. "$(dirname "$0")/session.sh"

package="$session/Strays.TorvelProject"
empty_project "$package" DV-PAL
media="$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$media/Stray.dv" || fail "ffmpeg: Stray.dv"
ffmpeg -v error -f lavfi -i sine=frequency=660:duration=2 -ac 1 -ar 44100 -c:a pcm_s16be "$media/Tone.aiff" ||
  fail "ffmpeg: Tone.aiff"
: >"$media/Empty.dv"
project="$package/Strays.TorvelProj"
plist() {
  plistutil -i "$project" -f xml | python3 -c "import plistlib, sys; p = plistlib.loads(sys.stdin.buffer.read()); print($1)"
}

start "$package"
# Opening, the program says it put files into the project trash (two
# minutes at most for the alert).
# The alert: the program's visible window between 100 and 300 points high.
find_alert() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    [ "$HEIGHT" -ge 100 ] && [ "$HEIGHT" -lt 300 ] && { echo "$w"; return 0; }
  done
  return 1
}
alert=
for _ in $(seq 1 1200); do
  alert=$(find_alert)
  [ -n "$alert" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while opening the project"
  sleep 0.1
done
[ -n "$alert" ] || fail "no window came as the project opened"
sleep 1
grab trash-strays-alert
# OK (its Escape key) answers it; pressed again while the alert stays.
for _ in $(seq 1 10); do
  [ -n "$(find_alert)" ] || break
  xdotool windowactivate --sync "$alert" 2>/dev/null
  xdotool key --window "$alert" Escape
  sleep 1
done
await_name '^Strays — DV PAL' 1200
main=$found
# The trash well (right of the timeline toggle) opens the trash window.
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync $((X + 118)) $((Y + HEIGHT - 171)) click 1
  seek_name '^Project Trash$' 50 && break
done
await_name '^Project Trash$'
trash_window=$found
sleep 1
grab trash-strays-window
xdotool windowactivate --sync "$main" 2>/dev/null
save_until_named '^Strays — DV PAL$'
# A save with no change may be refused: the trash is read once it is there.
for _ in $(seq 1 100); do
  [ "$(plist 'len(p.get("audioTrashClips", []))' 2>/dev/null)" = 1 ] && break
  xdotool key --window "$main" ctrl+s
  sleep 0.5
done
[ "$(plist '[c.get("file") for c in p.get("audioTrashClips", [])]')" = "['Tone.aiff']" ] ||
  fail "the sound file is not an audio clip of the trash: $(plist 'p.get("audioTrashClips")')"
[ "$(plist '[c.get("file") for c in p.get("videoTrashClips", [])]')" = "['Stray.dv']" ] ||
  fail "the movie is not a video clip of the trash: $(plist 'p.get("videoTrashClips")')"
[ -f "$media/Tone.aiff" ] || fail "the sound file left the package"
[ -e "$media/Empty.dv" ] && fail "the empty stray is still in Media"
XDG_DATA_HOME="$session/data" trash-list 2>/dev/null | grep -q "$media/Empty.dv" ||
  fail "the empty stray is not in the desktop's trash: $(XDG_DATA_HOME="$session/data" trash-list 2>&1)"

quit_program
echo "trash-strays: ok"
