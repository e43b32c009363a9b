#!/usr/bin/env bash
# A photo applied from the photos pane before its thumbnail could be made
# (the thumbnail folder cannot be written): the photo is still copied into
# the project and rendered with its move, with no failure alert; the saved
# clip plays the copied picture.
#   photos-no-thumbnail.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-no-thumbnail
. "$(dirname "$0")/session.sh"
library="$session/Library"
mkdir -p "$library"
ffmpeg -v error -f lavfi -i testsrc2=size=768x576 -frames:v 1 -q:v 2 "$library/Card.jpg" || fail "ffmpeg could not make the photo"
write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ImportToTimeline true \
  PhotoLibraryFolder "$library" DefaultPanZoomDuration 2.0 EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.01 \
  PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
# A plain file where the thumbnails' folder would go: no thumbnail is made.
mkdir -p "$session/cache/torvel"
: >"$session/cache/torvel/photo-thumbnails"
export TORVEL_TRACE_PHOTOS=1 TORVEL_TRACE_ALERTS=1 XDG_CACHE_HOME="$session/cache"
start_empty_project Photos
# The photos pane's points from its bottom left (the pane buttons' row is
# 210 points above the window's bottom, from x 675).
pane_at() { echo "$((X + 675 + $1)) $((Y + HEIGHT - 236 - $2))"; }
pane_click() { xdotool mousemove $(pane_at "$1" "$2"); sleep 0.2; xdotool click 1; }
shown=
for _ in $(seq 1 10); do
  xdotool mousemove --sync $((X + 675 + 73)) $((Y + HEIGHT - 210)) click 1
  await_log "photos pane shows" 20 && { shown=1; break; }
done
[ -n "$shown" ] || fail "the photos pane did not show"
read -r top _ <<<"$(grep -o 'photos pane shows, .*' "$session/log" | tail -n 1 |
  sed -E 's/.*shows, ([0-9]+) points high.*/\1/')"
for _ in $(seq 1 10); do
  pane_click 38 $((top - 30 - 36))
  await_log "still preview shows .*(Card)" 20 && break
done
await_log "still preview shows .*(Card)" 4 || fail "the photo was not chosen"
grab photos-no-thumbnail-selected
# Apply.
pane_click $((331 - 98 + 45)) 22
await_rendered_move
grab photos-no-thumbnail-applied
! grep '^alert: .* | shown$' "$session/log" || fail "an alert came at Apply"
save_until_named '^Photos — DV PAL$'
plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
clips = plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])
sys.exit(0 if any(c.get("stillImage") == "Card.jpg" for c in clips) else "clips: %r" % clips)' ||
  fail "the saved clip does not play the copied photo"
[ -f "$package/Media/Card.jpg" ] || fail "the photo was not copied into the project"
quit_program
echo "photos-no-thumbnail: the photo without a thumbnail was copied and rendered"
