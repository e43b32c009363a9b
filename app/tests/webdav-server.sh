# Sourced by the window tests after session.sh: the web-page share's
# service on this machine, a lighttpd with WebDAV for the member's movies
# (digest login $member / $password, under $www/dav/$member) and a page
# made by a script at /publish/page.py.
#   start_webdav QUOTA   starts it on a free port ($base, $server_pid) with
#                        the member's collection's quota (512-byte blocks)
#                        and nothing used; stop_webdav ends it; dav is curl
#                        with the member's login.
# The caller sets member, password and srv ($www is $srv/www) and makes
# the folders $www/dav/$member/Movies, $www/publish, $www/config and
# $srv/uploads.
start_webdav() {
  local quota=$1 folder attempt prop
  modules=
  for folder in /usr/lib/lighttpd /usr/lib64/lighttpd /usr/local/lib/lighttpd; do
    [ -f "$folder/mod_webdav.so" ] && [ -f "$folder/mod_cgi.so" ] && modules=$folder && break
  done
  lighttpd=$(PATH="$PATH:/usr/sbin:/sbin" command -v lighttpd)
  [ -n "$modules" ] && [ -n "$lighttpd" ] || fail "lighttpd with mod_webdav and mod_cgi is not installed"
  python3=$(command -v python3)
  printf '%s:%s\n' "$member" "$password" >"$srv/users"
  cat >"$www/publish/page.py" <<'PY'
# The service's publishing address: makes the member's page for a movie
# on the member's storage.
import html, os, urllib.parse
query = urllib.parse.parse_qs(os.environ.get("QUERY_STRING", ""))
name = query.get("file", [""])[0]
member = query.get("member", [""])[0]
root = os.environ["DOCUMENT_ROOT"]
movie = os.path.join(root, "dav", member, "Movies", name)
if not name or not member or "/" in name or "/" in member or name.startswith(".") or not os.path.isfile(movie):
    print("Status: 404\r\nContent-Type: text/plain\r\n\r\nno such movie")
else:
    os.makedirs(os.path.join(root, "pages", member), exist_ok=True)
    with open(os.path.join(root, "pages", member, os.path.splitext(name)[0] + ".html"), "w") as page:
        page.write('<html><body><video src="/dav/%s/Movies/%s" controls></video></body></html>\n'
                   % (urllib.parse.quote(member), urllib.parse.quote(name)))
    print("Content-Type: text/html\r\n\r\n<html><body>Published %s</body></html>" % html.escape(name))
PY
  for attempt in 1 2 3 4 5; do
    webdav_server && break
    [ "$attempt" = 5 ] && fail "lighttpd did not start: $(cat "$srv"/*.log)"
  done
  for prop in "quota>$quota</D:quota" "quotaused>0</D:quotaused"; do
    dav -f -o /dev/null -X PROPPATCH -H 'Content-Type: text/xml' \
      --data-binary "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:$prop></D:prop></D:set></D:propertyupdate>" \
      "$base/dav/$member/" || fail "the quota of the member's collection could not be set"
  done
}
webdav_server() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  base="http://127.0.0.1:$port"
  cat >"$srv/lighttpd.conf" <<CONF
server.modules = ("mod_auth", "mod_authn_file", "mod_webdav", "mod_cgi")
server.modules-directory = "$modules"
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$srv/error.log"
server.upload-dirs = ("$srv/uploads")
server.max-request-size = 0
mimetype.assign = (".plist" => "application/xml", ".html" => "text/html", ".mov" => "application/octet-stream")
auth.backend = "plain"
auth.backend.plain.userfile = "$srv/users"
\$HTTP["url"] =~ "^/dav/" {
  webdav.activate = "enable"
  webdav.is-readonly = "disable"
  webdav.sqlite-db-name = "$srv/properties.db"
  auth.require = ("" => ("method" => "digest", "realm" => "Vaultbox", "require" => "valid-user", "algorithm" => "MD5"))
}
\$HTTP["url"] =~ "^/publish/" {
  cgi.assign = (".py" => "$python3")
}
CONF
  "$lighttpd" -D -f "$srv/lighttpd.conf" >"$srv/stdout.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "$base/" && return 0
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  kill "$server_pid"; wait "$server_pid" 2>/dev/null
  return 1
}
stop_webdav() { [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; }
dav() { curl -s --digest -u "$member:$password" "$@"; }
