#!/usr/bin/env bash
# Odd project files given to the program on the command line and through
# File > Open, on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800):
# a damaged file, files an outside tool wrote (missing keys, wrong types,
# huge numbers), a link, a FIFO and a device where the project file should
# be, and the open project chosen again. Each ends in an alert or in the
# project, never in a crash or a hang, and no file given is changed.
#   odd-projects.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=odd-projects
. "$(dirname "$0")/session.sh"

# Waits (30 s at most) for a visible window of the program whose name
# matches (any window when none is given); sets $found.
await() {
  found=
  for _ in $(seq 1 300); do
    if [ -n "${1:-}" ]; then
      found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    else
      found=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    fi
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for ${1:-a window}"
    sleep 0.1
  done
  fail "no window ${1:-}"
}
await_end() {
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; local status=$?; pid=; return $status; }
    sleep 0.1
  done
  fail "the program did not end"
}
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
# What a file is and holds (a FIFO or a device is not read).
fingerprint() {
  if [ -f "$1" ] && [ ! -L "$1" ]; then sha256sum <"$1"; else stat -c '%F %t:%T %s %Y' "$1"; fi
}
# The program started on the path shows an alert before any project (a
# small window), which Return answers; the program then runs on without a
# project, and quits cleanly.
refused_at_launch() {
  local name=$1 path=$2
  local before
  before=$(fingerprint "$path")
  start "$path"
  settled "^${name}-never-a-title$"
  grab "odd-projects-$name"
  key_to_alert "$alert" Return
  await_main
  xdotool key --window "$found" ctrl+q
  await_end || fail "$name: the program ended with status $?"
  [ "$(fingerprint "$path")" = "$before" ] || fail "$name: the file was changed"
  echo "odd-projects: $name refused with an alert"
}

# Waits until the program shows the project window (its name matching $1)
# or an alert that stays (a small window that is not the passing progress
# panel); sets $found to the project window or $alert to the alert.
settled() {
  alert=
  for _ in $(seq 1 300); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while opening"
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      # The loading panel is 113 high, an alert 146 or more.
      if [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ]; then
        alert=$w
        return 0
      fi
    done
    sleep 0.1
  done
  fail "neither a project window \"$1\" nor an alert"
}
# Waits (30 s at most) for the main window with no project, the only
# window of the program besides the welcome window a user with no project
# is greeted by; sets $found.
await_main() {
  found=
  for _ in $(seq 1 300); do
    local windows window
    windows=
    for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "Welcome to Torvel" ] || windows="$windows$window
"
    done
    windows=$(echo "$windows" | grep .)
    if [ "$(echo "$windows" | grep -c .)" -eq 1 ] && [ "$(xdotool getwindowname "$windows")" = Torvel ] &&
      eval "$(xdotool getwindowgeometry --shell "$windows" 2>/dev/null)" && [ "$HEIGHT" -ge 300 ]; then
      found=$windows
      xdotool windowactivate --sync "$found" 2>/dev/null
      sleep 0.3
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the alert"
    sleep 0.1
  done
  fail "no main window after the alert"
}

# A package whose project file the test replaces, case by case.
package() {
  rm -rf "$session/$1.TorvelProject"
  mkdir -p "$session/$1.TorvelProject/Media"
  echo "$session/$1.TorvelProject/$1.TorvelProj"
}

# Damaged: the fixture cut off in the middle of its clips.
damaged=$(package Damaged)
head -c $(( $(wc -c <"$fixture") / 2 )) "$fixture" >"$damaged"
refused_at_launch damaged "$damaged"

# Writes, at $2, the fixture as an outside tool of kind $1 would.
outside() {
  python3 - "$fixture" "$2" "$1" <<'PY'
import plistlib, re, sys
source, target, kind = sys.argv[1:]
with open(source, "rb") as f:
    project = plistlib.load(f)
if kind == "empty":
    project = {}
elif kind == "wrong-types":
    project["videoClips"] = "ten clips"
    project["playheadPosition"] = "the start"
    project["videoStandard"] = 3.5
    project["audioClips"] = {"one": 1}
else:
    project["playheadPosition"] = 2 ** 63 - 1
    for clip in project["videoClips"]:
        for key in list(clip):
            if isinstance(clip[key], int) and not isinstance(clip[key], bool):
                clip[key] = -(2 ** 63) if key == "inPoint" else 2 ** 63 - 1
data = re.sub(rb"<!DOCTYPE[^>]*>", b"<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">", plistlib.dumps(project), count=1)
open(target, "wb").write(data)
PY
}

# Written by an outside tool: no keys at all, and keys of the wrong types.
for kind in empty wrong-types; do
  file=$(package "Outside-$kind")
  outside "$kind" "$file"
  before=$(sha256sum <"$file")
  start "$file"
  settled "^Outside-$kind — "
  grab "odd-projects-outside-$kind"
  if [ -n "$alert" ]; then
    key_to_alert "$alert" Return
    await_main
    echo "odd-projects: outside-$kind refused with an alert"
  else
    echo "odd-projects: outside-$kind opened as \"$(xdotool getwindowname "$found")\""
  fi
  kill -0 "$pid" 2>/dev/null || fail "outside-$kind: the program ended"
  xdotool key --window "$found" ctrl+q
  await_end || fail "outside-$kind: the program ended with status $?"
  [ "$(sha256sum <"$file")" = "$before" ] || fail "outside-$kind: the file given was changed"
done

# Written by an outside tool with numbers far beyond any frame count: its
# clips cannot be read: the project
# opens without them, but only after an alert says so, and the file as it was
# is kept beside the project file, where a save does not touch it.
file=$(package Outside-clips-left-out)
outside huge-numbers "$file"
before=$(sha256sum <"$file")
kept="$(dirname "$file")/Outside-clips-left-out (as opened).~TorvelProj"
start "$file"
alert=
for _ in $(seq 1 300); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ]; then alert=$w; fi
  done
  [ -n "$alert" ] && break
  kill -0 "$pid" 2>/dev/null || fail "clips left out: the program ended while opening"
  sleep 0.1
done
[ -n "$alert" ] || fail "clips left out: no alert"
grab odd-projects-clips-left-out
[ -f "$kept" ] && [ "$(sha256sum <"$kept")" = "$before" ] || fail "clips left out: the file as it was is not kept"
# Return answers the alert; pressed again while it stays up, since a loaded
# machine can give the first one to a window that is not mapped yet.
for _ in $(seq 1 30); do
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$alert" || break
  key_to_alert "$alert" Return
  sleep 1
done
xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$alert" && fail "clips left out: the alert stayed"
await '^Outside-clips-left-out — '
xdotool windowactivate --sync "$found" 2>/dev/null
xdotool key --window "$found" ctrl+s
# Quit, pressed again while the program runs on: a loaded machine can take
# the first press while the save still holds the keyboard.
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowactivate --sync "$found" 2>/dev/null
  xdotool key --window "$found" ctrl+q
  sleep 1
done
await_end || fail "clips left out: the program ended with status $?"
[ "$(sha256sum <"$kept")" = "$before" ] || fail "clips left out: the kept file was changed"
clips=$(python3 -c 'import plistlib, sys; print(len(plistlib.load(open(sys.argv[1], "rb"))["videoClips"]))' "$fixture")
[ "$(grep -c 'problem unarchiving clip' "$session/log")" -eq "$clips" ] || fail "clips left out: not every damaged clip"
echo "odd-projects: damaged clips are told of and the file as it was is kept"

# A link to a project file: the project it leads to opens, and neither the
# link nor that file is changed.
real=$(package Real)
cp "$fixture" "$real"
linked=$(package Linked)
ln -s "$real" "$linked"
# A display too busy to take the program at once is tried again; an alert
# in place of the project leaves no project window.
launch_linked() { start "$linked"; }
await_launch launch_linked '^(Real|Linked) — '
grab odd-projects-link
xdotool key --window "$found" ctrl+q
await_end || fail "link: the program ended with status $?"
[ -L "$linked" ] && cmp -s "$fixture" "$real" || fail "link: the link or the file it leads to was changed"
echo "odd-projects: a link opens the project it leads to"

# A FIFO nobody writes to: refused at once, not waited on.
fifo=$(package Fifo)
mkfifo "$fifo"
refused_at_launch fifo "$fifo"

# A device: a character device node where the project file should be.
device=$(package Device)
if mknod "$device" c 1 5 2>/dev/null; then
  refused_at_launch device "$device"
else
  echo "odd-projects: no device node can be made here; the device case is left out"
fi

# The open project chosen again through File > Open: it stays open, once.
ten=$(package Ten)
cp "$fixture" "$ten"
start "$ten"
await '^Ten — '
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" ctrl+o
await 'Open a Project'
xdotool windowactivate --sync "$found" 2>/dev/null
sleep 1
xdotool key --window "$found" ctrl+a
xdotool type --window "$found" --delay 10 "$ten"
xdotool key --window "$found" Return
sleep 1
await '^Ten — '
grab odd-projects-opened-twice
[ "$(xdotool search --onlyvisible --name '^Ten — ' | wc -l)" -eq 1 ] || fail "opened twice: two project windows"
xdotool key --window "$found" ctrl+q
await_end || fail "opened twice: the program ended with status $?"
echo "odd projects: ok"
