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
# Return answers the alert; pressed again while it stays up, as a loaded
# machine can give the first press to a window not yet mapped.
answer_alert() {
  for _ in $(seq 1 30); do
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$alert" || return 0
    key_to_alert "$alert" Return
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
    if press_file_item 217; then
      for _ in $(seq 1 50); do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
          eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
          [ "$HEIGHT" -ge 100 ] && [ "$HEIGHT" -lt 300 ] && { alert=$w; return 0; }
        done
        sleep 0.1
      done
    fi
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
    # Revert stays off until the edit is there.
    [ -n "$item_at" ] || paste_copies
  done
  fail "File > Revert could not be chosen"
}
# Copies every clip and pastes the copies in: an edit to revert. Done again
# while Revert stays off in the menu trace, since a loaded machine can lose
# a key.
paste_copies() {
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+a
  sleep 0.5
  xdotool key --window "$main" ctrl+c
  sleep 0.3
  xdotool key --window "$main" ctrl+v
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
paste_copies
grab revert-edited
head -c $(( $(wc -c <"$fixture") / 2 )) "$fixture" >"$project"
choose_revert
grab revert-question
# The revert question, then the open's alert: each answered with Return
# until the welcome window comes.
for _ in $(seq 1 60); do
  [ -n "$(xdotool search --onlyvisible --name '^Welcome to Torvel$' 2>/dev/null)" ] && break
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "$HEIGHT" -ge 100 ] && [ "$HEIGHT" -lt 300 ]; then
      grab revert-alert
      key_to_alert "$w" Return
    fi
  done
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the failed revert"
  sleep 1
done
grep -q 'cannot be read' "$session/log" || fail "the damaged project file was not reported"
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
start "$session/Ten.TorvelProject"
await_name '^Ten — '
main=$found
sleep 1
paste_copies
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
[ "$(python3 -c 'import plistlib, sys; print([c["name"] for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]])' "$project")" = \
  "$(python3 -c 'import plistlib, sys; print([c["name"] for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]])' "$fixture")" ] ||
  fail "the reverted project kept the pasted copies"
echo "revert: ok"
