#!/usr/bin/env bash
# With DISPLAY naming a display no server answers on, the program says so
# and ends with a status of its own (69), not an abort.
#   unreachable-display.sh <torvel>
set -u
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/runtime" && chmod 700 "$session/runtime"
# A display number no server listens on.
number=7391
while [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$number" HOME="$session" XDG_CONFIG_HOME="$session/config" \
  XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
  timeout 120 "$1" --quit-after-launch >"$session/log" 2>&1
status=$?
cat "$session/log"
[ "$status" -eq 69 ] || { echo "unreachable-display: ended with status $status, not 69" >&2; exit 1; }
grep -q "can't open the display \":$number\"" "$session/log" || { echo "unreachable-display: no word of the display" >&2; exit 1; }
echo "unreachable display reported"
