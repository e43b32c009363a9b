#!/usr/bin/env bash
# Imports a still into an empty project of the format given (MPEG or
# HDV1080I25) through File > Import on the display it is given (1280 x 800),
# with the preferences' move from the whole picture (zoom 1) to half again
# as close (zoom 1.5) about the middle: the move is rendered in the
# background into a movie of its own in the Media folder, of the clip's
# 2 seconds in the project's frame size, which takes the still's place on
# the timeline. Its first and last frames are ffmpeg's scale and crop of
# the still at those framings (PSNR floor); the saved project's clip plays
# it. Screenshots go to the folder given.
#   panzoom-formats.sh <torvel> <screenshot folder> <format>
set -u
program=$1
shots=$2
format=$3
mkdir -p "$shots"
test_name=panzoom-$format
. "$(dirname "$0")/session.sh"

# ffmpeg reads the HDV projects' intermediate codec as the JPEG pictures it
# holds.
case $format in
  MPEG) width=640 height=480 frames=60 decoder=() ;;
  HDV1080I25) width=1440 height=1080 frames=50 decoder=(-c:v mjpeg) ;;
  *) fail "no such format: $format" ;;
esac
mkdir -p "$session/fixtures"
write_prefs DefaultVideoFormat "$format" DefaultDirectory "$session" ImportToTimeline true DefaultPanZoomDuration 2.0 \
  EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.5 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
export TORVEL_TRACE_ALERTS=1
fx=$session/fixtures
# A still of the frame's shape with fine detail all over, so a wrong
# framing shows (the HDV frame's pixels are 4:3 wide: 1920 x 1080 shown).
case $format in
  MPEG) still_size=640x480 ;;
  HDV1080I25) still_size=1920x1080 ;;
esac
ffmpeg -v error -f lavfi -i testsrc2=size=$still_size -frames:v 1 "$fx/still.png" || fail "ffmpeg: still.png"

cd "$fx" || fail "no fixtures folder"
package="$session/Pz.TorvelProject"
project="$package/Pz.TorvelProj"
empty_project "$package" "$format"
start "$package"
await_name '^Pz — ' 600
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$main")"
grab "$test_name-empty"

xdotool key --window "$main" ctrl+shift+i
await_name '^Import$' 600
chooser=$found
for _ in $(seq 1 20); do
  xdotool search --onlyvisible --name '^Import$' >/dev/null 2>&1 || break
  xdotool key --window "$chooser" ctrl+a
  xdotool type --window "$chooser" --delay 30 still.png
  xdotool key --window "$chooser" Return
  sleep 1
done

# The rendered movie: a "Video N" file of the Media folder holding the
# clip's frames, counted by ffprobe (ten minutes at most).
rendered=
for n in $(seq 1 600); do
  for f in "$package"/Media/Video\ [0-9]*; do
    [ -f "$f" ] || continue
    count=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$f" 2>/dev/null)
    [ "$count" = "$frames" ] && rendered=$f
  done
  [ -n "$rendered" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering"
  if grep -aq '^alert: .* | shown$' "$session/log"; then
    grab "$test_name-alert"
    fail "an alert came: $(grep -a '^alert: .* | shown$' "$session/log" | tail -n 1)"
  fi
  [ $((n % 30)) = 0 ] && grab "$test_name-waiting"
  sleep 1
done
[ -n "$rendered" ] || { grab "$test_name-no-render"; ls -l "$package/Media" >&2; fail "no rendered movie of $frames frames"; }
grab "$test_name-rendered"
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1 "$rendered")
echo "rendered: $rendered:" $probe
for want in width=$width height=$height; do
  echo "$probe" | grep -q "^$want\$" || fail "the rendered movie is not $want: $probe"
done

# First and last frames against the still scaled into the frame, zoomed by
# z about the middle and cut to the frame.
for pair in "0 1.0" "$((frames - 1)) 1.5"; do
  read -r n z <<<"$pair"
  sw=$(python3 -c "print(round($width * $z / 2) * 2)") sh=$(python3 -c "print(round($height * $z / 2) * 2)")
  ffmpeg -v error -y -i "$fx/still.png" \
    -vf "scale=$sw:$sh:flags=bilinear,crop=$width:$height:(iw-$width)/2:(ih-$height)/2" -frames:v 1 \
    "$session/expect-$n.png" || fail "ffmpeg: expected frame $n"
  ffmpeg -v error -y "${decoder[@]}" -i "$rendered" -vf "select=eq(n\,$n)" -frames:v 1 "$session/frame-$n.png" || fail "ffmpeg: frame $n"
  cp "$session/expect-$n.png" "$shots/$test_name-expected-$n.png"
  cp "$session/frame-$n.png" "$shots/$test_name-rendered-$n.png"
  psnr=$(ffmpeg -v info -i "$session/frame-$n.png" -i "$session/expect-$n.png" \
    -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" -f null - 2>&1 |
    grep -o 'average:[0-9.inf]*' | cut -d: -f2)
  echo "frame $n (zoom $z): PSNR $psnr dB"
  python3 -c "import sys; v=sys.argv[1]; sys.exit(0 if v=='inf' or float(v) >= 22 else 1)" "${psnr:-0}" ||
    fail "frame $n is not the still at zoom $z (PSNR ${psnr:-none} dB)"
done
# Saved (again while the title still marks changes), the project's clip
# plays the rendered movie.
save_until_named '^Pz — [^*]*$'
file=$(plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
print(clips[0].get("file", "") if len(clips) == 1 else "")')
[ "$file" = "$(basename "$rendered")" ] || fail "the saved clip plays \"$file\", not the rendered movie"
quit_program
echo "panzoom-formats $format: passed"
