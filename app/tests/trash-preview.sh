#!/usr/bin/env bash
# The trash window's preview in the running program, on the display it is
# given (cmake/run-on-xvfb.sh: 1280 x 800): a project whose first clip is a
# DV movie on the shelf, red for its first second and a half and blue after,
# is opened; the clip goes to the trash with the Delete key and the trash
# well opens the trash window. A click on the clip's row shows its first
# (red) frame in the preview beside the list; a double click plays it until
# the blue frames show; a click below the rows clears the selection and the
# preview goes black; a quit while it plays again ends the program with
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
ffmpeg -v error -f lavfi -i color=c=red:size=720x576:rate=25:duration=1.5 -f lavfi -i color=c=blue:size=720x576:rate=25:duration=1.5 \
  -f lavfi -i sine=frequency=440:duration=3 -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Ten.TorvelProj" 0
# The clip on the shelf, at its first place, playing the whole movie.
python3 - "$package/Ten.TorvelProj" <<'PY' || fail "the clip could not be put on the shelf"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
clip = next(c for c in p["videoClips"] if c.get("file") == "Clip1.dv")
clip.update(track=0, shelfX=0, shelfY=0)
clip["in"], clip["out"] = 0, 75
plistlib.dump(p, open(sys.argv[1], "wb"))
PY

launch() { start "$package"; }
await_launch launch '^Ten — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
at() { echo $((X + $1)) $((Y + HEIGHT - $2)); }
read -r shelf_x shelf_y <<<"$(at 732 676)"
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

# A double click plays it until its blue frames show.
xdotool mousemove --sync "$row_x" "$row_y" click --repeat 2 --delay 80 1
await_colour "$preview_x" "$preview_y" 150 blue || { grab trash-preview-failed; fail "the preview did not play the clip"; }
grab trash-preview-played

# A click below the rows: no selection, black again.
xdotool mousemove --sync "$row_x" "$((TY + 300))" click 1
await_colour "$preview_x" "$preview_y" 50 black || fail "the preview did not go black without a row"
grab trash-preview-cleared

# Quitting while the preview plays ends the program cleanly.
for attempt in 1 2 3; do
  xdotool mousemove --sync "$row_x" "$row_y" click --repeat 2 --delay 80 1
  await_colour "$preview_x" "$preview_y" 50 red && break
  [ "$attempt" = 3 ] && fail "the preview did not play the clip again"
done
quit_program
echo "trash-preview: ok"
