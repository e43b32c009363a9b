# Sourced by the window tests after they set test_name: a session folder of the
# test's own ($session, removed at exit), the program's process ($pid, ended at
# exit), fail, which prints the program's log when there is one, the waits
# for a window to come up (await_name) and to go (await_gone) and for the
# program's end (await_end), and grab.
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
# Waits (30 s at most) for the program to end and keeps its exit status in
# $status; fails when it does not end.
await_end() {
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; status=$?; pid=; return 0; }
    sleep 0.1
  done
  fail "the program did not end"
}
# A screenshot of the display half a second on: "$shots/<name>.png" and its
# pixels as "$session/<name>.rgb" (1280 x 800, RGB).
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
}
# Waits (30 s at most) until no visible window's name matches.
await_gone() {
  for _ in $(seq 1 300); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "the window \"$1\" stayed"
}
