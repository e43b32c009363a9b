#!/usr/bin/env bash
# A second copy of the program in the same session beeps, shows its alert
# and ends once the alert is answered; the first copy runs on.
set -u
program=$1
session=$(mktemp -d)
first=
finish() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$session"
}
trap finish EXIT
mkdir -p "$session/runtime" && chmod 700 "$session/runtime"
export HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime"

wait_for() { # file pattern seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

"$program" >"$session/first.log" 2>&1 &
first=$!
wait_for "$session/first.log" "window shown" 30 || { echo "the first copy did not start"; cat "$session/first.log"; exit 1; }

"$program" >"$session/second.log" 2>&1 &
second=$!
wait_for "$session/second.log" "another copy is running" 30 || { echo "the second copy did not see the first"; cat "$session/second.log"; kill "$second"; exit 1; }
# The alert is up and waits for its button: Return presses it (once the
# alert's window is there, however long a loaded machine takes).
for _ in $(seq 1 300); do
  [ -n "$(xdotool search --onlyvisible --pid "$second" 2>/dev/null)" ] && break
  sleep 0.1
done
sleep 0.5
xdotool key --clearmodifiers Return
for _ in $(seq 1 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then
  echo "the second copy did not end after its alert"
  kill "$second"
  exit 1
fi
wait "$second"
status=$?
kill -0 "$first" 2>/dev/null || { echo "the first copy ended too"; exit 1; }
echo "second copy ended with status $status; the first runs on"
[ "$status" -eq 0 ]
