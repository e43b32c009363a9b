#!/usr/bin/env bash
# The window manager's close box pressed on the project window while Save As
# runs its panel (cmake/run-on-xvfb.sh: 1280 x 800, no window manager, so
# the close request is sent as one would send it): the project stays open
# for the save as, the new package holds the whole project and all its
# media, the old one is unchanged, the program does not fail.
#   close-during-save-as.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=close-during-save-as
. "$(dirname "$0")/session.sh"

write_prefs DefaultDirectory "$session"
# Types a path into the panel that has the keyboard and takes it, Return
# pressed again while the panel stays (its completion list can take one).
choose() {
  await_focus "$1"
  xdotool key --window "$1" ctrl+a
  xdotool type --window "$1" --delay 10 "$2"
  for _ in $(seq 1 30); do
    xdotool key --window "$1" Return 2>/dev/null
    for _ in $(seq 1 10); do
      xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
      sleep 0.1
    done
  done
  fail "the panel stayed after Return"
}
clip_names() {
  python3 -c 'import plistlib, sys; print([c["name"] for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]])' "$1"
}

# A package whose Media folder holds enough bytes for the copy to take a
# while (hidden files, which the open's look for stray files leaves alone;
# sparse, so the old package takes no room).
mkdir -p "$session/Old.TorvelProject/Media"
cp "$fixture" "$session/Old.TorvelProject/Old.TorvelProj"
python3 - "$session/Old.TorvelProject/Media" <<'PY'
import os, sys
for n in range(200):
    with open(os.path.join(sys.argv[1], ".still %03d.dat" % n), "wb") as f:
        f.truncate(8 << 20)
PY
# The old package as the save as must leave it: its project file and media.
# The media, without the folder's icon files (the picture and the desktop
# entry naming it), which opening a project sets on its Media folder.
media_files() { find "$1" -type f ! -name .folder-icon.png ! -name .directory "${@:2}"; }
listing() { (cd "$1" && sha256sum "$2" && media_files Media -printf '%P %s %T@\n' | sort); }
old=$(listing "$session/Old.TorvelProject" Old.TorvelProj)

start() {
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    "$program" "$session/Old.TorvelProject" >"$session/log" 2>&1 &
  pid=$!
}
await_launch start '^Old — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+shift+s
await_name 'Save Project As'
saver=$found
await_focus "$saver"
# The close box while the panel runs: the project must stay for the copy.
for _ in 1 2 3; do close_box "$main" || fail "the close request could not be sent"; sleep 0.3; done
choose "$saver" "$session/Copy"
await_name '^Copy — '
grab close-during-save-as-done
kill -0 "$pid" 2>/dev/null || fail "the program ended after the save as"
copied="$session/Copy.TorvelProject/Copy.TorvelProj"
[ -f "$copied" ] || fail "no new project file"
[ "$(clip_names "$copied")" = "$(clip_names "$fixture")" ] || fail "the new package lost the project's clips"
[ "$(media_files "$session/Copy.TorvelProject/Media" | wc -l)" -eq 200 ] || fail "the media were not all copied"
[ "$(listing "$session/Old.TorvelProject" Old.TorvelProj)" = "$old" ] ||
  fail "the old package was changed"
echo "close-during-save-as: ok"
