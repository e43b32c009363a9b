#!/usr/bin/env bash
# Drops onto the shelf of the running program on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), in an empty DV-PAL project, from
# another program's window (torvel_drag_source):
# - a CMYK photo carrying its own CMYK profile, its inks stored inverted as
#   some writers store them: its copy in "Media" is matched to RGB through
#   the profile (the full magenta and yellow inks show red, read with
#   ffmpeg), and it becomes a shelf clip;
# - the web address of a DV movie on a slow HTTP server on 127.0.0.1: while
#   it downloads, the progress panel shows the bytes received so far (the
#   screenshots, taken as more arrive, show the count growing); the movie
#   becomes a shelf clip, its copy in "Media" the same bytes, and nothing is
#   left in the temporary folder.
# The saved project lists both clips. Screenshots are kept.
#   import-drops.sh <torvel> <torvel_drag_source> <screenshot folder> <CMYK JPEG maker>
set -u
program=$1
drag_source=$2
shots=$3
cmyk_maker=$4
mkdir -p "$shots"
test_name=import-drops
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/drag-source.sh"

fx=$session/fixtures
mkdir -p "$fx" "$session/tmp" "$session/web/movies"
export TMPDIR=$session/tmp
write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session" EnablePansweep false
python3 "$cmyk_maker" "$fx/Inks.jpg" 0 255 255 0 --width 640 --height 480 --inverted || fail "no CMYK photo"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$session/web/movies/Web.dv" ||
  fail "ffmpeg: Web.dv"

# The web server: the movie in 60 pieces a quarter second apart (15 s).
server_pid=
stop_all() {
  end_source
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  finish
}
trap stop_all EXIT
python3 - "$session/web" "$session/port" <<'PY' &
import http.server, os, sys, time
root, port_file = sys.argv[1], sys.argv[2]
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = os.path.join(root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        piece = len(data) // 60 + 1
        for at in range(0, len(data), piece):
            self.wfile.write(data[at:at + piece])
            self.wfile.flush()
            time.sleep(0.25)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Slow)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 1 100); do [ -s "$session/port" ] && break; sleep 0.1; done
[ -s "$session/port" ] || fail "no web server"
url="http://127.0.0.1:$(cat "$session/port")/movies/Web.dv"

start_empty_project Drops
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
shelf_x=$((X + 732)) shelf_y=$((Y + HEIGHT - 676))
# Waits (90 s at most) until a file matching the pattern is whole in Media.
await_media() {
  for _ in $(seq 1 900); do
    media=$(ls "$package/Media/"$1 2>/dev/null | head -n 1)
    [ -n "$media" ] && [ -s "$media" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while importing $1"
    sleep 0.1
  done
  grab import-drops-no-media
  fail "no $1 in the Media folder"
}

# The CMYK photo.
drag_in "$fx/Inks.jpg" "$shelf_x" "$shelf_y" import-drops-cmyk
await_media 'Inks.jpg'
await_media 'Inks_1.jpg'
sleep 1
grab import-drops-cmyk-shelf
python3 - "$package/Media/Inks.jpg" <<'PY' || fail "the CMYK photo was not matched to red"
import subprocess, sys
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt,width,height", "-of", "csv=p=0",
                        sys.argv[1]], capture_output=True, text=True).stdout.strip()
rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-vf", "crop=2:2", "-f", "rawvideo", "-pix_fmt",
                      "rgb24", "-"], capture_output=True, check=True).stdout
print("copy:", probe, "middle pixel:", tuple(rgb[:3]))
sys.exit(0 if probe.startswith("640,480") and rgb[0] > 200 and rgb[1] < 60 and rgb[2] < 60 else 1)
PY

# The web movie: the panel during the download, twice, a few seconds apart.
drag_in "$url" "$shelf_x" "$shelf_y" import-drops-web
sleep 3
grab import-drops-downloading-1
sleep 3
grab import-drops-downloading-2
await_media 'Web*.dv'
for _ in $(seq 1 300); do
  [ "$(stat -c %s "$media" 2>/dev/null)" = "$(stat -c %s "$session/web/movies/Web.dv")" ] && break
  sleep 0.2
done
sleep 1
cmp "$session/web/movies/Web.dv" "$media" || fail "the downloaded movie is not the server's bytes"
grab import-drops-web-shelf

save_until_named '^Drops — DV PAL$'
names=$(plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
for key in ("shelfClips", "videoClips"):
    for clip in p.get(key, []):
        print(clip.get("name"))')
echo "clips: $names"
echo "$names" | grep -qx 'Inks' || fail "no clip \"Inks\" in the saved project"
echo "$names" | grep -qx 'Web' || fail "no clip \"Web\" in the saved project"
left=$(find "$session/tmp" -mindepth 1 -name 'torvel-*' 2>/dev/null)
[ -z "$left" ] || fail "left in the temporary folder: $left"
quit_program
echo "import-drops: passed"
