#!/usr/bin/env bash
# The update check chosen from the application's menu, against a local web
# server whose address is the "WebUpgradeServerURL" setting: the request
# carries the program's User-Agent and asks no cache for its answer; the
# offer of the application comes up with its picture, its box turned on
# silences the version ("AskAboutUpgrades" in the preferences); the offer of
# the suite follows and Cancel with the box off keeps it quiet for seven
# days in the suite's own preferences; an offer for another language and a
# picture at a file address are never shown or fetched. With the server
# gone, the check ends in the network alert.
#   update-check.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=update-check
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1

# The server: the list, a picture, and each request's headers in requests.log.
mkdir -p "$session/www"
ffmpeg -v error -y -f lavfi -i "testsrc=size=80x80" -frames:v 1 "$session/www/offer.png" ||
  fail "no picture made"
python3 - "$session/www" "$session/port" "$session/requests.log" <<'PY' &
import http.server, sys, os
root, portfile, logfile = sys.argv[1:4]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def do_GET(self):
        with open(logfile, "a") as log:
            log.write("GET %s\n" % self.path)
            for name, value in self.headers.items():
                log.write("%s: %s\n" % (name, value))
        super().do_GET()
    def log_message(self, *a):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null; finish' EXIT
for _ in $(seq 1 100); do [ -s "$session/port" ] && break; sleep 0.1; done
[ -s "$session/port" ] || fail "the local server did not start"
port=$(cat "$session/port")
cat >"$session/www/updates.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>updates</key>
	<array>
		<dict>
			<key>language</key><string>en</string>
			<key>min os</key><string>10.3.9</string>
			<key>new product name</key><string>Torvel</string>
			<key>new product version</key><string>9.1.0</string>
			<key>picture URL</key><string>http://127.0.0.1:$port/offer.png</string>
			<key>title</key><string>Torvel 9.1 is here</string>
			<key>description</key><string>A newer Torvel brings faster rendering and new titles. This text is long enough to wrap onto a second line of the dialog.</string>
			<key>checkbox label</key><string>Don't tell me about this version again</string>
			<key>button A label</key><string>More Info…</string>
			<key>button A URL</key><string>http://127.0.0.1:$port/more.html</string>
			<key>button B label</key><string>Download</string>
			<key>button B URL</key><string>http://127.0.0.1:$port/download.html</string>
			<key>cancel button label</key><string>Not Now</string>
			<key>cancel button default</key><true/>
		</dict>
		<dict>
			<key>language</key><string>fr</string>
			<key>new product name</key><string>Torvel</string>
			<key>new product version</key><string>9.1.0</string>
			<key>title</key><string>Torvel 9.1 est arrivé</string>
		</dict>
		<dict>
			<key>language</key><string>en</string>
			<key>new product name</key><string>Hearthsuite</string>
			<key>new product version</key><string>7.0</string>
			<key>picture URL</key><string>file:///etc/hostname</string>
			<key>title</key><string>Hearthsuite 7 is out</string>
			<key>description</key><string>The whole suite, newer.</string>
			<key>checkbox label</key><string>Don't ask again</string>
			<key>button B label</key><string>Buy</string>
			<key>cancel button label</key><string>Cancel</string>
			<key>cancel button default</key><true/>
		</dict>
	</array>
</dict>
</plist>
PLIST
write_prefs WebUpgradeServerURL "http://127.0.0.1:$port/updates.plist" AutoUpgradeCheck false

# Chooses Check for Updates from the first menu of the menu bar, walking to
# it by the traced items; chosen again (six times at most) while no window
# named $1 comes ("failure": until the failed check is logged).
check_for_updates() {
  local before items at
  for _ in 1 2 3 4 5 6; do
    before=$(grep -c ' | end$' "$session/log")
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove --window "$main" 20 10 click 1
    for _ in $(seq 1 50); do
      [ "$(grep -c ' | end$' "$session/log")" -gt "$before" ] && break
      sleep 0.1
    done
    items=$(grep -c ' | end$' "$session/log")
    at=$(awk -F' \\| ' -v last="$items" '
      / \| end$/ { block++; next }
      block == last - 1 && $4 == "on" { count++; if ($3 == 205) { print count; exit } }
    ' "$session/log")
    if [ -n "$at" ]; then
      # The menu opens with no item active when opened by a click.
      for _ in $(seq 1 "$at"); do xdotool key Down; sleep 0.1; done
      xdotool key Return
      if [ "$1" = failure ]; then
        for _ in $(seq 1 100); do
          grep -q 'update list could not be fetched' "$session/log" && return 0
          sleep 0.1
        done
      else
        seek_name "$1" 50 && return 0
      fi
    else
      xdotool key Escape
    fi
  done
  grab update-check-menu-lost
  fail "Check for Updates did not bring \"$1\""
}
pref() {
  plistutil -i "$1" -f xml | python3 -c "
import plistlib, sys
d = plistlib.loads(sys.stdin.buffer.read())
for key in sys.argv[1:]:
    d = d.get(key) if isinstance(d, dict) else None
print(d)" "${@:2}"
}

await_launch start '^Torvel$'
main=$found
put_welcome_away
check_for_updates '^Torvel Update$'
offer=$found
await_focus "$offer"
sleep 0.5
grab update-check-offer
grep -q '^GET /updates.plist$' "$session/requests.log" || fail "the list was not asked for"
grep -q '^GET /offer.png$' "$session/requests.log" || fail "the offer's picture was not fetched"
grep -Eq '^User-Agent: Torvel/[^ ]+ \(Linux; U; PPC Halcyon [0-9]+\.[0-9]+\.[0-9]+; en\)$' "$session/requests.log" ||
  fail "the request's User-Agent is not the program's: $(grep User-Agent "$session/requests.log")"
grep -q '^Cache-Control: no-cache$' "$session/requests.log" || fail "the request may take a cached answer"
grep -q 'etc/hostname' "$session/requests.log" && fail "a file address was fetched"

# The box on, clicked where the layout puts it (its row lies 14 points
# above the button row, which ends 14 points above the window's bottom),
# then Return on the default button, pressed again while the choice is not
# stored. The suite's offer comes next in the same dialog.
eval "$(xdotool getwindowgeometry --shell "$offer")"
xdotool mousemove --window "$offer" 122 "$((HEIGHT - 71))" click 1
sleep 0.5
grab update-check-box
stored=
for _ in $(seq 1 10); do
  xdotool key --window "$offer" Return
  for _ in $(seq 1 30); do
    stored=$(pref "$prefs" AskAboutUpgrades 9.1.0 2>/dev/null)
    [ -n "$stored" ] && [ "$stored" != None ] && break 2
    sleep 0.1
  done
done
[ "$stored" = "False" ] || fail "the silenced version was not stored as such: $stored"
await_name '^Torvel Update$'
suite=$found
sleep 1
grab update-check-suite-offer
suite_prefs="$session/config/preferences/Hearthsuite.plist"
for _ in $(seq 1 10); do
  xdotool key --window "$suite" Return
  for _ in $(seq 1 30); do
    [ -f "$suite_prefs" ] && break 2
    sleep 0.1
  done
done
await_gone '^Torvel Update$'
[ -f "$suite_prefs" ] || fail "the suite's choice was not stored"
plistutil -i "$suite_prefs" -f xml | python3 -c '
import plistlib, sys, datetime
d = plistlib.loads(sys.stdin.buffer.read())["AskAboutUpgrades"]["7.0"]
days = (d.replace(tzinfo=None) - datetime.datetime.utcnow()).total_seconds() / 86400
sys.exit(0 if 6.9 < days < 7.1 else 1)' || fail "the suite's offer is not quiet for seven days"

# The server gone: the requested check says the network failed.
kill "$server"
wait "$server" 2>/dev/null
check_for_updates failure
# The alert comes once the failure is logged.
sleep 1
alert=
for _ in $(seq 1 100); do
  alert=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$(printf '%d' "$main")" | head -n 1)
  [ -n "$alert" ] && break
  sleep 0.1
done
[ -n "$alert" ] || fail "no alert after the failed check"
sleep 0.5
grab update-check-network-error
for _ in $(seq 1 30); do
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$alert" || break
  key_to_alert "$alert" Return
  sleep 1
done
quit_program
echo "update-check: ok"
