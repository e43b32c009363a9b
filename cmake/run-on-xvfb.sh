#!/usr/bin/env bash
# Runs a command on a private Xvfb display of 1280 x 800 pixels (24 bits)
# with Qt's xcb platform, then ends that server. A first argument
# --screen=WIDTHxHEIGHT gives the display another size. Each run has its own
# server, so tests that run side by side never share input focus. Listing
# GoogleTest cases needs no display.
set -u

screen=1280x800
case ${1:-} in
  --screen=*)
    screen=${1#--screen=}
    shift
    ;;
esac

for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then
    exec env QT_QPA_PLATFORM=offscreen "$@"
  fi
done

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run-on-xvfb: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

state=$(mktemp -d)
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$state"
}
trap finish EXIT

# -displayfd picks a free display number and reports it once the server is
# up; a loaded machine gets a minute. The display must then take a client:
# a server that reported a display nobody can reach (seen beside other
# servers starting on the same machine) is replaced, three tries in all.
start_server() {
  rm -f "$state/display"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$state/display" >"$state/log" 2>&1 &
  server=$!
  for _ in $(seq 1 1200); do
    [ -s "$state/display" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
      echo "run-on-xvfb: Xvfb did not start:" >&2
      cat "$state/log" >&2
      return 1
    fi
    sleep 0.05
  done
  if [ ! -s "$state/display" ]; then
    echo "run-on-xvfb: Xvfb did not report a display" >&2
    return 1
  fi
  display=$(head -n 1 "$state/display")
  for _ in $(seq 1 100); do
    DISPLAY=":$display" timeout 20 xdotool getmouselocation >/dev/null 2>&1 && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "run-on-xvfb: display :$display reported by Xvfb takes no client; starting another" >&2
  cat "$state/log" >&2
  return 1
}
display=
for attempt in 1 2 3; do
  start_server && break
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
  [ "$attempt" -eq 3 ] && exit 1
done

# Under the leak checker, what the xcb platform's libraries keep is not ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-gui.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
# A failure tells whether the display was still there, for the log.
if [ "$status" -ne 0 ]; then
  if kill -0 "$server" 2>/dev/null; then
    DISPLAY=":$display" timeout 20 xdotool getmouselocation >/dev/null 2>&1 ||
      echo "run-on-xvfb: Xvfb (display :$display) runs but takes no client" >&2
  else
    echo "run-on-xvfb: Xvfb (display :$display) ended during the run:" >&2
    cat "$state/log" >&2
  fi
fi
exit "$status"
