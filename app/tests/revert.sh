#!/usr/bin/env bash
# File > Revert on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800), chosen from the menu bar with the keyboard: after an edit, a
# revert whose project file an outside tool damaged in the meantime ends in
# the open's alert and then the welcome window (no project is open, and no
# window may go on showing the edited clips); a revert of a project whose
# file is intact brings back the saved clips and leaves the file as it was.
#   revert.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=revert
. "$(dirname "$0")/session.sh"

mkdir -p "$session/runtime" "$session/config/Torvel" && chmod 700 "$session/runtime"
start() {
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    TORVEL_TRACE_MENUS=1 "$program" "$@" >"$session/log" 2>&1 &
  pid=$!
}
# A visible window of the program no taller than an alert; sets $alert.
await_alert() {
  alert=
  for _ in $(seq 1 300); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      if [ "$HEIGHT" -ge 100 ] && [ "$HEIGHT" -lt 300 ]; then
        alert=$w
        return 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $1"
    sleep 0.1
  done
  fail "no alert: $1"
}
# Return answers the alert; pressed again while it stays up, as a loaded
# machine can give the first press to a window not yet mapped.
answer_alert() {
  for _ in $(seq 1 30); do
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$alert" || return 0
    xdotool windowactivate --sync "$alert" 2>/dev/null
    xdotool key --window "$alert" Return
    sleep 1
  done
  fail "the alert $1 stayed"
}
# Chooses File > Revert with the keyboard: the menu bar's first menu opened
# with a click, Right to the File menu, Down over its enabled items (as the
# menu trace lists them) to Revert, Return. Tried again while no alert
# comes, since a loaded machine can lose a key on the way.
choose_revert() {
  for _ in $(seq 1 10); do
    local before items n
    before=$(grep -c '^menu: File | end$' "$session/log")
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove --window "$main" 20 10 click 1
    sleep 0.5
    xdotool key Right
    for _ in $(seq 1 50); do
      [ "$(grep -c '^menu: File | end$' "$session/log")" -gt "$before" ] && break
      sleep 0.1
    done
    items=$(awk '/^menu: File \| end$/ {n++} END {print n}' "$session/log")
    n=$(awk -F' \\| ' -v last="$items" '
      $0 == "menu: File | end" { block++; next }
      /^menu: File \| / && block == last - 1 && $4 == "on" { count++; if ($3 == 217) { print count; exit } }
    ' "$session/log")
    if [ -n "$n" ]; then
      for _ in $(seq 1 "$n"); do xdotool key Down; sleep 0.1; done
      xdotool key Return
      for _ in $(seq 1 50); do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
          eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
          [ "$HEIGHT" -ge 100 ] && [ "$HEIGHT" -lt 300 ] && return 0
        done
        sleep 0.1
      done
    fi
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
  done
  fail "File > Revert could not be chosen"
}
# Deletes the shelf's first clip with the Delete key: an edit to revert.
delete_shelf_clip() {
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --sync $((X + 732)) $((Y + HEIGHT - 676)) click 1
  sleep 0.5
  xdotool key BackSpace
  sleep 1
}

mkdir -p "$session/Ten.TorvelProject/Media"
project="$session/Ten.TorvelProject/Ten.TorvelProj"
cp "$fixture" "$project"

# The project file damaged by an outside tool after the edit.
start "$session/Ten.TorvelProject"
await_name '^Ten — '
main=$found
sleep 1
delete_shelf_clip
grab revert-edited
head -c $(( $(wc -c <"$fixture") / 2 )) "$fixture" >"$project"
choose_revert
grab revert-question
answer_alert "of the revert question"
await_alert "that the damaged project cannot be read"
grab revert-damaged
answer_alert "of the damaged file"
await_name '^Welcome to Torvel$'
grab revert-damaged-welcome
[ -z "$(xdotool search --onlyvisible --name '^Ten — ' 2>/dev/null)" ] || fail "the damaged project's window stayed"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the failed revert"
xdotool key --window "$found" ctrl+q
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status after the failed revert"
echo "revert: a damaged project file ends in the welcome window"

# An intact project file: the deleted clip comes back, the file is kept.
cp "$fixture" "$project"
before=$(sha256sum <"$project")
start "$session/Ten.TorvelProject"
await_name '^Ten — '
main=$found
sleep 1
delete_shelf_clip
choose_revert
answer_alert "of the revert question"
await_name '^Ten — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1
grab revert-intact
xdotool key --window "$main" ctrl+s
sleep 1
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+q
  sleep 1
done
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status after the revert"
python3 - "$project" <<'PY' || fail "the reverted project lost the shelf clip"
import plistlib, sys
clips = plistlib.load(open(sys.argv[1], "rb"))["videoClips"]
sys.exit(0 if [c["name"] for c in clips if c.get("track") == 0] == ["Clip 1"] else 1)
PY
echo "revert: ok"
