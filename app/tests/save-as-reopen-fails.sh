#!/usr/bin/env bash
# Save As chosen from the File menu whose new package is written whole but
# cannot be read back (the disk answers every read of the copy's project file
# with an I/O error, through a small library preloaded into the program): the
# program says so, keeps the new package, opens the project it copied from
# again and runs on; nothing of the old package changes.
#   save-as-reopen-fails.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=save-as-reopen-fails
. "$(dirname "$0")/session.sh"

write_prefs DefaultDirectory "$session"
# The failing disk: reads of files whose path ends in $TEST_UNREADABLE fail
# with EIO; writes, renames and every other file are left alone.
cat >"$session/unreadable.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int unreadable(const char* path, int flags)
{
    const char* tail = getenv("TEST_UNREADABLE");
    if (!path || !tail || (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT))
        return 0;
    size_t n = strlen(path), m = strlen(tail);
    return n >= m && strcmp(path + n - m, tail) == 0;
}
static int modeFlags(const char* mode)
{
    return strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+') ? O_RDWR : O_RDONLY;
}
#define OPEN(name, ...)                                                              \
    int name(__VA_ARGS__, int flags, ...)                                              \
    {                                                                                  \
        va_list list;                                                                  \
        va_start(list, flags);                                                         \
        mode_t mode = (mode_t)va_arg(list, int);                                       \
        va_end(list);
OPEN(open, const char* path)
    static int (*next)(const char*, int, ...);
    if (!next) next = dlsym(RTLD_NEXT, "open");
    if (unreadable(path, flags)) { errno = EIO; return -1; }
    return next(path, flags, mode);
}
OPEN(open64, const char* path)
    static int (*next)(const char*, int, ...);
    if (!next) next = dlsym(RTLD_NEXT, "open64");
    if (unreadable(path, flags)) { errno = EIO; return -1; }
    return next(path, flags, mode);
}
OPEN(openat, int dir, const char* path)
    static int (*next)(int, const char*, int, ...);
    if (!next) next = dlsym(RTLD_NEXT, "openat");
    if (unreadable(path, flags)) { errno = EIO; return -1; }
    return next(dir, path, flags, mode);
}
OPEN(openat64, int dir, const char* path)
    static int (*next)(int, const char*, int, ...);
    if (!next) next = dlsym(RTLD_NEXT, "openat64");
    if (unreadable(path, flags)) { errno = EIO; return -1; }
    return next(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode)
{
    static FILE* (*next)(const char*, const char*);
    if (!next) next = dlsym(RTLD_NEXT, "fopen");
    if (unreadable(path, modeFlags(mode))) { errno = EIO; return NULL; }
    return next(path, mode);
}
FILE* fopen64(const char* path, const char* mode)
{
    static FILE* (*next)(const char*, const char*);
    if (!next) next = dlsym(RTLD_NEXT, "fopen64");
    if (unreadable(path, modeFlags(mode))) { errno = EIO; return NULL; }
    return next(path, mode);
}
C
cc -shared -fPIC -O1 -o "$session/unreadable.so" "$session/unreadable.c" -ldl ||
  fail "the failing disk's library did not build"
# A program built with the address sanitizer wants its runtime first.
preload=$(ldd "$program" | awk '/libasan/ { print $3 }')
preload="${preload:+$preload:}$session/unreadable.so"

mkdir -p "$session/Old.TorvelProject/Media"
cp "$fixture" "$session/Old.TorvelProject/Old.TorvelProj"
# The media, without the folder's icon files (the picture and the desktop
# entry naming it), which opening a project sets on its Media folder.
media_files() { find "$1" -type f ! -name .folder-icon.png ! -name .directory "${@:2}"; }
listing() { (cd "$1" && sha256sum "$2" && media_files Media -printf '%P %s %T@\n' | sort); }
old=$(listing "$session/Old.TorvelProject" Old.TorvelProj)
clip_names() {
  python3 -c 'import plistlib, sys; print([c["name"] for c in plistlib.load(open(sys.argv[1], "rb"))["videoClips"]])' "$1"
}

start_failing() {
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    TEST_UNREADABLE="/Copy.TorvelProject/Copy.TorvelProj" LD_PRELOAD="$preload" TORVEL_TRACE_ALERTS=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0" \
    "$program" "$session/Old.TorvelProject" >"$session/log" 2>&1 &
  pid=$!
}
await_launch start_failing '^Old — '
main=$found

# Save As by its key, the new name typed into the panel; Return is pressed
# again only while the panel stays and the new package has not begun.
for _ in 1 2 3; do
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool key --window "$main" ctrl+shift+s
  seek_name 'Save Project As' 100 && break
done
[ -n "$found" ] || fail "no Save As panel"
choose "$found" "$session/Copy" "$session/Copy.TorvelProject"

# Two alerts come, each answered with a click on its button (a key could go
# to the panel's completion list): the open's own (the copy cannot be read)
# and the save as's (the copy is kept, the old project is open again). A
# window is clicked once, and again only when it stays, so that no click
# left over falls on the next alert unseen.
alerts=
clicked=
quiet=0
for _ in $(seq 1 1200); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the program ended (status $?) after the save as"; }
  shown=
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    # The progress panel is 113 high, an alert 130 or more (the welcome
    # window 300).
    if [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ]; then
      shown=$w
      button="$((X + WIDTH - 69)) $((Y + HEIGHT - 32))"
    fi
  done
  if [ -n "$shown" ]; then
    case " $alerts " in *" $shown "*) ;; *)
      alerts="$alerts $shown"
      grab "save-as-reopen-fails-alert-$(echo $alerts | wc -w)"
      clicked= ;;
    esac
    now=$(date +%s)
    if [ -z "$clicked" ] || [ $((now - clicked)) -ge 5 ]; then
      # Its default button, bottom right.
      xdotool mousemove --sync $button click 1
      clicked=$now
    fi
    quiet=0
    sleep 0.2
    continue
  fi
  # Done once the save as's alert was answered and the old project's window
  # has stood with no alert for three seconds after it (the program writes
  # each alert's title as it comes and goes).
  if grep -q '^alert: The copy “Copy” was saved but could not be opened. | answered' "$session/log" &&
    xdotool search --onlyvisible --name '^Old — ' >/dev/null 2>&1; then
    quiet=$((quiet + 1))
    [ "$quiet" -ge 30 ] && break
  else
    quiet=0
  fi
  sleep 0.1
done
grep -q '^alert: The copy “Copy” was saved but could not be opened. | answered' "$session/log" ||
  fail "the save as's alert was not shown and answered"
[ -n "$alerts" ] || echo "$test_name: the alerts were answered before they were seen on screen" >&2
await_name '^Old — '
grab save-as-reopen-fails-done
grep -q 'save as: Failed to open project file' "$session/log" || fail "the re-open's failure was not the one met"
[ -z "$(xdotool search --onlyvisible --name '^Welcome to Torvel$' 2>/dev/null)" ] ||
  fail "the welcome window is shown with the old project open"

copied="$session/Copy.TorvelProject/Copy.TorvelProj"
[ -f "$copied" ] || fail "the new package was taken away"
[ "$(clip_names "$copied")" = "$(clip_names "$fixture")" ] || fail "the new package does not hold the project's clips"
[ "$(listing "$session/Old.TorvelProject" Old.TorvelProj)" = "$old" ] || fail "the old package was changed"

# The old project is the one open: Quit leaves with nothing to ask.
xdotool windowactivate --sync "$found" 2>/dev/null
xdotool key --window "$found" ctrl+q
await_end
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "save-as-reopen-fails: ok"
