#!/usr/bin/env bash
# A web camera in camera mode, on the display it is given (1280 x 800): a
# simulated web camera films a movie that ffmpeg makes (352 x 288 at 15
# frames a second, with no sound), the microphone is the monitor of a sound
# server of the test's own playing a tone. The Edit/Camera switch shows
# camera mode; the camera menu (its button left of Import) lists the web
# camera, which is chosen with the keys; the preview fills the picture;
# Import records about 3 s and Import again stops. Taking the film away
# and back makes the camera leave the menu and come back. The empty DV project has
# become a web-camera project, the recording is a 640 x 480 Photo JPEG movie
# of one picture per frame time at 29.97 with a sound track, read by ffprobe,
# and the saved project lists it on the shelf. Screenshots go to the folder
# given.
# Given a fixture project, the project is a DV PAL one with a DV clip: the
# recording is converted to DV while the window "Converting the Recording"
# shows, the movie recorded is gone, and the saved project lists the
# converted clip on the shelf.
#   web-camera.sh <torvel> <screenshot folder> [fixture project file]
set -u
program=$1
shots=$2
fixture=${3:-}
mkdir -p "$shots"
test_name=web-camera${fixture:+ (converted)}
shot=web-camera${fixture:+-converted}
. "$(dirname "$0")/session.sh"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=120" -ac 2 "$session/tone.wav" ||
  fail "ffmpeg: the tone"
play_tone_on_own_sound_server room "$session/tone.wav"

# What the camera films: a test picture of an odd shape for a camera.
fx=$session/fixtures
mkdir -p "$fx"
ffmpeg -v error -f lavfi -i "testsrc=size=352x288:rate=15:duration=20" -c:v mpeg4 -q:v 3 "$fx/film.mp4" ||
  fail "ffmpeg: the film"

write_prefs DefaultVideoFormat DV-PAL TapelinkBusBackend simulated SimulatedWebCameraMovie "$fx/film.mp4"
package="$session/Web.TorvelProject"
if [ -n "$fixture" ]; then
  mkdir -p "$package/Media"
  ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
    -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
    fail "ffmpeg could not make the clip's movie"
  movie_clip_project "$fixture" "$package/Web.TorvelProj" 0
else
  empty_project "$package" DV-PAL
fi

cd "$session" || fail "no session folder"
export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1
start_camera_window '^Web — DV PAL$'

pixel_at() {
  ffmpeg -v error -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 -vf "crop=1:1:$((X + $1)):$((Y + HEIGHT - $2))" \
    -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' '
}

switch_x=57 switch_y=204
middle=$((10 + video_width / 2))
import_y=244
menu_x=63
picture_y=$((186 + 80 + (HEIGHT - 249 + 57 - 88) / 2))

# The camera notifier finds the web camera at launch; the menu lists it.
log_has 'camera: menu.*\[Simulated Camera\]' 300 || fail "the camera menu never listed the web camera"
# Camera mode, with no deck on the bus: the web camera found starts.
until_logged "camera: web camera on" click_at $switch_x $switch_y
grab "$shot-first-camera"
# The camera menu: its one item chosen with the keys starts that camera
# again, by name.
choose_camera() {
  click_at $menu_x $import_y
  sleep 1
  grab "$shot-menu"
  xdotool key Down Return
}
until_logged "camera: chose web camera \"Simulated Web Camera\" input 0" choose_camera
log_has 'camera: web camera on "Simulated Web Camera"' 300 || { grab "$shot-not-on"; fail "the web camera did not start"; }
# The preview: the blue status screen gives way to the camera's picture.
for _ in $(seq 1 300); do
  set -- $(pixel_at $middle $picture_y)
  [ "$#" = 3 ] && ! { [ "$1" -lt 30 ] && [ "$2" -lt 30 ] && [ "$3" -gt 180 ]; } && break
  sleep 0.1
done
[ "$#" = 3 ] && ! { [ "$1" -lt 30 ] && [ "$2" -lt 30 ] && [ "$3" -gt 180 ]; } ||
  { grab "$shot-no-preview"; fail "the camera's picture never showed ($*)"; }
grab "$shot-preview"

# Import records; about 3 s later Import stops.
until_logged "camera: capture started" click_at $middle $import_y
started=$(date +%s.%N)
log_has 'camera: web camera recording into' 100 || fail "no recording file"
recording=$(sed -n 's/^camera: web camera recording into //p' "$session/log" | tail -n 1)
sleep 3
grab "$shot-recording"
# Converting may be over in a moment: the screen is filmed meanwhile, two
# pictures a second for 8 s ("$shot-converting-NN").
if [ -n "$fixture" ]; then
  ffmpeg -v error -y -f x11grab -framerate 2 -video_size 1280x800 -i "$DISPLAY" -t 8 \
    "$shots/$shot-converting-%02d.png" &
  filming=$!
fi
# A machine too loaded to take every picture of the camera says so in an
# alert once the recording's clip is in place: it is answered.
until_logged "camera: web camera recorded " click_at $middle $import_y
stopped=$(date +%s.%N)
if [ -n "$fixture" ]; then
  # The conversion's window, "Converting the Recording", opens at once and
  # closes when the converted clip is in place.
  log_has 'panel: Converting the Recording | shown' 300 || { grab "$shot-no-conversion-window"; fail "the conversion window did not open"; }
  log_has 'panel: Converting the Recording | closed' 1200 || { grab "$shot-conversion-window-stays"; fail "the conversion window did not close"; }
  wait "$filming"
fi
log_has 'camera: web camera recording ended' 100 || fail "the recording did not end"
for _ in $(seq 1 300); do
  grep -q "camera: capture stopped" "$session/log" && break
  answer_pictures_lost
  sleep 0.2
done
grep -q "camera: capture stopped" "$session/log" || { grab "$shot-not-stopped"; fail "the recording did not stop"; }
low=$(python3 -c "print(int(2.9 * 30000 / 1001))")
high=$(python3 -c "print(int(($stopped - $started) * 30000 / 1001) + 3)")
if [ -z "$fixture" ]; then
  grep -q 'camera: web camera converting' "$session/log" && fail "a recording into an empty project was converted"
  grep -q 'panel: Converting the Recording' "$session/log" && fail "a recording into an empty project showed the conversion window"
  [ -s "$recording" ] || fail "no recording at $recording"
  # A Photo JPEG movie of the web-camera format, one picture per frame
  # time of the recording's length (which lies between the two clicks).
  probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$recording")
  IFS=, read -r codec width height frames <<<"$probe"
  [ "$codec,$width,$height" = "mjpeg,640,480" ] || fail "ffprobe reads the recording as \"$probe\""
  [ "$frames" -ge "$low" ] && [ "$frames" -le "$high" ] ||
    fail "the recording holds $frames frames, not $low to $high"
  sound=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 "$recording")
  [ "$sound" = "pcm_s16be,48000" ] || fail "the recording's sound is \"$sound\""
  name=$(basename "$recording")
  standard=OCULET
else
  # Converted to DV PAL: the recorded movie is gone (from the Media folder
  # and from beside it), a DV clip of the same length took its place.
  grep -q 'camera: web camera converting' "$session/log" || fail "the recording was not converted"
  grep -q 'conversion failed' "$session/log" && fail "the conversion failed"
  [ -e "$recording" ] && fail "the recorded movie stayed in the Media folder"
  [ -e "$package/$(basename "$recording")" ] && fail "the recorded movie stayed beside the Media folder"
  converted=$(ls -t "$package/Media/" | grep -v '^Clip1.dv$' | head -n 1)
  [ -n "$converted" ] || { ls -l "$package/Media" >&2; fail "no converted clip in the Media folder"; }
  probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$package/Media/$converted")
  IFS=, read -r codec width height frames <<<"$probe"
  [ "$codec,$width,$height" = "dvvideo,720,576" ] || fail "ffprobe reads $converted as \"$probe\""
  low=$(python3 -c "print(int(2.9 * 25) - 2)")
  high=$(python3 -c "print(int(($stopped - $started) * 25) + 3)")
  [ "$frames" -ge "$low" ] && [ "$frames" -le "$high" ] ||
    fail "the converted clip holds $frames frames, not $low to $high"
  name=$converted
  standard=DV-PAL
  recording=$package/Media/$converted
fi

# The camera goes (its film is taken away) and comes back: the menu follows.
menus_before=$(count_of 'camera: menu')
mv "$fx/film.mp4" "$fx/film.away"
log_has 'camera: device event IIDCDeviceRemoved' 300 || fail "the camera's removal was not noticed"
for _ in $(seq 1 300); do
  [ "$(count_of 'camera: menu')" -gt "$menus_before" ] && break
  sleep 0.1
done
tail -n 1 <(grep 'camera: menu' "$session/log") | grep -q 'Simulated Camera' && fail "the menu still lists the camera"
grab "$shot-gone"
menus_before=$(count_of 'camera: menu')
mv "$fx/film.away" "$fx/film.mp4"
for _ in $(seq 1 300); do
  [ "$(count_of 'camera: menu')" -gt "$menus_before" ] && break
  sleep 0.1
done
tail -n 1 <(grep 'camera: menu' "$session/log") | grep -q '\[Simulated Camera\]' || fail "the menu did not list the camera again"

# Back to edit mode; the saved project is a web-camera project with the
# recording on the shelf.
until_logged "camera: left" click_at $switch_x $switch_y
for attempt in $(seq 1 100); do
  [ $((attempt % 15)) = 1 ] && xdotool key --window "$main" ctrl+s
  shelf=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
clips = [c for c in p.get("videoClips", []) if c.get("track") == 0 and c.get("file", "").endswith(sys.argv[2])]
print(p.get("videoStandard"), len(clips), clips[0].get("outPoint", clips[0].get("out", "?")) if clips else "-")' \
    "$package/Web.TorvelProj" "$name" 2>/dev/null)
  case $shelf in "$standard 1 "*) break ;; esac
  sleep 0.2
done
case $shelf in "$standard 1 "*) ;; *) grab "$shot-not-saved"; fail "the saved project reads \"$shelf\"" ;; esac
grab "$shot-edit"
xdotool key --window "$main" ctrl+q
await_end
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "web camera${fixture:+ (converted)}: passed ($frames frames in $(basename "$recording"))"
