#!/usr/bin/env bash
# Shows a new user's editing road through the running program on this
# desktop's display, slowly enough to watch: the window tests' road
# (app/tests/road-edit.sh: an empty DV-PAL project, File > Import of a DV
# movie, a phone's movie and a song, clips dragged onto the timeline, Undo
# and Redo, a split, a trim, a transition, a title, the song's volume
# envelope, a chapter marker, Play, a share to a movie file, save, quit and
# reopen; then app/tests/road-more.sh: a photo's pan and zoom, a voice-over,
# the volume levels, full-screen play, shares by e-mail, to a web page and to
# the camcorder's tape; then app/tests/road-clips.sh: a crop, a reverse and
# half speed, each undone and redone; then, where the window tests' drag
# source is built beside the program, app/tests/road-drop.sh: a third clip
# reversed, stills and a song dropped, chapters at two clips and a movie
# file shared with them), each press and click followed by a pause of
# TORVEL_DEMO_PAUSE seconds (0.7 unless told). The program and its files
# live in a folder of their own, removed at the end; the road's screenshots
# are kept in the folder printed at the end.
#   scripts/demo.sh [path of torvel]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${DISPLAY:-}" ] || { echo "demo: no display to show the program on (DISPLAY is not set)" >&2; exit 1; }
program=${1:-}
if [ -z "$program" ]; then
  for built in build/release/app/torvel build/test/app/torvel; do
    [ -x "$built" ] && { program=$built; break; }
  done
fi
[ -n "$program" ] && [ -x "$program" ] || { echo "demo: no torvel built (scripts/run.sh builds one)" >&2; exit 1; }
shots=$(mktemp -d "${TMPDIR:-/tmp}/torvel-demo.XXXXXX")
export TORVEL_DEMO_PAUSE=${TORVEL_DEMO_PAUSE:-0.7}
TORVEL_SOURCE_DIR=$PWD bash app/tests/road-edit.sh "$(realpath "$program")" "$shots"
TORVEL_SOURCE_DIR=$PWD bash app/tests/road-more.sh "$(realpath "$program")" "$shots"
TORVEL_SOURCE_DIR=$PWD bash app/tests/road-clips.sh "$(realpath "$program")" "$shots"
drag_source="$(dirname "$program")/../platform/loom/tests/torvel_drag_source"
if [ -x "$drag_source" ]; then
  TORVEL_SOURCE_DIR=$PWD bash app/tests/road-drop.sh "$(realpath "$program")" "$(realpath "$drag_source")" "$shots"
else
  echo "demo: no drag source built beside the program; the drops' road is left out"
fi
echo "demo: the road's screenshots are in $shots"
