#!/usr/bin/env bash
# The rest of a new user's road, on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), every step through the program's own
# windows, keys and clicks: a DV-PAL project "Trip" holding a DV clip, opened
# from the command line; a photo of the photo library imported from the
# photos pane with a pan and zoom framed there (its zooms typed and left
# with Tab) and applied, rendered into a moving clip; a voice-over recorded
# from the test's own sound server (a tone on its default input); the clip
# volume slider held, which shows the volume levels until it is let go;
# full-screen play, paused with the space bar and left with Escape, the
# window coming back as it was; the project saved and checked against the
# program's timeline trace (TORVEL_TRACE_TIMELINE); and the movie shared by
# e-mail (a stub mailer), to a web page (a local WebDAV server) and to the
# simulated camcorder's tape, each share's tab chosen in the sheet. The
# shared movies are read by ffprobe and ffmpeg: their lengths, the still's
# frames moving as the rendered clip does, the voice-over's tone where it
# was recorded. Screenshots go to the folder given.
#   road-more.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=road-more
. "$(dirname "$0")/session.sh"
. "$(dirname "$0")/share-sheet.sh"
. "$(dirname "$0")/road-times.sh"
unset DBUS_SESSION_BUS_ADDRESS
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_TIMELINE=1 TORVEL_TRACE_PHOTOS=1 TORVEL_TRACE_ALERTS=1

fx=$session/fixtures
library="$session/Library"
mkdir -p "$fx" "$library" "$session/out" "$session/bin" "$session/calls" "$session/data/applications"

# The voice: a 440 Hz tone at half scale on the sound server's default input.
sox -n -r 48000 -c 2 -b 16 "$session/tone.wav" synth 600 sine 440 vol 0.5 2>/dev/null || fail "sox: the tone"
play_tone_on_own_sound_server voice "$session/tone.wav"

# The e-mail program: a stub that notes what it was started with.
cat >"$session/stubmail" <<STUB
#!/bin/sh
f="$session/calls/call.\$\$"
for a in "\$@"; do printf '%s\n' "\$a"; done >"\$f.tmp" && mv "\$f.tmp" "\$f"
STUB
chmod +x "$session/stubmail"
printf '[Desktop Entry]\nType=Application\nName=Stub Mail\nExec=%s %%u\nMimeType=x-scheme-handler/mailto;\n' \
  "$session/stubmail" >"$session/data/applications/stubmail.desktop"
XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" HOME="$session" \
  xdg-mime default stubmail.desktop x-scheme-handler/mailto || fail "xdg-mime could not set the mail default"

# The web page's server: WebDAV for the member's movies, a page made by a
# script, the browser a stub that fetches what it is given.
member=member password=secret
srv="$session/server"
www="$srv/www"
mkdir -p "$www/dav/$member/Movies" "$www/publish" "$www/config" "$srv/uploads"
. "$(dirname "$0")/webdav-server.sh"
trap 'stop_webdav; stop_sound' EXIT
start_webdav 209715200
cat >"$www/config/pagora.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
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
# The desktop's opener: a mail address goes to the stub mailer, anything
# else to the stub browser.
cat >"$session/bin/xdg-open" <<SH
#!/bin/sh
case "\$1" in mailto:*) exec "$session/stubmail" "\$1" ;; esac
printf '%s\n' "\$1" >>"$session/opened"
curl -s -o "$session/browser.html" -w '%{http_code}\n' "\$1" >"$session/browser.status"
SH
chmod +x "$session/bin/xdg-open"
export PATH="$session/bin:$PATH"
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
(umask 077; printf 'Lumenet\t%s\t%s\n' "$member" "$password" >"$session/config/Torvel/Keychain")

# The camcorder's tape: one black frame to record over.
ffmpeg -v error -f lavfi -i color=black:size=720x576:rate=25:duration=0.04 -frames:v 1 -pix_fmt yuv420p \
  -c:v dvvideo -f dv "$fx/tape.dv" || fail "ffmpeg: the tape"
# The photo library: one 4:3 photo with detail all over.
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$library/Card.jpg" || fail "ffmpeg: the photo"

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" \
  DefaultShareWindowTab Kestrel ImportToTimeline true PhotoLibraryFolder "$library" \
  DefaultPanZoomDuration 2.0 EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.0 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0 \
  TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.dv" \
  exportToTapePrerollDuration 1 exportToTapePostrollDuration 0 \
  ShareToPagora_ConfigurationURL "$base/config/pagora.plist" LumenetVaultboxURL "$base/dav"

# The project: one DV clip of 16 s (a 300 Hz tone) on the timeline, long
# enough that full-screen play is still going when the space bar pauses it.
holiday_frames=400
package="$session/Trip.TorvelProject"
project="$package/Trip.TorvelProj"
empty_project "$package" DV-PAL
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=16" \
  -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=16" -shortest \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$package/Media/holiday.dv" || fail "ffmpeg: the DV movie"
python3 - "$project" "$holiday_frames" <<'PY' || fail "the project's clip was not written"
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
p["videoClips"] = [{"version": "4", "name": "holiday", "uniqueID": 101, "class": "video", "in": 0, "out": int(sys.argv[2]),
                    "type": 1, "file": "holiday.dv", "track": 1}]
p["lastClipUniqueID"] = 101
plistlib.dump(p, open(sys.argv[1], "wb"), fmt=plistlib.FMT_XML)
PY
cd "$session" || fail "no session folder"
open_trip() { start "$package"; }
await_launch open_trip '^Trip — DV PAL$'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
await_traced video " 1 holiday 0-$holiday_frames" 300 || fail "the project opened without its clip: $(traced video)"
grab road-more-opened
echo "road-more: the project opened ($SECONDS s)"
road_step open

# 6. Pan and zoom on a still: the photos pane (its button in the pane row),
# the library's photo clicked in the browser, its start framing zoomed to
# 1.2 and its end framing (the switch's End half) to 1.6, each zoom typed
# and its field left with Tab; Apply imports the photo to the timeline with
# that move, rendered into a clip of 50 frames whose first and last frames
# differ. The panes' lower left corner is 675 points right of the window's
# left and 236 above its bottom; the pane's points are y-up from there.
at() { echo "$((X + 675 + $1)) $((Y + HEIGHT - 236 - $2))"; }
click_at() { xdotool mousemove $(at "$1" "$2"); sleep 0.2; xdotool click 1; }
pref() { plistutil -i "$prefs" -f xml | python3 -c "import plistlib,sys;print(round(plistlib.loads(sys.stdin.buffer.read()).get('$1',0),3))"; }
shown=
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + 675 + 73)) $((Y + HEIGHT - 210)) click 1
  await_log "photos pane shows" 20 && { shown=1; break; }
done
[ -n "$shown" ] || { grab road-more-no-photos; fail "the photos pane did not show"; }
read -r top <<<"$(grep -o 'photos pane shows, [0-9]* points high' "$session/log" | tail -n 1 | sed -E 's/.*shows, ([0-9]+) .*/\1/')"
[ -n "$top" ] || fail "the photos pane's layout is not known"
previewed=
for _ in $(seq 1 10); do
  click_at 38 $((top - 30 - 36))
  await_log "still preview shows .*(Card)" 20 && { previewed=1; break; }
done
[ -n "$previewed" ] || { grab road-more-no-photo; fail "a click on the photo did not preview it"; }
# Types a zoom into the zoom field and leaves the field with Tab.
type_zoom() {
  click_at $((331 - 8 - 29)) 145
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 40 "$1"
  xdotool key Tab
}
# The switch's half $1 (Start or End) until the log says that framing is edited.
framing() {
  local x=198 word=start
  [ "$1" = End ] && x=220 word=end
  for _ in 1 2 3 4 5; do
    before=$(count_of "editing the $word framing")
    click_at "$x" $((162 + 7))
    sleep 0.5
    [ "$(count_of "editing the $word framing")" -gt "$before" ] && return 0
    grep "editing the .* framing" "$session/log" | tail -n 1 | grep -q "$word" && return 0
  done
  fail "the switch did not select the $word framing"
}
zoom_to() { # preference, zoom
  for _ in 1 2 3; do
    type_zoom "$2"
    for _ in $(seq 1 30); do [ "$(pref "$1")" = "$2" ] && return 0; sleep 0.1; done
  done
  grab road-more-zoom-dropped
  fail "the zoom $2 typed and left with Tab was not taken ($1 is $(pref "$1"))"
}
framing Start
zoom_to PanZoomStartZoom 1.2
framing End
zoom_to PanZoomEndZoom 1.6
grab road-more-framed
await_rendered_move "click_at $((331 - 98 + 45)) 22"
still_media=$(basename "$rendered")
first=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,0)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
last=$(ffmpeg -v error -i "$rendered" -vf "select=eq(n\,49)" -frames:v 1 -f rawvideo -pix_fmt gray - | md5sum)
[ "$first" != "$last" ] || fail "the rendered still does not move"
await_traced video " 1 holiday 0-$holiday_frames \\| [0-9]+ [^|]+ [0-9]+-[0-9]+" 300 ||
  fail "the still's clip is not on the timeline after the DV clip: $(traced video)"
still_name=$(traced_names | sed -n 2p)
read -r still_in still_out <<<"$(traced video | tr '|' '\n' | sed -n 3p | sed -E 's/.* ([0-9]+)-([0-9]+)( .*)? *$/\1 \2/')"
[ $((still_out - still_in)) = 50 ] || fail "the still's clip lasts $((still_out - still_in)) frames, not the move's 50: $(traced video)"
grab road-more-still
echo "road-more: 6. the still \"$still_name\" applied with its move, rendered into $still_media ($SECONDS s)"
road_step pan-zoom
road_keep "$library/Card.jpg"
road_keep "$rendered" still-move.dv

# 6. A voice-over: the audio pane (its button in the pane row), the play
# head at the start (the Home button under the monitor), the record button (its red dot 707 points right
# of the window's left and 282 above its bottom) pressed to start and,
# three seconds on, to stop. The voice track (1 in the trace, whose music
# track is 0) holds the new clip, its recording in the Media folder.
show_audio_pane "the audio pane lists" || { grab road-more-no-audio-pane; fail "the audio pane did not show"; }
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync $((X + 297)) $((Y + 514)) click 1
  await_traced head ' 0$' 50 && break
done
await_traced head ' 0$' 10 || fail "the Home button did not take the play head to the start: $(traced head)"
sleep 2
record_x=$((X + 707)) record_y=$((Y + HEIGHT - 1 - 282))
voice_clip() { traced audio | tr '|' '\n' | sed -E -n 's/^ 1 (.*) (-?[0-9]+) (-?[0-9]+)-(-?[0-9]+)( .*)? *$/\1|\2|\3|\4/p' | head -n 1; }
# A second press would stop a recording that began late: one press, and
# a long wait.
recording=
xdotool mousemove --sync "$record_x" "$record_y" click 1
started_at=$(date +%s.%N)
for _ in $(seq 1 200); do
  [ -n "$(voice_clip)" ] && { recording=1; break; }
  sleep 0.1
done
[ -n "$recording" ] || { grab road-more-not-recording; fail "the record button started no voice-over: $(traced audio)"; }
seen_at=$(date +%s.%N)
sleep 3
# The stop: pressed again only while the clip still grows five seconds on.
stopped=
for _ in 1 2 3; do
  # The pointer is on the button already: a move to it would wait for a motion
  # that never comes.
  xdotool click 1
  stopped_at=$(date +%s.%N)
  echo "road-more: the recording seen $(python3 -c "print(round($seen_at - $started_at, 1))") s after the press, stopped $(python3 -c "print(round($stopped_at - $started_at, 1))") s after it, its clip then $(voice_clip)"
  sleep 1
  grab road-more-stop-pressed
  for _ in $(seq 1 5); do
    before=$(voice_clip)
    sleep 1
    [ "$(voice_clip)" = "$before" ] && { stopped=1; break 2; }
  done
done
[ -n "$stopped" ] || fail "the recording did not stop: $(traced audio)"
IFS='|' read -r voice_name voice_start voice_in voice_out <<<"$(voice_clip)"
# The clip lasts as long as the recording ran, within a second and a half.
python3 -c "import sys; sys.exit(0 if abs(int(sys.argv[1]) / 25 - (float(sys.argv[2]) - float(sys.argv[3]))) <= 1.5 else 1)" \
  $((voice_out - voice_in)) "$stopped_at" "$started_at" ||
  fail "the voice-over recorded for $(python3 -c "print(round($stopped_at - $started_at, 1))") s holds $((voice_out - voice_in)) frames: $(traced audio)"
grab road-more-recorded
echo "road-more: 6. the voice-over \"$voice_name\" of $((voice_out - voice_in)) frames at frame $voice_start ($SECONDS s)"
road_step voice-over

# Volume levels: the clip volume button (in the timeline, 210 points right of
# the window's left and 160 above its bottom) held shows the volume levels
# of the clips (their envelope lines on the tracks) until it is let go.
button_x=$((X + 210 + 11)) button_y=$((Y + HEIGHT - 160 - 11))
# The DV clip selected first (the controls work on the selection): a
# click on the video track's row, 591 points below the window's top.
xdotool mousemove --sync $((X + 60)) $((Y + 591)) click 1
sleep 1
xdotool mousemove 0 0
grab road-more-levels-before
read -r line_before _ <<<"$(envelope_line road-more-levels-before)"
held=
for _ in 1 2 3; do
  xdotool mousemove --sync "$button_x" "$button_y" mousedown 1
  sleep 1.5
  grab road-more-levels-held
  read -r line_held _ <<<"$(envelope_line road-more-levels-held)"
  xdotool mouseup 1
  [ "$line_held" -gt 0 ] && { held=1; break; }
  sleep 1
done
[ "$line_before" = 0 ] || fail "volume levels showed before the volume button was held"
[ -n "$held" ] || fail "holding the volume button did not show the volume levels"
# A click on the window's empty strip beside the trash puts the pop-up away.
xdotool mousemove --sync $((X + 500)) $((Y + 557)) click 1
sleep 1.5
xdotool mousemove 0 0
grab road-more-levels-after
read -r line_after _ <<<"$(envelope_line road-more-levels-after)"
[ "$line_after" = 0 ] || fail "the volume levels stayed after the volume button was let go"
echo "road-more: the volume levels shown while the volume button was held ($SECONDS s)"
road_step volume-levels

# 7. Full screen: the full-screen button under the monitor; the window
# covers the screen and its picture moves; the space bar pauses it, the
# window still up (the timeline plays for 18 s, and the window is looked
# for before each key and after each look: were the movie to end by
# itself, the checks would be made against the project window); Escape
# leaves, and the project window comes back where it was, active.
geometry_before=$(xdotool getwindowgeometry "$main")
differs() {
  python3 - "$session/$1.rgb" "$session/$2.rgb" <<'PY'
import sys
a, b = (open(name, "rb").read() for name in sys.argv[1:3])
rows = range(300, 500, 4)
changed = sum(a[(y * 1280 + 200) * 3:(y * 1280 + 1080) * 3] != b[(y * 1280 + 200) * 3:(y * 1280 + 1080) * 3]
              for y in rows)
sys.exit(0 if changed > len(rows) // 4 else 1)
PY
}
full_up() { xdotool search --onlyvisible --name '^FullScreenMovie$' 2>/dev/null | grep -qx "$full"; }
# One full-screen play from the start: the Home button, the full-screen
# button; the picture moves, the space bar pauses it. Answers false when
# the movie ran out first (a loaded machine is slow to look), for another
# play; fails where full screen itself went wrong.
play_and_pause() {
  for _ in 1 2 3 4 5; do
    xdotool mousemove --sync $((X + 297)) $((Y + 514)) click 1
    await_traced head ' 0$' 50 && break
  done
  sleep 1
  full=
  for _ in 1 2 3; do
    xdotool mousemove --sync $((X + 374)) $((Y + 514)) click 1
    seek_name '^FullScreenMovie$' 100 && { full=$found; break; }
  done
  [ -n "$full" ] || { grab road-more-no-full-screen; fail "no full-screen window after three clicks"; }
  [ "$(xdotool getwindowgeometry "$full" | tr -s '\n ' ' ')" = "Window $full Position: 0,0 (screen: 0) Geometry: 1280x800 " ] ||
    fail "the full-screen window does not cover the screen: $(xdotool getwindowgeometry "$full")"
  local playing=
  for _ in $(seq 1 30); do
    grab road-more-full-a
    sleep 0.5
    grab road-more-full-playing
    full_up || return 1
    differs road-more-full-a road-more-full-playing && { playing=1; break; }
  done
  [ -n "$playing" ] || fail "the full-screen picture does not move"
  # A still picture counts only while the full-screen window shows it.
  for _ in 1 2 3; do
    full_up || return 1
    xdotool key --window "$full" space
    for _ in 1 2 3; do
      grab road-more-full-b
      sleep 2
      grab road-more-full-paused
      full_up || return 1
      differs road-more-full-b road-more-full-paused || return 0
    done
  done
  fail "the space bar did not pause full-screen playback"
}
paused=
for round in 1 2 3; do
  play_and_pause && { paused=1; break; }
  echo "road-more: full-screen play $round ran out before it was paused"
  await_gone '^FullScreenMovie$'
  sleep 1
done
[ -n "$paused" ] || fail "full-screen playback ran out three times before the space bar paused it"
# The pause holds: the window stays past the player's once-a-second watch.
sleep 2
grab road-more-full-held
full_up || fail "a pause ended full-screen playback"
differs road-more-full-paused road-more-full-held && fail "the paused full-screen picture moved on"
for press in 1 2 3; do
  [ "$press" != 1 ] || full_up || fail "the full-screen window was gone before Escape was pressed"
  xdotool key --window "$full" Escape
  for _ in $(seq 1 50); do
    [ -z "$(xdotool search --onlyvisible --name '^FullScreenMovie$' 2>/dev/null)" ] && break 2
    sleep 0.1
  done
done
await_gone '^FullScreenMovie$'
sleep 1
grab road-more-full-left
[ "$(xdotool getwindowgeometry "$main")" = "$geometry_before" ] ||
  fail "the project window came back as $(xdotool getwindowgeometry "$main"), not $geometry_before"
xdotool search --onlyvisible --name '^Trip — DV PAL' | grep -qx "$main" || fail "the project window is not shown after full screen"
head_after=$(traced head | awk '{ print $3 }')
# Paused short of the timeline's end, the play head stays where the pause left it.
[ "${head_after:-0}" -gt 0 ] && [ "$head_after" -lt $((holiday_frames + 50)) ] ||
  fail "full-screen play did not leave the play head where it paused: $(traced head)"
echo "road-more: 7. full screen played to frame $head_after and left with Escape ($SECONDS s)"
road_step full-screen

# 8. Saved: the project file holds what the trace shows, the still's clip
# playing its rendered file with the move framed, the voice-over on the
# voice track.
saved() {
  plistutil -i "$project" -f xml 2>/dev/null | python3 -c '
import plistlib, sys
p = plistlib.loads(sys.stdin.buffer.read())
for c in p.get("videoClips", []):
    if c.get("track", 1) != 0:
        print("video", c.get("name"), c.get("in"), c.get("out"), c.get("file"),
              round(c.get("stillStartZoom", 0), 2), round(c.get("stillEndZoom", 0), 2), sep="|")
for c in p.get("audioClips", []):
    print("audio", c.get("track"), c.get("name"), c.get("startFrame"), c.get("in"), c.get("out"), c.get("file"), sep="|")'
}
await_saved saved "^audio|2|" || fail "the saved project holds no voice-over: $(saved)"
await_saved saved "^video|$still_name|" || fail "the saved project holds no still: $(saved)"
saved | grep -qxF "video|$still_name|$still_in|$still_out|$still_media|1.2|1.6" ||
  fail "the saved still is not the rendered move: $(saved | grep "^video|$still_name|")"
saved | grep -q "^audio|2|$voice_name|$voice_start|$voice_in|$voice_out|" ||
  fail "the saved voice-over differs from the trace ($voice_name $voice_start $voice_in-$voice_out): $(saved)"
voice_file=$(saved | awk -F'|' '$1 == "audio" && $2 == 2 { print $7; exit }')
[ -s "$package/Media/$voice_file" ] || fail "the voice-over's recording \"$voice_file\" is not in the Media folder"
[ "$(saved | grep -c '^video|')" = 2 ] || fail "the saved timeline holds $(saved | grep -c '^video|') clips"
# The timeline lasts to the end of its video or of the voice-over, whichever
# is later.
video_frames=$((holiday_frames + still_out - still_in))
timeline_frames=$video_frames
[ $((voice_start + voice_out - voice_in)) -gt "$timeline_frames" ] && timeline_frames=$((voice_start + voice_out - voice_in))
echo "road-more: 8. saved: $(saved | tr '\n' ' ')"
road_step save-check

# The share sheet's destination buttons along its top, left to right:
# Bluetooth, Camera, Web Page, Disc, E-mail, Movie File, each 82 points
# wide and 4 apart from 12 points in, their middles 32 points down. A
# button's tab shows its own Share button, the default button (Return).
tab_x() { echo $((SX + 12 + 41 + $1 * 86)); }
share_on_tab() { # button number, a command that answers whether the share began, tenths of a second to wait
  local n=$1 began=$2 attempt
  for attempt in 1 2 3 4 5; do
    open_sheet
    xdotool mousemove --sync "$(tab_x "$n")" $((SY + 32)) click 1
    sleep 1.5
    grab "road-more-tab-$n"
    xdotool key Return
    for _ in $(seq 1 "${3:-100}"); do
      $began && return 0
      other_window && { grab "road-more-alert-$n"; fail "an alert \"$other\" came instead of the share"; }
      sleep 0.1
    done
    sheet_shown && xdotool key Escape
    await_sheet gone 300
  done
  fail "the share of tab $n never began"
}
frame_png() { # movie, seconds, size, file
  ffmpeg -v error -y -ss "$2" -i "$1" -vf "scale=$3,format=yuv420p" -frames:v 1 "$4" || fail "ffmpeg: a frame of $1 at $2 s"
}
# The PSNR (dB, of the grey levels) between two pictures of one size.
psnr_of() {
  python3 - "$1" "$2" <<'PY'
import math, subprocess, sys
def grey(name):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", name, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout
a, b = grey(sys.argv[1]), grey(sys.argv[2])
if not a or len(a) != len(b):
    sys.exit("the pictures differ in size: %d and %d" % (len(a), len(b)))
mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
print("inf" if mse == 0 else "%.2f" % (10 * math.log10(255 * 255 / mse)))
PY
}
band_level() { # movie, from, seconds, frequency
  ffmpeg -v info -ss "$2" -t "$3" -i "$1" -vn \
    -af "bandpass=f=$4:width_type=q:w=8,bandpass=f=$4:width_type=q:w=8,volumedetect" -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB/\1/p'
}

# Answers whether the movie $1 lasting $2 s is as long as $3 timeline
# frames within one frame: the timeline's (1/25 s) or, where the movie
# plays fewer frames a second, one of its own.
within_a_frame() {
  python3 - "$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$1")" "$2" "$3" <<'PY'
import sys
from fractions import Fraction
rate = Fraction(sys.argv[1]) if sys.argv[1] not in ("", "0/0") else Fraction(25)
frame = max(Fraction(1, 25), 1 / rate)
sys.exit(0 if abs(float(sys.argv[2]) - int(sys.argv[3]) / 25) <= float(frame) + 1e-6 else 1)
PY
}

# 9. By e-mail: Share > Share Movie…, the E-mail button, Return; the mail
# program is started with the project's name and the movie attached. The
# movie lasts as long as the timeline; where the still plays its frames
# move as the rendered clip's do; its sound holds the voice's tone (440 Hz)
# where it was recorded, far above a band where nothing plays (700 Hz).
movie="$package/Shared Movies/Email/Trip.mov"
# The clips pane again (its button in the pane row): the sheet hangs over it.
xdotool mousemove --sync $((X + 699)) $((Y + 508)) click 1
sleep 1
mail_began() { [ -d "$package/Shared Movies/Email" ]; }
share_on_tab 4 mail_began
await_sheet gone 1800
call=
for _ in $(seq 1 600); do
  call=$(grep -l -- 'mailto:' "$session"/calls/call.[0-9]* 2>/dev/null | head -n 1)
  [ -n "$call" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the mail program"
  sleep 0.1
done
[ -n "$call" ] || fail "the mail program was not started"
grab road-more-mailed
python3 - "$call" "$movie" <<'PY' || fail "the message is not the project's with the movie attached: $(cat "$call")"
import sys, urllib.parse
query = urllib.parse.parse_qs(urllib.parse.urlsplit(open(sys.argv[1]).read().strip()).query)
attached = [urllib.parse.unquote(a).removeprefix("file://") for a in query.get("attach", [])]
sys.exit(0 if query.get("subject") == ["Trip"] and attached == [sys.argv[2]] else 1)
PY
mail_probe=$(ffprobe -v error -show_entries format=duration:stream=codec_type,width,height -of default=nw=1 "$movie")
echo "road-more: the e-mail movie: $(echo "$mail_probe" | tr '\n' ' ')"
echo "$mail_probe" | grep -q '^codec_type=video$' && echo "$mail_probe" | grep -q '^codec_type=audio$' ||
  fail "the e-mail movie lacks a stream: $mail_probe"
duration=$(echo "$mail_probe" | sed -n 's/^duration=//p')
within_a_frame "$movie" "$duration" "$timeline_frames" ||
  fail "the e-mail movie lasts $duration s, the timeline $timeline_frames frames"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$movie")
size=${size/x/:}
# Frames 8 and 42 of the still in the e-mail movie: each is the rendered
# clip's frame of that place (scaled to the movie's size) more than it is
# the other, which the move made different.
for n in 8 42; do
  frame_png "$movie" "$(python3 -c "print(($holiday_frames + $n + 0.5) / 25)")" "$size" "$session/mail-$n.png"
  frame_png "$rendered" "$(python3 -c "print(($n + 0.5) / 25)")" "$size" "$session/still-$n.png"
  cp "$session/mail-$n.png" "$shots/road-more-mail-still-$n.png"
done
moved=$(psnr_of "$session/mail-8.png" "$session/mail-42.png")
for n in 8 42; do
  psnr=$(psnr_of "$session/mail-$n.png" "$session/still-$n.png")
  echo "road-more: the e-mail movie's still frame $n against the rendered clip's: PSNR $psnr dB (its frames 8 and 42: $moved dB)"
  python3 -c "import sys; v, m = sys.argv[1], float(sys.argv[2]); sys.exit(0 if v == 'inf' or (float(v) >= 16 and float(v) >= m + 3) else 1)" \
    "${psnr:-0}" "${moved:-99}" ||
    fail "the e-mail movie's frame $n of the still is not the rendered move's (PSNR ${psnr:-none} dB, ${moved:-none} dB between its frames 8 and 42)"
done
voice_from=$(python3 -c "print(($voice_start + 12) / 25)")
loud=$(band_level "$movie" "$voice_from" 1 440)
quiet=$(band_level "$movie" "$voice_from" 1 700)
echo "road-more: the voice's tone at ${loud:-none} dB where it was recorded, an empty band at ${quiet:-none} dB"
python3 -c "import sys; sys.exit(0 if float('${loud:-nan}') - float('${quiet:-nan}') >= 15 else 1)" ||
  fail "the e-mail movie does not hold the voice-over's tone (${loud:-none} dB, then ${quiet:-none} dB)"
echo "road-more: 9. shared by e-mail ($SECONDS s)"
road_step share-e-mail
road_keep "$movie" Trip-e-mail.mov

# 9. To a web page: the Web Page button, Return; the movie is copied to the
# member's WebDAV folder as exported and the page is published and opened.
exported="$package/Shared Movies/Pagora/Trip.mov"
web_began() { [ -d "$package/Shared Movies/Pagora" ]; }
share_on_tab 2 web_began
for _ in $(seq 1 6000); do
  [ -s "$session/browser.status" ] && break
  other_window && { grab road-more-web-alert; fail "an alert \"$other\" came while publishing"; }
  kill -0 "$pid" 2>/dev/null || fail "the program ended while publishing"
  sleep 0.1
done
[ -s "$session/browser.status" ] || fail "the publishing address was never opened"
await_sheet gone 600
grab road-more-published
remote="$session/remote.mov"
dav -f -o "$remote" "$base/dav/$member/Movies/Trip.mov" || fail "the movie is not on the server"
cmp -s "$remote" "$exported" || fail "the movie on the server differs from the exported one"
[ "$(head -n 1 "$session/opened")" = "$base/publish/page.py?file=Trip.mov&member=$member" ] ||
  fail "the browser was given $(head -n 1 "$session/opened")"
[ "$(cat "$session/browser.status")" = 200 ] || fail "the publishing page answered $(cat "$session/browser.status")"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$remote")
within_a_frame "$remote" "$duration" "$timeline_frames" ||
  fail "the uploaded movie lasts $duration s, the timeline $timeline_frames frames"
echo "road-more: 9. published on a web page, $duration s ($SECONDS s)"
road_step share-web-page
road_keep "$exported" Trip-web-page.mov

# 9. To the camcorder: the Camera button, Return; the simulated camcorder's
# tape takes black leader, the timeline's video frames, then black (the
# rest of the voice-over, and a little more).
tape_frames() { echo $(($(stat -c %s "$fx/tape.dv") / 144000)); }
tape_began() { [ "$(tape_frames)" -gt 1 ]; }
share_on_tab 1 tape_began 1800
for _ in $(seq 1 1200); do
  [ "$(tape_frames)" -gt 10 ] && break
  other_window && { grab road-more-tape-alert; fail "an alert \"$other\" came instead of the recording"; }
  kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the recording"
  sleep 0.1
done
[ "$(tape_frames)" -gt 10 ] || fail "nothing was recorded on the tape"
grab road-more-taping
last=-1 still=0
for _ in $(seq 1 1800); do
  now=$(tape_frames)
  if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0 last=$now; fi
  [ "$still" -ge 30 ] && break
  sleep 0.1
done
[ "$still" -ge 30 ] || fail "the tape never stopped growing"
await_sheet gone 600
other_window && { grab road-more-tape-alert; fail "an alert \"$other\" came after the recording"; }
grab road-more-taped
python3 - "$fx/tape.dv" "$video_frames" <<'PY' || fail "the tape is not leader, the timeline's frames, then trailer"
import sys
data = open(sys.argv[1], "rb").read()
size = 144000
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
def body(frame):
    kept = []
    for b in range(size // 80):
        n = b % 150
        if 1 <= n <= 5:
            continue
        start = 8 if n >= 6 and (n - 6) % 16 == 0 else 0
        kept.append(frame[b * 80 + start:b * 80 + 80])
    return b"".join(kept)
black = body(frames[0])
runs = []
for kind in ("black" if body(f) == black else "picture" for f in frames):
    if runs and runs[-1][0] == kind:
        runs[-1][1] += 1
    else:
        runs.append([kind, 1])
print("road-more: runs on the tape:", runs)
sys.exit(0 if len(runs) == 3 and runs[0][0] == "black" and runs[1] == ["picture", int(sys.argv[2])] and runs[2][0] == "black" else 1)
PY
echo "road-more: 9. recorded on the camcorder's tape ($SECONDS s)"
road_step share-camcorder
road_keep "$fx/tape.dv" Trip-tape.dv
peak_memory
# 8. Saved, quit and opened again from the command line: the still's clip
# with its pan and zoom and the voice-over come back as they were, in the
# trace and in the file.
reopen_unchanged open_trip '^Trip — DV PAL$' saved
saved | grep -qxF "video|$still_name|$still_in|$still_out|$still_media|1.2|1.6" ||
  fail "the reopened still lost its move: $(saved | grep "^video|$still_name|")"
saved | grep -q "^audio|2|$voice_name|$voice_start|$voice_in|$voice_out|" ||
  fail "the reopened project lost its voice-over: $(saved)"
road_step save-quit-reopen
# Quit: the program ends with status 0, its leak check clean.
quit_program
echo "road-more: passed"
