#!/usr/bin/env bash
# A transition and a title rendered in a project that is not DV, on the
# display it is given (cmake/run-on-xvfb.sh: 1280 x 800): an HDV 1080i
# project with two 4-second colour clips (red, then blue), opened from the
# command line. Both clips clicked in the clip viewer, the transitions pane,
# Prism Dissolve, Apply: the placeholder renders into a movie in the Media
# folder, which ffprobe reads as 1440 x 1080 pictures of the transition's
# length with two sound tracks as long as the pictures; ffmpeg, decoding
# the intermediate codec's JPEG pictures, finds the first picture red and
# the last blue. Then the titles pane, Stripe Subtitle and Apply on the
# first clip: a title movie with light text on its middle picture and a
# sound track. Screenshots go to the folder given.
#   render-movie.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=render-movie
. "$(dirname "$0")/session.sh"

write_prefs DefaultVideoFormat HDV1080I25 DefaultDirectory "$session"
package="$session/Two.TorvelProject"
media="$package/Media"
mkdir -p "$media"
colour_clip() { # $1: number, $2: colour
  echo "{\"version\": \"4\", \"name\": \"Clip $1\", \"uniqueID\": $((100 + $1)), \"class\": \"video\", \"in\": 0,
    \"out\": 100, \"type\": 5, \"isFullColorClip\": true, \"solidColorClipColor\": $2, \"track\": 1}"
}
write_project_file "$package/Two.TorvelProj" HDV1080I25 "[$(colour_clip 1 '[65535, 0, 0]'), $(colour_clip 2 '[0, 0, 65535]')]"

start "$package"
await_name '^Two'
main=$found
xdotool windowactivate --sync "$main" 2>/dev/null
sleep 1

# Waits until the newest file of the Media folder whose name starts with
# $1 stops growing (five seconds unchanged, ten minutes at most); $file.
await_movie_render() {
  local last=-1 steady=0 size
  file=
  for _ in $(seq 1 6000); do
    file=$(ls -t "$media" | grep "^$1" | head -n 1)
    size=$(stat -c %s "$media/$file" 2>/dev/null || echo 0)
    if [ -n "$file" ] && [ "$size" -gt 0 ] && [ "$size" = "$last" ]; then
      steady=$((steady + 1))
      [ "$steady" -ge 50 ] && break
    else
      steady=0
    fi
    last=$size
    kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering $1"
    sleep 0.1
  done
  [ "$steady" -ge 50 ] || fail "$1 was not rendered (${file:-no file})"
  file="$media/$file"
}
# What ffprobe reads of a movie: "codec width height pictures" of its video
# (the intermediate codec's samples counted as packets: ffprobe has no
# decoder of that name), then the sound streams' durations, one a line.
probe_video() {
  ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=codec_tag_string,width,height,nb_read_packets -of csv=p=0 "$1"
}
sound_durations() {
  ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 "$1"
}
# Both clips, the transitions pane, Prism Dissolve (the third row), Apply;
# the whole sequence again should a click be lost on a loaded machine.
started=
for attempt in 1 2 3; do
  xdotool mousemove --sync 185 680 click 1
  xdotool keydown shift mousemove --sync 270 680 click 1 keyup shift
  xdotool mousemove --sync 1017 535 click 1
  sleep 1
  xdotool mousemove --sync 880 117 click 1
  sleep 1
  [ "$attempt" = 1 ] && grab render-movie-transition-chosen
  xdotool mousemove --sync 1084 489 click 1
  for _ in $(seq 1 600); do
    ls "$media" | grep -q '^Prism Dissolve' && { started=1; break 2; }
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the render began"
    sleep 0.1
  done
done
[ -n "$started" ] || fail "Apply made no transition (nothing in $(ls "$media" | tr '\n' ' '))"
await_movie_render 'Prism Dissolve'
grab render-movie-transition-rendered
grep -a "alert" "$session/log" | tail -n 3

IFS=, read -r codec width height frames <<<"$(probe_video "$file")"
echo "render-movie: transition $codec ${width}x$height, ${frames:-no} frames; sound $(sound_durations "$file" | tr '\n' ' ')"
[ "${width:-0}" = 1440 ] && [ "${height:-0}" = 1080 ] && [ "${frames:-0}" -gt 10 ] ||
  fail "the transition's movie is not read as 1440 x 1080 pictures"
[ "$(sound_durations "$file" | wc -l)" = 2 ] || fail "the transition's movie has not two sound tracks"
for duration in $(sound_durations "$file"); do
  python3 -c "import sys; sys.exit(0 if abs($duration - $frames / 25.0) < 0.05 else 1)" ||
    fail "a sound track lasts $duration s beside $frames pictures"
done
# The mean colour of picture $2 of movie $1: "red green blue".
mean_colour() {
  ffmpeg -v error -c:v mjpeg -i "$1" -vf "select=eq(n\\,$2),scale=1:1:flags=area" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ' | sed 's/^ //'
}
first=$(mean_colour "$file" 0)
last=$(mean_colour "$file" $((frames - 1)))
echo "render-movie: first picture ${first:-none}, last ${last:-none}"
read -r r g b <<<"$first"
[ "${r:-0}" -gt 150 ] && [ "${b:-255}" -lt 100 ] || fail "the transition's first picture is not the red clip's"
read -r r g b <<<"$last"
[ "${b:-0}" -gt 150 ] && [ "${r:-255}" -lt 100 ] || fail "the transition's last picture is not the blue clip's"

# The titles pane, Stripe Subtitle (as in titles-apply.sh), the first clip,
# Apply.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --sync $((X + 839)) $((Y + HEIGHT - 213)) click 1
sleep 2
xdotool mousemove --sync $((X + 765)) $((Y + 74)) click 1
sleep 1
grab render-movie-titles-pane
started=
for _ in $(seq 1 6); do
  xdotool mousemove --sync 185 680 click 1
  sleep 1
  xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
  for _ in $(seq 1 200); do
    ls "$media" | grep -q '^Stripe Subtitle' && { started=1; break 2; }
    kill -0 "$pid" 2>/dev/null || fail "the program ended after Apply"
    sleep 0.1
  done
done
[ -n "$started" ] || { grab render-movie-no-title; fail "Apply started no title render"; }
await_movie_render 'Stripe Subtitle'
grab render-movie-title-rendered
IFS=, read -r codec width height frames <<<"$(probe_video "$file")"
echo "render-movie: title $codec ${width}x$height, ${frames:-no} frames; sound $(sound_durations "$file" | tr '\n' ' ')"
[ "${frames:-0}" -gt 10 ] || fail "the title's movie is not read as video of its frames"
[ "$(sound_durations "$file" | wc -l)" -ge 1 ] || fail "the title's movie has no sound"
ffmpeg -v error -y -c:v mjpeg -i "$file" -vf "select=eq(n\\,$((frames / 2)))" -frames:v 1 "$shots/render-movie-title-frame.png" ||
  fail "the title's frame could not be read"
light=$(ffmpeg -v error -i "$shots/render-movie-title-frame.png" -f rawvideo -pix_fmt gray - | python3 -c '
import sys
data = sys.stdin.buffer.read()
print(sum(1 for v in data if v > 200) * 100.0 / max(len(data), 1))')
echo "render-movie: title light pixels $light %"
python3 -c "import sys; sys.exit(0 if float('${light:-0}') > 0.2 else 1)" ||
  fail "the title's frame shows no text (light pixels ${light:-none} %)"
xdotool key --window "$main" ctrl+q
echo "render-movie: passed"
