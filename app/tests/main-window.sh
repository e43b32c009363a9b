#!/usr/bin/env bash
# Starts the program on the display it is given (cmake/run-on-xvfb.sh: 1280 x
# 800) in a session of its own, with the default video format given
# (HDV1080I25 unless told), finds its main window, checks the monitor, the
# panes (the plug-in panes by their lists), the pane buttons, the timeline toggle and the disk-space gauge's
# free-space text in screenshots, switches panes by clicking the pane
# buttons, saves the screenshots as PNGs and quits the program.
#   main-window.sh <torvel> <screenshot folder> [format] [expect-badge: yes|no] [panes to click]
set -u
program=$1
shots=$2
format=${3:-HDV1080I25}
badge=${4:-yes}
panes=${5-titles audio effects}
mkdir -p "$shots"
test_name=main-window
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat "$format"

start
await_window
put_welcome_away
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "main window $WIDTH x $HEIGHT at $X,$Y ($SECONDS s)"

# Grabs the screen as a PNG to look at and raw RGB to check.
grab() {
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
}

# The layout's fixed points, from the window's bottom left (y up): the row
# of pane buttons is 40 high at y 190 from x 675; the badge sits between
# the edit-mode button and the transport row, 208 up.
button_x() {
  case $1 in
    clips) echo 25 ;; photos) echo 73 ;; audio) echo 119 ;; titles) echo 165 ;;
    transitions) echo 211 ;; effects) echo 257 ;; dvd) echo 305 ;;
  esac
}
check() {
  python3 - "$session" "$X" "$Y" "$WIDTH" "$HEIGHT" "$badge" "$@" <<'PY'
import sys
folder, X, Y, W, H, badge = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
failed = False
for shot in sys.argv[7:]:
    shotname, selected = shot.split(":")
    data = open("%s/%s.rgb" % (folder, shotname), "rb").read()
    def px(x, y):  # window coordinates, y up from the bottom
        sx, sy = X + x, Y + H - 1 - y
        i = (sy * 1280 + sx) * 3
        return data[i], data[i + 1], data[i + 2]
    def region(x0, y0, x1, y1):
        return [px(x, y) for y in range(y0, y1) for x in range(x0, x1)]
    problems = []
    screen = [data[i:i + 3] for i in range(0, len(data), 3 * 97)]
    counts = {}
    for p in screen:
        counts[p] = counts.get(p, 0) + 1
    if 1 - max(counts.values()) / len(screen) < 0.2:
        problems.append("the screen is blank")
    monitor = region(100, 300, 500, 600)
    if sum(1 for r, g, b in monitor if r + g + b < 30) < 0.95 * len(monitor):
        problems.append("no monitor")
    panes = region(700, 260, 990, 680)
    if selected in ("titles", "transitions", "effects"):
        # A plug-in pane: its list of plug-ins along the top of the pane.
        plugins = region(700, 600, 960, 680)
        if sum(1 for r, g, b in plugins if min(r, g, b) > 235) < 0.6 * len(plugins):
            problems.append("no plug-in list")
    elif selected == "audio":
        # The audio pane: its list of sounds under the pop-up.
        sounds = region(700, 340, 960, 640)
        if sum(1 for r, g, b in sounds if min(r, g, b) > 235) < 0.6 * len(sounds):
            problems.append("no list of sounds")
    elif sum(1 for r, g, b in panes if 180 < (r + g + b) / 3 < 250) < 0.95 * len(panes):
        problems.append("no pane surface")
    buttons = {"clips": 25, "photos": 73, "audio": 119, "titles": 165, "transitions": 211, "effects": 257, "dvd": 305}
    for button, cx in buttons.items():
        cell = region(675 + cx - 20, 192, 675 + cx + 20, 228)
        blue = sum(1 for r, g, b in cell if b > 150 and b > r + 60)
        glyph = sum(1 for r, g, b in cell if r + g + b < 300)
        if glyph < 10:
            problems.append("no pane button " + button)
        if (blue > 200) != (button == selected):
            problems.append("button %s %s" % (button, "looks selected" if blue > 200 else "does not look selected"))
    hd = region(188 - 16, 200, 188 + 16, 217)
    dark = sum(1 for r, g, b in hd if max(r, g, b) < 140)
    if (dark > 100) != (badge == "yes"):
        problems.append("the HD badge is %s" % ("shown" if dark > 100 else "missing"))

    # Under the panes: the timeline toggle at the left (its clip-viewer
    # picture lit blue, the timeline picture not) and the disk-space gauge's
    # free-space text at the right.
    lit = lambda cells: sum(1 for r, g, b in cells if b > 150 and b > r + 60)
    if lit(region(12, 162, 40, 180)) < 100 or lit(region(44, 162, 72, 180)) > 20:
        problems.append("no timeline toggle in clip-viewer mode")
    gauge = region(766, 162, 1006, 180)
    if sum(1 for r, g, b in gauge if r + g + b < 300) < 30:
        problems.append("no free-space figure")

    print("%s: %s" % (shotname, "; ".join(problems) if problems else "ok"))
    failed = failed or bool(problems)
sys.exit(1 if failed else 0)
PY
}
click() {
  xdotool mousemove --sync $((X + 675 + $(button_x "$1"))) $((Y + HEIGHT - 210)) click 1
  xdotool mousemove --sync $((X + 500)) $((Y + 300))
  sleep 0.7
}

grab "main-window-$format-clips" || fail "no screenshot"
shots_taken=("main-window-$format-clips:clips")
for pane in $panes; do
  click "$pane"
  grab "main-window-$format-$pane" || fail "no screenshot"
  shots_taken+=("main-window-$format-$pane:$pane")
  if cmp -s "$session/main-window-$format-clips.rgb" "$session/main-window-$format-$pane.rgb"; then
    fail "the window did not change after clicking $pane"
  fi
done
check "${shots_taken[@]}" || fail "the screenshots in $shots show what is wrong"

# Quit from the keyboard (Command-Q).
xdotool key --window "$window" ctrl+q
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  grab "main-window-$format-quitting"
  fail "the program did not quit"
fi
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || { cat "$session/log" >&2; fail "the program ended with $status"; }
echo "main window checked ($format)"
