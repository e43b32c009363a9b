#!/usr/bin/env bash
# The still preview's zoom field under a locale whose decimal separator is
# a comma: "1,5" typed key by key is taken (not beeped away) and becomes
# the start zoom. The field is gone into and its text chosen while the
# photo's move is previewed, and typed into after the preview would have
# shown the end framing: the preview stops for the field rather than
# setting it under the user's choice.
#   photos-zoom-comma.sh <torvel> <screenshot folder>
set -u
program=$1
shots=$2
mkdir -p "$shots"
test_name=photos-zoom-comma
. "$(dirname "$0")/session.sh"
# A German user's locale, built here so no system locale is needed.
mkdir -p "$session/locale"
localedef -i de_DE -f UTF-8 "$session/locale/de_DE.UTF-8" 2>/dev/null ||
  [ -d "$session/locale/de_DE.UTF-8" ] || fail "localedef could not make the comma locale"
export LOCPATH="$session/locale" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8
[ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ] || fail "the locale's decimal separator is not a comma"
library="$session/Library"
mkdir -p "$library"
ffmpeg -v error -f lavfi -i color=red:s=640x480 -frames:v 1 -q:v 2 "$library/Portrait.jpg" ||
  fail "ffmpeg could not make the photo"
portrait_move_seconds=6.0
start_on_portrait_photo
# The zoom field: everything chosen, "1,5" typed key by key, Return.
read -r zx zy <<<"$(pane_at 294 145)"
kept=
for _ in $(seq 1 5); do
  xdotool mousemove --sync "$zx" "$zy" click --repeat 3 --delay 150 1
  sleep 0.5
  xdotool key --delay 150 ctrl+a
  await_log "the preview of the move \(ended\|stopped\)" 60
  xdotool key --delay 150 1 comma 5 Return
  await_log "zoom set to 150 hundredths" 40 && { kept=1; break; }
done
grab photos-zoom-comma-typed
[ -n "$kept" ] || fail "the zoom typed as 1,5 was not taken"
! grep '^alert: .* | shown$' "$session/log" || fail "an alert came"
quit_program
# The framing being edited when the field was gone into was the start's.
zooms=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
print(round(p.get("PanZoomStartZoom", 0), 3), round(p.get("PanZoomEndZoom", 0), 3))' "$prefs")
[ "$zooms" = "1.5 1.01" ] || fail "the start and end zooms saved are $zooms, not 1.5 and 1.01"
echo "photos-zoom-comma: the zoom field took 1,5 under a comma locale"
