#!/usr/bin/env bash
# What a new user meets first, on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800), through the program's own menus and keys:
#   - the menu bar shows from the start (screenshot "first-use-start.png") and
#     its application menu opens where it is drawn;
#   - the idle program wakes under ten times a second and spins no thread;
#   - About Torvel, chosen from the application menu, opens and closes with
#     Escape, and the program runs on; Command-Q then ends it with status 0;
#   - the window, moved and resized, is written to the preferences soon after
#     and is where it was left at the next start;
#   - a stored frame far larger than the screen comes back within the screen.
#   first-use.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=first-use
. "$(dirname "$0")/session.sh"

# A preferences file with the DV format (no format alert) and, if given, a
# stored main-window frame.
dv_prefs() {
  write_prefs DefaultVideoFormat DV-PAL ${1:+"LMWindow Frame metalwindowframe" "$1"}
}

window=
launch() {
  start "$@"
  await_window 600
  grep -q "window shown" "$session/log" || sleep 1
}

# Command-Q from the keyboard; the program must end by itself with status 0.
quit() {
  xdotool key --window "$window" ctrl+q
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not quit on Command-Q"
  wait "$pid"
  local status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# The visible windows of the program, one "id width height" a line.
windows() {
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$id $WIDTH $HEIGHT"
  done
}
wait_for_about() { # yes|no
  for _ in $(seq 1 100); do
    if windows | grep -q " 360 200$"; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

dv_prefs
launch
eval "$(xdotool getwindowgeometry --shell "$window")"

# The menu bar at the window's top from the start: the application menu's
# dark title over a light bar.
ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/first-use-start.png" \
  -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/start.rgb" || fail "no screenshot"
python3 - "$session/start.rgb" "$X" "$Y" <<'PY' || fail "no menu bar at the start (see $shots/first-use-start.png)"
import sys
data = open(sys.argv[1], "rb").read()
X, Y = int(sys.argv[2]), int(sys.argv[3])
def px(x, y):
    i = ((Y + y) * 1280 + X + x) * 3
    return data[i], data[i + 1], data[i + 2]
title = [px(x, y) for y in range(3, 18) for x in range(4, 60)]
dark = sum(1 for p in title if sum(p) < 240)
light = sum(1 for p in title if sum(p) > 540)
print("menu bar title: %d dark, %d light pixels of %d" % (dark, light, len(title)))
sys.exit(0 if dark >= 15 and light > len(title) // 2 else 1)
PY

# Idle: over ten seconds the program wakes only for its own slow timers
# (the idle timer each second, the disk gauge), counted as the times its
# threads left the processor, and no thread spins (processor time well under
# a tenth, which a busy machine cannot push a sleeping program over). On a
# loaded machine a thread going to sleep is often counted as preempted, so
# both kinds of switch count; a sleeping thread is seldom preempted, so load
# adds next to nothing. Each thread counts from its own start in the window:
# a thread that ends must not take its earlier switches off the sum.
sleep 2
switches() {
  for task in /proc/"$pid"/task/*; do
    awk -v tid="${task##*/}" '/ctxt_switches/ { n += $2 } END { if (n != "") print tid, n }' "$task/status" 2>/dev/null
  done
}
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
switches >"$session/switches-before"
before=$(ticks)
sleep 10
switches >"$session/switches-after"
woke=$(awk 'NR == FNR { start[$1] = $2; next } { n += $2 - start[$1] } END { print n + 0 }' \
  "$session/switches-before" "$session/switches-after")
used=$(( $(ticks) - before ))
echo "idle for 10 s: $woke wake-ups, $used clock ticks of $((10 * hz))"
[ "$woke" -lt 100 ] || fail "the idle program woke $woke times in 10 s"
[ "$used" -lt $((10 * hz / 10)) ] || fail "the idle program used $used of $((10 * hz)) clock ticks in 10 s"

# About Torvel from the application menu, closed with Escape.
xdotool mousemove --sync $((X + 25)) $((Y + 10)) click 1
sleep 0.5
xdotool key Down Return
wait_for_about yes || fail "About Torvel did not open from the menu"
sleep 0.5
xdotool key Escape
wait_for_about no || fail "the About box did not close (or the program ended)"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended after the About box"
echo "About Torvel opened and closed from the menu"

# The window moved and resized is in the preferences soon after, without a
# quit.
xdotool windowmove --sync "$window" 60 40
xdotool windowsize --sync "$window" 1100 720
eval "$(xdotool getwindowgeometry --shell "$window")"
moved="$X $Y $WIDTH $HEIGHT"
for _ in $(seq 1 100); do
  grep -q "LMWindow Frame metalwindowframe" "$prefs" && break
  sleep 0.1
done
grep -q "LMWindow Frame metalwindowframe" "$prefs" || fail "the moved window's frame was not written"
quit

launch
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$X $Y $WIDTH $HEIGHT" = "$moved" ] || fail "the window came back at $X $Y $WIDTH $HEIGHT, not $moved"
echo "the window came back where it was left: $moved"
quit

# Stored frames far larger than the screen come back within it.
for frame in "0 0 100000 100000 0 0 1280 800 " "-5 -5 1000000000 1000000000 0 0 1280 800 "; do
  dv_prefs "$frame"
  start --quit-after-launch
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program hung on the stored frame \"$frame\""
  wait "$pid" || fail "the program failed on the stored frame \"$frame\""
  pid=
  size=$(sed -n 's/.*window shown \([0-9]*\) x \([0-9]*\).*/\1 \2/p' "$session/log")
  [ -n "$size" ] || fail "no window on the stored frame \"$frame\""
  set -- $size
  [ "$1" -le 1280 ] && [ "$2" -le 800 ] || fail "the stored frame \"$frame\" gave a window of $1 x $2"
  echo "stored frame \"$frame\": window $1 x $2"
done
echo "first use checked"
