#!/usr/bin/env bash
# Shares a project by e-mail through the program's own Share menu and sheet
# on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800). The
# desktop's default mail program is a stub of the test's own (a desktop
# entry in the session's data folder, set as the mailto handler with
# xdg-mime) that writes the arguments of each start to a file. The sheet
# opens on its e-mail tab with the desktop's mail program chosen; Share
# writes the movie into the package's "Shared Movies/Email" folder (read by
# ffprobe), opens the mail program and hands it a new message whose
# subject is the project's name with the movie attached. A second share
# with the stub gone from the desktop ends in the can't-open alert, with
# the movie still written.
#   share-mail.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-mail
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultShareWindowTab Mail

# The stub mail program and its desktop entry, the mailto default.
mkdir -p "$session/data/applications" "$session/calls"
cat >"$session/stubmail" <<STUB
#!/bin/sh
# One file per start, written whole before it is named.
f="$session/calls/call.\$\$"
for a in "\$@"; do printf '%s\n' "\$a"; done >"\$f.tmp" && mv "\$f.tmp" "\$f"
STUB
chmod +x "$session/stubmail"
printf '[Desktop Entry]\nType=Application\nName=Stub Mail\nExec=%s %%u\nMimeType=x-scheme-handler/mailto;\n' \
  "$session/stubmail" >"$session/data/applications/stubmail.desktop"
XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" HOME="$session" \
  xdg-mime default stubmail.desktop x-scheme-handler/mailto || fail "xdg-mime could not set the mail default"

# The project: the fixture in a package, its first clip two seconds of a
# DV-PAL movie with a tone.
package="$session/Trip.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Trip.TorvelProj" 0

launch() { start "$package/Trip.TorvelProj"; }
await_launch launch '^Trip — DV PAL$'
main=$found
. "$(dirname "$0")/share-sheet.sh"
xdotool windowactivate --sync "$main" 2>/dev/null

movie="$package/Shared Movies/Email/Trip.mov"
# Share with Return (the sheet's default button); a Return lost on a busy
# machine is pressed again while no share has begun (the "Email" folder is
# made first) and the sheet is still up.
share_with_return() {
  for _ in 1 2 3 4 5; do
    xdotool key Return
    for _ in $(seq 1 100); do
      [ -d "$package/Shared Movies/Email" ] && return 0
      sleep 0.1
    done
    sheet_shown || fail "the sheet went and no share began"
  done
  fail "Return never started the share"
}
# Waits (60 s at most) for a start of the stub whose arguments hold $1; sets
# $call to its file.
await_call() {
  call=
  for _ in $(seq 1 600); do
    call=$(grep -l -- "$1" "$session"/calls/call.[0-9]* 2>/dev/null | head -n 1)
    [ -n "$call" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the mail program"
    sleep 0.1
  done
  fail "the mail program was not started with \"$1\" (starts: $(cat "$session"/calls/* 2>/dev/null | tr '\n' ' '))"
}

open_sheet
grab share-mail-sheet
share_with_return
await_sheet gone 1800
await_call 'mailto:'
echo "the mail program's message: $(cat "$call")"
python3 - "$call" "$movie" <<'PY' || fail "the message is not the project's with the movie attached"
import sys, urllib.parse
link = open(sys.argv[1]).read().strip()
query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
print("subject", query.get("subject"), "attach", query.get("attach"))
attached = [urllib.parse.unquote(a).removeprefix("file://") for a in query.get("attach", [])]
sys.exit(0 if query.get("subject") == ["Trip"] and attached == [sys.argv[2]] else 1)
PY
codecs=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$movie" | sort -u | tr '\n' ' ')
[ "$codecs" = "audio video " ] || fail "the e-mail movie has the streams \"$codecs\""
# The mail program itself was opened before its message.
[ "$(grep -L . "$session"/calls/call.[0-9]* | wc -l)" -ge 1 ] || fail "the mail program was not opened on its own"

# A mail program that cannot be started (a script without its "#!" line,
# which the program's launcher refuses to run): the share writes the
# movie, then says the mail program could not be opened.
rm -f "$movie" "$session"/calls/*
sed -i 1d "$session/stubmail"
open_sheet
share_with_return
await_alert 1800
grab share-mail-cant-start
[ -f "$movie" ] || fail "no movie was written before the alert"
ls "$session"/calls/call.* >/dev/null 2>&1 && fail "a mail program was started: $(cat "$session"/calls/*)"
grep -aq '^alert: .* could not be opened\. | shown$' "$session/log" ||
  fail "the alert was not that the mail program could not be opened: $(grep -a '^alert: ' "$session/log")"
xdotool key Return
await_sheet gone 600
echo "a mail program that cannot be started: $(grep -a '^alert: .* could not be opened' "$session/log" | tail -n 1)"

# With the mail program gone from the desktop the pop-up has nothing to
# choose: the share still writes the movie, then says the mail program
# could not be opened.
rm -f "$session/data/applications/stubmail.desktop" "$movie" "$session"/calls/*
open_sheet
share_with_return
await_alert 1800
grab share-mail-cant-open
[ -f "$movie" ] || fail "no movie was written before the alert"
ls "$session"/calls/call.* >/dev/null 2>&1 && fail "a mail program was started: $(cat "$session"/calls/*)"
xdotool key Return
echo "shared by e-mail"
