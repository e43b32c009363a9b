# Sourced by window tests after session.sh, with the project window's place
# in $X, $Y: find_bar SHOT finds the scrubber bar under the monitor in the
# screenshot SHOT (taken by grab) as the bar's light blue rows under the
# picture, and sets bar_left, bar_right, bar_top and bar_bottom (screen
# pixels); false while the window has not drawn it yet.
find_bar() {
  bar_left= bar_right= bar_top= bar_bottom=
  read -r bar_left bar_right bar_top bar_bottom < <(python3 - "$session/$1.rgb" "$X" "$Y" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
ox, oy = int(sys.argv[2]), int(sys.argv[3])
def px(x, y):
    i = (y * 1280 + x) * 3
    return data[i], data[i + 1], data[i + 2]
def bar(p):
    r, g, b = p
    return 130 <= r <= 230 and 150 <= g <= 240 and b >= 190 and b > r + 15
# The monitor's area is the window's upper left; the rows with the most
# bar pixels are the bar (clip boundaries and the play head break it up).
counts = []
for y in range(oy + 300, oy + 520):
    xs = [x for x in range(ox, ox + 700) if bar(px(x, y))]
    counts.append((len(xs), y, xs))
most = max(n for n, _, _ in counts)
if most == 0:
    sys.exit()
rows = [(n, y, xs) for n, y, xs in counts if n >= most * 0.8]
xs = sorted(x for _, _, row in rows for x in row)
print(xs[len(xs) // 100], xs[-1 - len(xs) // 100], min(y for _, y, _ in rows), max(y for _, y, _ in rows))
PY
)
  [ -n "${bar_bottom:-}" ] && [ $((bar_right - bar_left)) -gt 300 ]
}
