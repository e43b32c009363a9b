# Sourced by the window tests of the share sheet after session.sh, once
# $main names the project window: where the sheet stands, whether it is up,
# the walk through the menu bar to Share > Share Movie… (the program's menu
# trace, TORVEL_TRACE_MENUS=1, names each menu that opens), and the alerts
# that stand over the project window.
# A disc-authoring application in $session/Applications/Platterly (set as
# app): a folder whose program writes its arguments, one a line, beside itself.
make_platterly_stub() {
  app="$session/Applications/Platterly"
  mkdir -p "$app/Contents"
  cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>LCBundleVersion</key><string>4.0</string>
<key>LCBundleExecutable</key><string>platterly</string>
</dict></plist>
PLIST
  cat >"$app/Contents/platterly" <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$0.args.tmp" && mv "$0.args.tmp" "$0.args"
SH
  chmod 755 "$app/Contents/platterly"
}

# The sheet hangs inside the project window under the menu bar, centred,
# 540 points wide: its top left corner on the screen.
sheet_origin() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  SX=$((X + WIDTH / 2 - 270)) SY=$((Y + 20))
}
# Whether the sheet is up: its light grey over the clip shelf's darker grey
# (the sheet's right end lies over the shelf).
sheet_shown() {
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
    "$session/probe.rgb" || return 2
  python3 - "$session/probe.rgb" $((SX + 520)) $((SY + 120)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
sys.exit(0 if min(r, g, b) > 225 and max(r, g, b) - min(r, g, b) < 12 else 1)
PY
}
await_sheet() { # shown|gone, tenths of a second
  for _ in $(seq 1 "${2:-300}"); do
    if sheet_shown; then [ "$1" = shown ] && return 0; else [ "$1" = gone ] && return 0; fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the sheet to be $1"
    sleep 0.1
  done
  fail "the sheet was not $1"
}
# Share > Share Movie… from the menu bar: the first menu opened with the
# mouse, then the arrow keys to the Share menu, which the program's menu
# trace names when it opens, and its first item taken. A walk that stalls
# (a press taken by a window still going away) starts again.
menu_opened() { # count before; waits 3 s at most for another menu to open
  for _ in $(seq 1 30); do
    [ "$(grep -ac -- ' | end$' "$session/log")" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Whether a window of the program other than the project window is up (an
# alert); sets $other to its name.
other_window() {
  other=
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" = "$main" ] && continue
    # The save panel's name completion list is no alert (a strip of rows).
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || continue
    [ "$HEIGHT" -ge 100 ] || continue
    other_id=$window other=$(xdotool getwindowname "$window")
    return 0
  done
  return 1
}
# Waits ($1 tenths of a second) for a window of the program over the
# project window; sets $other to its name.
await_alert() {
  for _ in $(seq 1 "$1"); do
    other_window && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for an alert"
    sleep 0.1
  done
  fail "no alert came"
}
# Walks the menu bar to the Share menu (see menu_opened); fails when five
# walks find none.
walk_to_share() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  local attempt n opened
  for attempt in $(seq 1 5); do
    xdotool key Escape Escape
    xdotool windowactivate --sync "$main" 2>/dev/null
    opened=$(grep -ac -- ' | end$' "$session/log")
    xdotool mousemove --sync $((X + 20)) $((Y + 8)) click 1
    for n in $(seq 1 12); do
      menu_opened "$opened" || break
      opened=$(grep -ac -- ' | end$' "$session/log")
      [ "$(grep -a -- ' | end$' "$session/log" | tail -n 1)" = "menu: Share | end" ] && return 0
      xdotool key Right
    done
  done
  fail "no Share menu in the menu bar"
}
# Share > Share Movie…: the item's keys may be lost on a loaded machine too
# (the menu closes with nothing chosen), so the walk starts again while no
# sheet comes (an Escape first puts away a sheet that came late); an alert
# in its place fails the test with its name.
open_sheet() {
  local attempt
  for attempt in $(seq 1 5); do
    walk_to_share
    xdotool key Down Return
    sheet_origin
    for _ in $(seq 1 150); do
      sheet_shown && return 0
      other_window && fail "an alert \"$other\" came instead of the sheet"
      kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the sheet"
      sleep 0.1
    done
    echo "no sheet after walk $attempt to Share Movie…; walking again"
  done
  fail "the sheet was not shown"
}
# A click on the sheet's empty right margin: it closes what the save panel
# may leave up (its name completion list), which would take the next click.
click_blank() { xdotool mousemove --sync $((SX + 520)) $((SY + 120)) click 1; sleep 0.3; }
# Picks the pop-up's item (0 for the first) on the movie-file tab.
pick_kind() {
  xdotool mousemove --sync $((SX + 250)) $((SY + 100)) click 1
  sleep 0.5
  xdotool key Home
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
  sleep 0.3
}
# Share at the bottom right of the movie-file tab.
click_share() { xdotool mousemove --sync $((SX + 471)) $((SY + 216)) click 1; }
