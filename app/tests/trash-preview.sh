#!/usr/bin/env bash
# The trash window's preview in the running program, on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800): a widescreen project whose first
# clip is a widescreen DV movie on the shelf, red for its first three
# seconds and blue after, is opened; the clip goes to the trash with the
# Delete key and the trash well opens the trash window. A click on the
# clip's row shows its first (red) frame in the preview beside the list, at
# the picture's own shape between black bars; a double click plays it and a
# press on the bar's button pauses it (the picture holds, the log says it
# stopped); a double click plays it until the blue frames show; a click
# below the rows clears the selection and the preview goes black; the down
# arrow selects the row again; a quit while it plays ends the program with
# status 0. Screenshots go to the folder given.
#   trash-preview.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=trash-preview
. "$(dirname "$0")/session.sh"

package="$session/Ten.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i color=c=red:size=720x576:rate=25:duration=3 -f lavfi -i color=c=blue:size=720x576:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:duration=6 -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a \
  -pix_fmt yuv420p -aspect 16:9 -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Ten.TorvelProj" 0
# A widescreen project; the clip on the shelf, at its first place, playing
# the whole movie.
python3 - "$package/Ten.TorvelProj" <<'PY' || fail "the clip could not be put on the shelf"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoStandard"] = "DV-PAL-WIDE"
clip = next(c for c in p["videoClips"] if c.get("file") == "Clip1.dv")
clip.update(track=0, shelfX=0, shelfY=0)
clip["in"], clip["out"] = 0, 150
plistlib.dump(p, open(sys.argv[1], "wb"))
PY
# The main window keeps its first frame: the shelf and the well are found
# from its corner.
write_prefs

export TORVEL_TRACE_LIFECYCLE=1
launch() { start "$package"; }
await_launch launch '^Ten — DV PAL Widescreen$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
at() { echo $((X + $1)) $((Y + HEIGHT - $2)); }
# The clip's widescreen cell on the shelf, and the trash well.
read -r shelf_x shelf_y <<<"$(at 758 638)"
read -r well_x well_y <<<"$(at 118 171)"

# The colour at a point of the screen, "r g b", from a fresh screenshot.
colour_at() {
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -f rawvideo \
    -pix_fmt rgb24 "$session/probe.rgb" || return 1
  python3 - "$session/probe.rgb" "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
print(*data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])
PY
}
# Waits ($3 tenths of a second) until the point shows the colour $4 (red,
# blue or black).
await_colour() {
  local r g b
  for _ in $(seq 1 "$3"); do
    read -r r g b <<<"$(colour_at "$1" "$2")"
    case $4 in
      red) [ "${r:-0}" -gt 150 ] && [ "${g:-255}" -lt 90 ] && [ "${b:-255}" -lt 90 ] && return 0 ;;
      blue) [ "${b:-0}" -gt 150 ] && [ "${r:-255}" -lt 90 ] && [ "${g:-255}" -lt 90 ] && return 0 ;;
      black) [ $((${r:-255} + ${g:-255} + ${b:-255})) -lt 40 ] && return 0 ;;
    esac
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $4 in the preview"
    sleep 0.1
  done
  echo "$test_name: the preview shows $r $g $b" >&2
  return 1
}

# Into the trash with the Delete key, pressed again while the trash well
# shows no window; then the well opens the trash window.
for attempt in 1 2 3; do
  xdotool mousemove --sync "$shelf_x" "$shelf_y" click 1
  sleep 0.5
  xdotool key BackSpace
  sleep 1
  xdotool mousemove --sync "$well_x" "$well_y" click 1
  seek_name '^Project Trash$' 100 && break
  [ "$attempt" = 3 ] && fail "the trash window did not open"
done
trash_window=$found
sleep 1
eval "$(xdotool getwindowgeometry --shell "$trash_window" | sed 's/^/T/')"
# The preview stands right of the list at the window's top: 248 wide, its
# picture 186 high above the 22-point controller bar.
preview_x=$((TX + 420 + 124)) preview_y=$((TY + 12 + 93))
row_x=$((TX + 120)) row_y=$((TY + 12 + 26))
await_colour "$preview_x" "$preview_y" 50 black || fail "the preview is not black before a row is chosen"
grab trash-preview-none

# A click on the row: its first frame, red.
for attempt in 1 2 3; do
  xdotool mousemove --sync "$row_x" "$row_y" click 1
  await_colour "$preview_x" "$preview_y" 50 red && break
  [ "$attempt" = 3 ] && { grab trash-preview-failed; fail "the preview did not show the row's first frame"; }
done
grab trash-preview-first

# The picture at its own shape: the red runs through the preview's centre
# give the widescreen format's aspect (16:9) across the preview's whole
# width, black above and below.
read -r red_wide red_high <<<"$(python3 - "$session/trash-preview-first.rgb" "$preview_x" "$preview_y" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
def red(x, y):
    i = (y * 1280 + x) * 3
    return data[i] > 150 and data[i + 1] < 90 and data[i + 2] < 90
def run(dx, dy):
    n, x, y = 0, x0, y0
    while 0 <= x < 1280 and 0 <= y < 800 and red(x, y):
        n, x, y = n + 1, x + dx, y + dy
    return n
print(run(1, 0) + run(-1, 0) - 1, run(0, 1) + run(0, -1) - 1)
PY
)"
echo "trash-preview: the picture is $red_wide x $red_high"
python3 -c 'import sys; w, h = map(int, sys.argv[1:3]); sys.exit(0 if h > 0 and abs(w / h / (16 / 9) - 1) < 0.03 and w >= 240 else 1)' \
  "$red_wide" "$red_high" || fail "the preview's picture is $red_wide x $red_high, not the widescreen shape"
read -r r g b <<<"$(colour_at "$preview_x" $((TY + 12 + 8)))"
[ $((r + g + b)) -lt 40 ] || fail "no black bar above the widescreen picture ($r $g $b)"

# The preview's whole area (picture and bar) in a fresh screenshot, as raw
# bytes in the file $1.
preview_shot() {
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 248x208 -i "$DISPLAY+$((TX + 420)),$((TY + 12))" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$1"
}
# The log's lines saying the preview started ($1 started) or stopped.
log_count() { grep -c "the trash preview $1 at frame" "$session/log"; }

# A double click plays it; the bar's button pauses it: the log says it
# stopped, it starts no more, and the picture (and the bar's knob) hold.
for attempt in 1 2 3; do
  started=$(log_count started)
  xdotool mousemove --sync "$row_x" "$row_y" click --repeat 2 --delay 80 1
  for _ in $(seq 1 50); do [ "$(log_count started)" -gt "$started" ] && break; sleep 0.1; done
  [ "$(log_count started)" -gt "$started" ] && break
  [ "$attempt" = 3 ] && fail "a double click did not play the preview"
done
sleep 0.5
for attempt in 1 2 3; do
  stopped=$(log_count stopped)
  xdotool mousemove --sync $((TX + 420 + 14)) $((TY + 12 + 208 - 11)) click 1
  # A press a loaded machine is slow to take is waited for: a second one
  # would play the preview again.
  for _ in $(seq 1 100); do [ "$(log_count stopped)" -gt "$stopped" ] && break; sleep 0.1; done
  [ "$(log_count stopped)" -gt "$stopped" ] && break
  [ "$attempt" = 3 ] && { grab trash-preview-failed; fail "the bar's button did not pause the preview"; }
done
started=$(log_count started)
sleep 0.5
grab trash-preview-paused
preview_shot "$session/paused-1.rgb" || fail "no screenshot of the paused preview"
sleep 1
preview_shot "$session/paused-2.rgb" || fail "no screenshot of the paused preview"
cmp -s "$session/paused-1.rgb" "$session/paused-2.rgb" || fail "the paused preview's picture went on changing"
[ "$(log_count started)" = "$started" ] || fail "the paused preview started again"
grep "the trash preview" "$session/log"

# A double click plays it from its start until its blue frames show.
xdotool mousemove --sync "$row_x" "$row_y" click --repeat 2 --delay 80 1
await_colour "$preview_x" "$preview_y" 150 blue || { grab trash-preview-failed; fail "the preview did not play the clip"; }
grab trash-preview-played

# A click below the rows: no selection, black again.
xdotool mousemove --sync "$row_x" "$((TY + 300))" click 1
await_colour "$preview_x" "$preview_y" 50 black || fail "the preview did not go black without a row"
grab trash-preview-cleared

# The down arrow selects the first row again: its first frame, red.
for attempt in 1 2 3; do
  xdotool key Down
  await_colour "$preview_x" "$preview_y" 50 red && break
  [ "$attempt" = 3 ] && { grab trash-preview-failed; fail "the down arrow did not select the row"; }
done
grab trash-preview-arrow

# Quitting while the preview plays ends the program cleanly. The project is
# saved first, so that the quit asks no question.
xdotool windowactivate --sync "$main" 2>/dev/null
save_until_named '^Ten — DV PAL Widescreen$'
for attempt in 1 2 3; do
  started=$(log_count started)
  xdotool mousemove --sync "$row_x" "$row_y" click --repeat 2 --delay 80 1
  for _ in $(seq 1 50); do [ "$(log_count started)" -gt "$started" ] && break; sleep 0.1; done
  [ "$(log_count started)" -gt "$started" ] && break
  [ "$attempt" = 3 ] && fail "the preview did not play the clip again"
done
# The quit key goes to the trash window, the one that has the keyboard.
quit_program "$trash_window"
echo "trash-preview: ok"
