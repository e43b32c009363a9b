#!/usr/bin/env bash
# Publishes a project as a web page through the program's own Share menu and
# the sheet's web-page tab on the display it is given (cmake/run-on-xvfb.sh:
# 1280 x 800), against a WebDAV server of the test's own: lighttpd with
# mod_webdav and Digest authentication on 127.0.0.1 at a free port, from a
# configuration in the session folder. The server also serves the service's
# configuration list and a publishing page (a CGI script that writes the
# member's web page for an uploaded movie); the user's browser is a stand-in
# "xdg-open" on the program's PATH that records the address and fetches it.
#   - Cancel while the share runs: no page, no browser, no alert.
#   - Share: the movie in "Shared Movies/Pagora" is on the server byte for
#     byte (curl), the publishing address was opened, the page is there.
#   - A wrong password: the bad-credentials alert, nothing uploaded.
# Screenshots of the tab, the progress and the alert go to the screenshot
# folder.
#   share-web-page.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=share-web-page
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"
export TORVEL_TRACE_MENUS=1
# The password is kept in the file-backed keychain of the session.
unset DBUS_SESSION_BUS_ADDRESS

member=member
password=secret
srv="$session/server"
www="$srv/www"
mkdir -p "$www/dav/$member/Movies" "$www/publish" "$www/config" "$srv/uploads" "$session/bin"

# ---- The server ----
. "$(dirname "$0")/webdav-server.sh"
trap 'stop_webdav; finish' EXIT
# The member's Vaultbox: 1 GiB in 512-byte blocks, none used.
start_webdav 2097152
cat >"$www/config/pagora.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.invalid/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>buyMoreSpaceURL</key>
	<string>$base/buy.html</string>
	<key>copyToVaultboxURL</key>
	<string>$base/dav/%@/Movies/%@</string>
	<key>publishMovieURL</key>
	<string>$base/publish/page.py?file=%@&amp;member=%@</string>
</dict>
</plist>
PLIST

# ---- The user's browser ----
cat >"$session/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >>"$session/opened"
curl -s -o "$session/browser.html" -w '%{http_code}\n' "\$1" >"$session/browser.status"
SH
chmod +x "$session/bin/xdg-open"
export PATH="$session/bin:$PATH"

# ---- The program's settings, the member and the project ----
write_prefs DefaultVideoFormat DV-PAL DefaultShareWindowTab Pagora \
  ShareToPagora_ConfigurationURL "$base/config/pagora.plist" LumenetVaultboxURL "$base/dav"
mkdir -p "$session/config/preferences"
cat >"$session/config/preferences/LMGlobalDomain.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>LumenetMember</key>
	<string>$member</string>
</dict>
</plist>
PLIST
keychain() { # password
  rm -f "$session/config/Torvel/Keychain"
  (umask 077; printf 'Lumenet\t%s\t%s\n' "$member" "$1" >"$session/config/Torvel/Keychain")
}
# A project of a DV clip of eight seconds with a tone.
package="$session/Trip.TorvelProject"
empty_project "$package" DV-PAL
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
# The clip six times over (48 s): the export lasts long enough under load
# for Cancel to come while it runs.
python3 - "$package/Trip.TorvelProj" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
clip = """
		<dict>
			<key>version</key>
			<string>4</string>
			<key>name</key>
			<string>Clip %d</string>
			<key>uniqueID</key>
			<integer>%d</integer>
			<key>class</key>
			<string>video</string>
			<key>in</key>
			<integer>0</integer>
			<key>out</key>
			<integer>200</integer>
			<key>type</key>
			<integer>1</integer>
			<key>file</key>
			<string>Clip1.dv</string>
			<key>track</key>
			<integer>1</integer>
		</dict>"""
clips = "<array>" + "".join(clip % (n, 100 + n) for n in range(1, 7)) + "\n\t</array>"
text = text.replace("<key>videoClips</key>\n\t<array/>", "<key>videoClips</key>\n\t" + clips, 1)
text = text.replace("<key>lastClipUniqueID</key>\n\t<integer>1</integer>", "<key>lastClipUniqueID</key>\n\t<integer>106</integer>", 1)
open(path, "w").write(text)
PY
grep -q Clip1.dv "$package/Trip.TorvelProj" || fail "the project's clip was not written"
exported="$package/Shared Movies/Pagora/Trip.mov"
stored="$www/dav/$member/Movies/Trip.mov"

launch() {
  start "$package/Trip.TorvelProj"
  await_name '^Trip — DV PAL$'
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
}
# Share at the bottom right of the sheet on the web-page tab (26 points
# taller than the movie-file tab); Cancel on the progress tab.
click_share() { xdotool mousemove --sync $((SX + 471)) $((SY + 242)) click 1; }
click_cancel() { xdotool mousemove --sync $((SX + 367)) $((SY + 182)) click 1; }
open_web_sheet() {
  open_sheet
}
quit_program() {
  xdotool key --window "$main" ctrl+q
  await_end
  [ "$status" = 0 ] || { pid=; fail "the program ended with status $status on Quit"; }
}
# Presses $1 on the alert while it stays up.
answer_alert() {
  for _ in $(seq 1 10); do
    other_window || return 0
    xdotool windowactivate --sync "$other_id" 2>/dev/null
    xdotool key --window "$other_id" "$1" 2>/dev/null
    for _ in $(seq 1 50); do other_window || return 0; sleep 0.1; done
  done
  fail "the alert \"$other\" stayed up"
}

# ---- Cancel while the movie is shared ----
keychain "$password"
launch
open_web_sheet
grab share-web-page-tab
click_share
# Cancel is pressed again while the sheet stays (a click may be lost).
for _ in $(seq 1 20); do
  sheet_shown || break
  click_cancel
  sleep 0.5
done
await_sheet gone 600
grab share-web-page-cancelled
sleep 2
[ -e "$session/opened" ] && fail "a cancelled share opened $(cat "$session/opened")"
[ -e "$www/pages" ] && fail "a cancelled share published $(ls -R "$www/pages")"
other_window && fail "a cancelled share left a window up: \"$other\""
if [ -e "$stored" ]; then
  # The export had ended: the upload was stopped, or had been stored.
  echo "the cancel came during the upload ($(stat -c %s "$stored") bytes on the server)"
  dav -f -o /dev/null -X DELETE "$base/dav/$member/Movies/Trip.mov"
else
  echo "the cancel came during the export: nothing on the server"
fi

# ---- Share ----
open_web_sheet
click_share
grab share-web-page-progress
for _ in $(seq 1 6000); do
  [ -s "$session/browser.status" ] && break
  other_window && { grab share-web-page-alert; fail "an alert \"$other\" came while publishing"; }
  kill -0 "$pid" 2>/dev/null || fail "the program ended while publishing"
  sleep 0.1
done
[ -s "$session/browser.status" ] || fail "the publishing address was never opened"
await_sheet gone 600
grab share-web-page-published
[ -s "$exported" ] || fail "no movie in Shared Movies/Pagora"
remote=$(mktemp -p "$session")
dav -f -o "$remote" "$base/dav/$member/Movies/Trip.mov" || fail "the movie is not on the server"
cmp -s "$remote" "$exported" || fail "the movie on the server differs from the exported one"
opened=$(head -n 1 "$session/opened")
[ "$opened" = "$base/publish/page.py?file=Trip.mov&member=$member" ] || fail "the browser was given $opened"
[ "$(cat "$session/browser.status")" = 200 ] || fail "the publishing page answered $(cat "$session/browser.status")"
page=$(curl -s -f "$base/pages/$member/Trip.html") || fail "the member's page is not on the server"
case "$page" in *"/dav/$member/Movies/Trip.mov"*) ;; *) fail "the page does not show the movie: $page" ;; esac
ffprobe -v error -show_entries format=duration -of csv=p=0 "$remote" >"$session/duration" ||
  fail "ffprobe cannot read the uploaded movie"
python3 -c 'import sys; sys.exit(0 if abs(float(sys.argv[1]) - 48) <= 0.04 else 1)' "$(cat "$session/duration")" ||
  fail "the uploaded movie lasts $(cat "$session/duration") s, not the project's 48 s"
echo "published: $(stat -c %s "$remote") bytes, $(cat "$session/duration") s, page $base/pages/$member/Trip.html"
quit_program

# ---- A wrong password ----
keychain not-the-password
rm -f "$session/opened" "$session/browser.status"
dav -f -o /dev/null -X DELETE "$base/dav/$member/Movies/Trip.mov"
launch
open_web_sheet
click_share
await_alert 1200
grab share-web-page-bad-credentials
# The bad-credentials alert's default button opens the online service's
# preferences, which no other alert of this share does.
answer_alert Return
await_sheet gone 600
for _ in $(seq 1 100); do [ -s "$session/opened" ] && break; sleep 0.1; done
prefs_pane=$(head -n 1 "$session/opened" 2>/dev/null)
[ "$prefs_pane" = /usr/share/applications/lumenet-preferences.desktop ] ||
  fail "the alert's default button opened \"$prefs_pane\", not the preferences"
[ -e "$stored" ] && fail "a share with a wrong password uploaded the movie"
echo "a wrong password: the bad-credentials alert, nothing uploaded"
quit_program
echo "published a web page; a cancelled share and a wrong password published nothing"
