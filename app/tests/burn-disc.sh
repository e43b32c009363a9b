#!/usr/bin/env bash
# Burns a project to a data disc through File > Burn Project to Disc… on the
# display it is given (cmake/run-on-xvfb.sh: 1280 x 800). The burner is a
# file standing in for a blank DVD (TORVEL_DISC_BURNER_FILES); the program
# traces its menus and alerts on standard error (TORVEL_TRACE_MENUS,
# TORVEL_TRACE_ALERTS), which tells the test which alert is up. The burn
# explains itself, asks for the burner, shows its progress window and says
# the disc is ready; the disc image then holds the package, every file
# byte-identical (xorriso). A second burn onto the written file is refused
# as not blank, and the user cancels it. Without a burner the no-burner
# alert comes.
#   burn-disc.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=burn-disc
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1
disc="$session/disc.iso"
export TORVEL_DISC_BURNER_FILES="$disc"

write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1

# The project: the fixture in a package, its first clip half a minute of a
# DV-PAL movie.
package="$session/Trip.TorvelProject"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=30 -f lavfi -i sine=frequency=440:duration=30 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
movie_clip_project "$fixture" "$package/Trip.TorvelProj" 0

# How many times the alert titled $1 has been traced as $2 (shown|answered).
alert_count() { grep -ac -- "^alert: $1 | $2\$" "$session/log"; }
# Waits ($3 tenths of a second) for the alert titled $1 to be shown once
# more than $2 times; an alert of another title fails the test with it.
await_alert_titled() {
  local line
  for _ in $(seq 1 "$3"); do
    [ "$(alert_count "$1" shown)" -gt "$2" ] && return 0
    line=$(grep -a -- '^alert: .* | shown$' "$session/log" | tail -n 1)
    if [ -n "$line" ] && [ "$line" != "alert: $1 | shown" ] &&
       [ "$(grep -ac -- '^alert: .* | shown$' "$session/log")" -gt "$(grep -ac -- '^alert: .* | answered$' "$session/log")" ]; then
      fail "the alert \"${line#alert: }\" came instead of \"$1\""
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the alert \"$1\""
    sleep 0.1
  done
  fail "no alert \"$1\""
}
# Answers the alert titled $1 with the key $2 (Return: its default button,
# Escape: Cancel): done once the trace has answered it as often as shown it.
# A press a loaded machine lost is pressed again, but only after ten seconds
# and only on the same alert window while it is still up: a second press
# queued behind a slow first one would answer the next alert.
answer() {
  local window=
  for _ in $(seq 1 6); do
    [ "$(alert_count "$1" answered)" -ge "$(alert_count "$1" shown)" ] && return 0
    # The alert's window, mapped a moment after its trace (5 s at most).
    for _ in $(seq 1 50); do
      [ -n "$window" ] && break
      other_window && window=$other_id && break
      sleep 0.1
    done
    [ -n "$window" ] && xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$window" && {
      xdotool windowactivate --sync "$window" 2>/dev/null
      xdotool key --window "$window" "$2"
    }
    for _ in $(seq 1 100); do
      [ "$(alert_count "$1" answered)" -ge "$(alert_count "$1" shown)" ] && return 0
      sleep 0.1
    done
  done
  fail "the alert \"$1\" was not answered"
}
# File > Burn Project to Disc… with the keyboard: the menu bar's first menu
# opened with a click, Right to the File menu, Down over its enabled items
# (as the menu trace lists them) to the burn item (tag 180), Return. Tried
# again while no alert comes, since a loaded machine can lose a key.
choose_burn() {
  local shown
  for _ in $(seq 1 10); do
    shown=$(grep -ac -- '^alert: .* | shown$' "$session/log")
    xdotool key Escape Escape
    if press_file_item 180; then
      # Saving and measuring come first: 30 s at most.
      for _ in $(seq 1 300); do
        [ "$(grep -ac -- '^alert: .* | shown$' "$session/log")" -gt "$shown" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended after the burn was chosen"
        sleep 0.1
      done
    fi
  done
  fail "File > Burn Project to Disc… could not be chosen"
}

launch() { start "$package/Trip.TorvelProj"; }
await_launch launch '^Trip — DV PAL$'
main=$found
. "$(dirname "$0")/share-sheet.sh"

choose_burn
await_alert_titled 'Burn the project to a data disc?' 0 300
grab burn-disc-explain
answer 'Burn the project to a data disc?' Return
await_alert_titled 'Burn Disc' 0 600
grab burn-disc-setup
answer 'Burn Disc' Return
# The progress window hangs from the project window's top as a sheet until
# the disc is written (the trace tells when it shows and closes); the
# display is taken while it is up when the burn lasts long enough.
for _ in $(seq 1 1200); do
  [ "$(alert_count 'The disc is ready.' shown)" -gt 0 ] && break
  if grep -aq -- '^panel: Burning “Trip Backup” | shown$' "$session/log" &&
     ! grep -aq -- '^panel: Burning “Trip Backup” | closed$' "$session/log" && [ ! -f "$session/progress-taken" ]; then
    ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 \
      "$session/during.png" 2>/dev/null &&
      ! grep -aq -- '^panel: Burning “Trip Backup” | closed$' "$session/log" &&
      cp "$session/during.png" "$shots/burn-disc-progress.png" && touch "$session/progress-taken"
  fi
  grep -aq -- '^alert: The disc could not be burnt. | shown$' "$session/log" && fail "the burn failed"
  kill -0 "$pid" 2>/dev/null || fail "the program ended while burning"
  sleep 0.05
done
await_alert_titled 'The disc is ready.' 0 10
grep -aq -- '^panel: Burning “Trip Backup” | shown$' "$session/log" || fail "no progress window was shown while burning"
grep -aq -- '^panel: Burning “Trip Backup” | closed$' "$session/log" || fail "the progress window stayed after the burn"
grab burn-disc-done
answer 'The disc is ready.' Return

# The disc: one folder, the package, every file as it stands.
rm -rf "$session/extract"
xorriso -abort_on FAILURE -indev "$disc" -osirrox on -extract / "$session/extract" >"$session/xorriso.log" 2>&1 ||
  { cat "$session/xorriso.log" >&2; fail "xorriso could not read the disc"; }
volume=$(xorriso -indev "$disc" -pvd_info 2>/dev/null | sed -n 's/^Volume Id *: *//p')
# ISO 9660 names the volume in capitals and underscores.
[ "$volume" = "TRIP_BACKUP" ] || fail "the disc is named \"$volume\""
[ "$(ls "$session/extract")" = "Trip.TorvelProject" ] || fail "the disc holds \"$(ls "$session/extract")\""
diff -r "$package" "$session/extract/Trip.TorvelProject" || fail "the disc's package differs from the project's"
echo "the disc holds the package: $(find "$session/extract" -type f | wc -l) files"

# The written file is no blank disc: the set-up says so (its screenshot
# shows the not-blank prompt), and Cancel ends the burn with the file as it
# was.
before=$(md5sum <"$disc")
choose_burn
await_alert_titled 'Burn the project to a data disc?' 1 300
answer 'Burn the project to a data disc?' Return
await_alert_titled 'Burn Disc' 1 600
grab burn-disc-not-blank
answer 'Burn Disc' Escape
[ "$(md5sum <"$disc")" = "$before" ] || fail "the cancelled burn changed the disc"

# Without a burner: the no-burner alert, and nothing else.
kill "$pid" && wait "$pid" 2>/dev/null
pid=
export TORVEL_DISC_BURNER_FILES=
await_launch launch '^Trip — DV PAL$'
main=$found
choose_burn
await_alert_titled 'No disc burner was found.' 0 300
grab burn-disc-no-burner
answer 'No disc burner was found.' Return
echo "burnt to disc"
