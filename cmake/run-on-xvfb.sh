#!/usr/bin/env bash
# Runs a command on a private Xvfb display of 1280 x 800 pixels (24 bits)
# with Qt's xcb platform, then ends that server. Each run has its own
# server, so tests that run side by side never share input focus. Listing
# GoogleTest cases needs no display.
set -u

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

# -displayfd picks a free display number and reports it once the server is up;
# a loaded machine gets a minute.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$state/display" >"$state/log" 2>&1 &
server=$!
for _ in $(seq 1 1200); do
  [ -s "$state/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run-on-xvfb: Xvfb did not start:" >&2
    cat "$state/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$state/display" ]; then
  echo "run-on-xvfb: Xvfb did not report a display" >&2
  exit 1
fi
display=$(head -n 1 "$state/display")

# Under the leak checker, what the xcb platform's libraries keep is not ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-gui.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
