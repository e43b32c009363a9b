#!/usr/bin/env bash
# Sends a project's movie to a phone through the share sheet's Bluetooth tab
# on the display it is given (cmake/run-on-xvfb.sh: 1280 x 800). The phone
# is obex_test (openobex-apps) serving OBEX on TCP port 650 of 127.0.0.1,
# named to the program in TORVEL_OBEX_TCP_PEERS, as on a machine without a
# Bluetooth controller. Share writes the 3GPP movie into "Shared
# Movies/Bluetooth", the device selector offers the peer, Return picks it,
# and the peer receives the movie byte for byte (ffprobe reads it). Without
# a controller or a peer the tab says so and Share stays off.
#   share-bluetooth.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-bluetooth
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1

command -v obex_test >/dev/null || fail "obex_test (openobex-apps) is not installed"
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultShareWindowTab Bluetooth

package="$session/Trip.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Trip.TorvelProj" 0

# The phone: obex_test in a folder of its own, its commands through a pipe
# held open until the test ends. It is told to serve only once the device
# selector is up, since it stops serving when no one comes for a while and
# the movie is written first.
ss -ltn 2>/dev/null | grep -q ':650 ' && fail "TCP port 650 is taken by another program"
served="$session/served"
mkdir -p "$served"
mkfifo "$session/obex-in"
(cd "$served" && exec obex_test -i <"$session/obex-in" >"$session/obex.log" 2>&1) &
obex_pid=$!
exec 7>"$session/obex-in"
trap 'exec 7>&-; kill "$obex_pid" 2>/dev/null; wait "$obex_pid" 2>/dev/null; finish' EXIT
serve() {
  echo s >&7
  for _ in $(seq 1 100); do
    ss -ltnp 2>/dev/null | grep ':650 ' | grep -q "pid=$obex_pid," && return 0
    kill -0 "$obex_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "obex_test could not serve on port 650: $(cat "$session/obex.log")"
}
export TORVEL_OBEX_TCP_PEERS=127.0.0.1:650

launch() { start "$package/Trip.TorvelProj"; }
await_launch launch '^Trip — DV PAL$'
main=$found
. "$(dirname "$0")/share-sheet.sh"

movie="$package/Shared Movies/Bluetooth/Trip.3gp"
open_sheet
grab share-bluetooth-sheet
# Share with Return; pressed again while no share has begun (the
# "Bluetooth" folder is made first) and the sheet is still up.
for attempt in 1 2 3 4 5; do
  xdotool key Return
  for _ in $(seq 1 100); do
    [ -d "$package/Shared Movies/Bluetooth" ] && break 2
    sleep 0.1
  done
  sheet_shown || fail "the sheet went and no share began"
  [ "$attempt" = 5 ] && fail "Return never started the share"
done
# The device selector comes once the movie is written.
await_name '^Send to a Bluetooth Device$' 1800
selector=$found
grab share-bluetooth-selector
serve
for _ in $(seq 1 30); do
  xdotool search --onlyvisible --name '^Send to a Bluetooth Device$' >/dev/null 2>&1 || break
  xdotool windowactivate --sync "$selector" 2>/dev/null
  xdotool key --window "$selector" Return
  sleep 1
done
xdotool search --onlyvisible --name '^Send to a Bluetooth Device$' >/dev/null 2>&1 && fail "the device selector stayed"
# The transfer ends by closing the sheet.
await_sheet gone 600
grab share-bluetooth-sent
received="$served/Trip.3gp"
for _ in $(seq 1 100); do
  [ -f "$received" ] && [ "$(stat -c %s "$received")" = "$(stat -c %s "$movie")" ] && break
  sleep 0.1
done
[ -f "$received" ] || fail "the phone received nothing: $(cat "$session/obex.log")"
cmp "$movie" "$received" || fail "the phone's file differs from the movie"
codecs=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$received" | sort -u | tr '\n' ' ')
[ "$codecs" = "audio video " ] || fail "the received movie has the streams \"$codecs\""
format=$(ffprobe -v error -show_entries format=format_name -of csv=p=0 "$received")
case $format in *3gp*) ;; *) fail "the received movie is \"$format\"" ;; esac
echo "the phone received $(stat -c %s "$received") bytes"

# Without a controller or a peer: the tab says so and Share does nothing.
kill "$pid" && wait "$pid" 2>/dev/null
pid=
unset TORVEL_OBEX_TCP_PEERS
rm -rf "$package/Shared Movies/Bluetooth"
await_launch launch '^Trip — DV PAL$'
main=$found
open_sheet
grab share-bluetooth-no-controller
xdotool key Return
sleep 2
[ -d "$package/Shared Movies/Bluetooth" ] && fail "Share ran without a Bluetooth controller"
sheet_shown || fail "the sheet went without a Bluetooth controller"
echo "sent to the phone"
