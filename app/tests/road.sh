#!/usr/bin/env bash
# A new user's road through the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), every step through the program's own
# windows, menus, keys and drags: the welcome window with no preferences
# but the simulated camcorder's on the bus; the frame rate set to 25 in
# Preferences; a new project made from the welcome window with the format
# options shown (DV, so DV PAL at 25 frames per second); camera mode
# capturing a tape of two recordings into two clips on the shelf (the road
# goes on in road-edit.sh). After each step the screenshot (in the folder
# given) and the files on disk are checked.
#   road.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=road
. "$(dirname "$0")/session.sh"

fx=$session/fixtures
mkdir -p "$fx"
# The camcorder's tape: a first recording of 12 s, then a second of 40 s a
# day later, long enough that a loaded machine stops the capture before the
# tape ends.
for part in 1 2; do
  seconds=$((part == 1 ? 12 : 40))
  ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=$((300 * part)):sample_rate=48000:duration=$seconds" -shortest \
    -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -metadata creation_time=2006-05-1${part}T10:00:00Z \
    -f dv "$fx/part$part.dv" || fail "ffmpeg: recording $part"
done
cat "$fx/part1.dv" "$fx/part2.dv" >"$fx/tape.dv"

echo "road: fixtures made ($SECONDS s)"
write_prefs TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv"
pref() {
  plistutil -i "$prefs" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read()).get(sys.argv[1]))' "$1"
}

export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_MENUS=1
cd "$session" || fail "no session folder"

# 1. The welcome window; Preferences (Control-comma) on its General tab: the
# frame-rate pop-up set to 25 frames per second, closed with Escape.
await_launch start '^Welcome to Torvel$'
welcome=$found
grab road-1-welcome
for _ in $(seq 1 5); do
  xdotool key --window "$welcome" ctrl+comma
  seek_name '^Preferences$' 100 && break
done
await_name '^Preferences$'
prefs_window=$found
sleep 0.5
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.5
}
for _ in $(seq 1 5); do
  click_in "$prefs_window" 54 28
  click_in "$prefs_window" 304 314
  click_in "$prefs_window" 260 335
  [ "$(pref DefaultVideoFrameRate)" = 1 ] && break
done
grab road-1-preferences
[ "$(pref DefaultVideoFrameRate)" = 1 ] || fail "25 fps was not stored ($(pref DefaultVideoFrameRate))"
# Escape, pressed once the window holds the focus, and again only after a
# long wait.
for _ in 1 2 3; do
  press_key_in_focus Escape "$prefs_window"
  for _ in $(seq 1 150); do xdotool search --onlyvisible --name '^Preferences$' >/dev/null 2>&1 || break 2; sleep 0.1; done
done
await_gone '^Preferences$'

# The welcome window's Create: the new-project panel, its check box showing
# the format options, DV chosen (the first item), the project named Road.
eval "$(xdotool getwindowgeometry --shell "$welcome")"
# The panel counts once it holds the keyboard focus.
panel=
for _ in $(seq 1 5); do
  xdotool mousemove --sync $((X + 110)) $((Y + 140)) click 1
  for _ in $(seq 1 150); do
    for w in $(xdotool search --onlyvisible --name 'Create a New Project' 2>/dev/null); do
      [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && panel=$w && break 2
    done
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the new-project panel"
    sleep 0.1
  done
  # Right after Preferences closes a panel may come and go at once: it
  # counts when it is still up two seconds on, else Create is clicked again.
  sleep 2
  [ -n "$panel" ] && [ -n "$(xdotool search --onlyvisible --name 'Create a New Project' 2>/dev/null)" ] && break
  panel=
done
[ -n "$panel" ] || { grab road-1-no-panel; fail "no new-project panel took the focus"; }
# The check box is all that shows of the format options while they are
# folded: the panel's bottom 13 points, 120 points from its left. Shown, the options make the panel 88 points taller. The panel's window
# may be made anew meanwhile: it is sought by its name each time.
panel_now() {
  local w
  for w in $(xdotool search --onlyvisible --name 'Create a New Project' 2>/dev/null); do echo "$w"; return; done
}
panel_height() {
  local w
  w=$(panel_now)
  [ -n "$w" ] && xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^HEIGHT=//p' || echo 0
}
for _ in $(seq 1 100); do
  folded_height=$(panel_height)
  [ "${folded_height:-0}" -gt 0 ] && break
  sleep 0.1
done
[ "${folded_height:-0}" -gt 0 ] || { grab road-1-no-panel; fail "no new-project panel stayed"; }
grab road-1-new-project-folded
for _ in $(seq 1 5); do
  panel=$(panel_now)
  [ -n "$panel" ] && eval "$(xdotool getwindowgeometry --shell "$panel" 2>/dev/null)"
  xdotool mousemove --sync $((X + 127)) $((Y + HEIGHT - 6)) click 1
  for _ in $(seq 1 30); do
    [ "$(panel_height)" -gt $((folded_height + 50)) ] 2>/dev/null && break 2
    sleep 0.1
  done
done
[ "$(panel_height)" -gt $((folded_height + 50)) ] || { grab road-1-no-options; fail "the check box did not show the format options"; }
panel=$(panel_now)
sleep 1
grab road-1-new-project-options
# The click left the focus on the check box: the name field is clicked.
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove --sync $((X + 320)) $((Y + 368)) click 1
sleep 0.5
choose "$panel" "$session/Road"
await_name '^Road — DV PAL$' 600
main=$found
await_gone '^Welcome to Torvel$'
package="$session/Road.TorvelProject"
project="$package/Road.TorvelProj"
[ -f "$project" ] || fail "no project file made from the welcome window"
standard=$(plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read()).get("videoStandard"))')
[ "$standard" = DV-PAL ] || fail "the new project is $standard, not DV-PAL"
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
grab road-1-project
echo "road: 1. a new DV-PAL project ($SECONDS s)"

# 2. Camera mode: the Edit/Camera switch, Play, Import at once; after the
# second recording has run 5 s, Import again stops the capture, Stop the
# deck; back in edit mode the two clips are on the shelf.
video_width=$((WIDTH - 365))
# Clicks (x, y) until the log shows the line $3 once more than before; a
# click a loaded machine loses is made again.
click_until() {
  local before
  before=$(grep -c -- "$3" "$session/log")
  for _ in $(seq 1 8); do
    click_at "$1" "$2"
    for _ in $(seq 1 100); do
      [ "$(grep -c -- "$3" "$session/log")" -gt "$before" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$3\""
      sleep 0.1
    done
  done
  grab road-lost-click
  fail "no \"$3\" after clicking at $1, $2"
}
switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244 transport_y=208
click_until $switch_x $switch_y "camera: state 2"
grab road-2-camera
click_until $middle $transport_y "camera: state 3"
click_until $middle $import_y "camera: capture started"
for _ in $(seq 1 3000); do
  [ "$(captured_clip_frames 2 144000)" -ge 125 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
  sleep 0.1
done
[ "$(captured_clip_frames 2 144000)" -ge 125 ] || { grab road-2-no-second-clip; ls -l "$package/Media" >&2; fail "no second clip grew"; }
grab road-2-capturing
grep -q "camera: capture stopped" "$session/log" && fail "the capture stopped before Import was clicked again"
click_until $middle $import_y "camera: capture stopped"
click_until $((middle - 48)) $transport_y "camera: state 2"
click_until $switch_x $switch_y "camera: left"
# The saved project's shelf (track 0) holds the two captured clips.
shelf_clips() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
for c in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    print(c.get("track"), c.get("name"), c.get("file"), c.get("out", 0) - c.get("in", 0), sep="|")'
}
for attempt in $(seq 1 100); do
  [ $((attempt % 15)) = 1 ] && xdotool key --window "$main" ctrl+s
  [ "$(shelf_clips | grep -c '^0|.*\.dv|')" -ge 2 ] && break
  sleep 0.2
done
shelf_clips >&2
[ "$(shelf_clips | grep -c '^0|.*\.dv|')" -ge 2 ] || fail "the saved project holds no two captured clips on the shelf"
grab road-2-shelf
echo "road: 2. two clips captured from the camcorder ($SECONDS s)"

quit_program
echo "road: passed ($SECONDS s)"
