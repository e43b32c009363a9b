# Sourced by the window tests after they set test_name: a session folder of the
# test's own ($session, removed at exit), the program's process ($pid, ended at
# exit), fail, which prints the program's log when there is one, and the waits
# for a window to come up (await_name) and to go (await_gone).
session=$(mktemp -d)
pid=
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$session"
}
trap finish EXIT
fail() {
  echo "$test_name: $*" >&2
  [ -f "$session/log" ] && cat "$session/log" >&2
  exit 1
}
# Waits (at most $1 tenths of a second, 300 unless told) until the program
# ($pid) shows its main window and sets $window; fails when it ends first.
await_window() {
  window=
  for _ in $(seq 1 "${1:-300}"); do
    window=$(xdotool search --onlyvisible --name '^Torvel$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window came up"
    sleep 0.1
  done
  fail "no main window"
}
# Waits (30 s at most) for a visible window whose name matches; sets $found.
await_name() {
  found=
  for _ in $(seq 1 300); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  fail "no window \"$1\""
}
# Waits (30 s at most) until no visible window's name matches.
await_gone() {
  for _ in $(seq 1 300); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "the window \"$1\" stayed"
}
# Waits (30 s at most) until the window $1 is mapped and holds the keyboard
# focus, so that keys typed next reach the field it focuses on showing.
await_focus() {
  for _ in $(seq 1 300); do
    if xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' &&
       [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(printf '%d' "$1")" ]; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for window $1 to take the focus"
    sleep 0.1
  done
  fail "window $1 never took the keyboard focus"
}
