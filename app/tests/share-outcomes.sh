#!/usr/bin/env bash
# How shares end when they do not simply succeed, in the running program on
# the display it is given (cmake/run-on-xvfb.sh: 1280 x 800), through
# Share > Share Movie…:
# - a movie-file share cancelled while the movie is written leaves no file,
#   and the monitor plays the project again afterwards;
# - movie-file shares that cannot be written leave no file, and the monitor
#   plays the project again afterwards: one into a read-only file system (a
#   cause without an alert of its own, which even root cannot write
#   through; a tmpfs mounted read-only, where the test may mount) ends in
#   the alert with the failure's number, one past the program's file-size
#   limit (its signal ignored, so the write fails with its status) in the
#   disk-full alert;
# - a disc share with a slow-motion clip on the timeline asks first: its
#   Cancel shares nothing and leaves the sheet up, Don't Render shares the
#   movie to the disc-authoring application (a program of the test's that
#   writes down its arguments).
#   share-outcomes.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=share-outcomes
. "$(dirname "$0")/session.sh"
export TORVEL_TRACE_MENUS=1 TORVEL_TRACE_ALERTS=1 TORVEL_TRACE_TIMELINE=1
. "$(dirname "$0")/share-sheet.sh"
mkdir -p "$session/out"

make_platterly_stub
prefs_on_tab() { # the tab the sheet opens on
  write_prefs DefaultVideoFormat DV-PAL DefaultVideoFrameRate 1 DefaultDirectory "$session/out" \
    DefaultShareWindowTab "$1" PlatterlyApplication "$app"
}

# The project: the fixture in a package, its first clip 40 seconds of a
# DV-PAL movie with a tone (a share long enough to be cancelled), its
# fourth clip (a colour clip away from the transitions) played at half
# speed: a slow-motion clip that a destination which deinterlaces renders
# first.
package="$session/Trip.TorvelProject"
project="$package/Trip.TorvelProj"
mkdir -p "$package/Media"
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=40 -f lavfi -i sine=frequency=440:duration=40 \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
  fail "ffmpeg could not make the clip's movie"
python3 - "$fixture" "$project" <<'PY'
import plistlib, sys
project = plistlib.load(open(sys.argv[1], "rb"))
first, slow = project["videoClips"][0], project["videoClips"][4]
assert slow["name"] == "Clip 4"
first.update({"type": 1, "file": "Clip1.dv", "in": 0, "out": 1000})
first.pop("isFullColorClip", None)
slow["clipSpeed"] = -1.0
project["playheadPosition"] = 0
with open(sys.argv[2], "wb") as out:
    plistlib.dump(project, out)
PY

launch() { start "$project"; }
# The program under a file-size limit of 8 MB (more than its own files
# and the transitions' renders take, far less than the movie), the signal of a write past
# it ignored (both pass to the program; the test's shell takes them back).
launch_limited() {
  trap '' XFSZ
  ulimit -S -f 8192
  start "$project"
  ulimit -S -f unlimited
  trap - XFSZ
}
open_project() { # launcher
  await_launch "$1" '^Trip — DV PAL$'
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  sleep 1
}

text_of() { # key
  python3 - "${TORVEL_SOURCE_DIR}/platform/loom/resources/en.lproj/Localizable.strings" "$1" <<'PY'
import plistlib, sys
print(plistlib.load(open(sys.argv[1], "rb"))[sys.argv[2]])
PY
}
head_frame() { traced head | awk '{ print $3 }'; }
# The monitor plays the project: Space in the project window moves the
# play head 25 frames and more (pressed again while it stays, a loaded
# machine can lose a press), and Space pauses it again.
monitor_plays() { # after what, screenshot
  local from now
  xdotool windowactivate --sync "$main" 2>/dev/null
  from=$(head_frame)
  for _ in 1 2 3; do
    xdotool key --window "$main" space
    for _ in $(seq 1 150); do
      now=$(head_frame)
      if [ "$now" -ge $((from + 25)) ]; then
        grab "$2"
        xdotool key --window "$main" space
        echo "after $1 the monitor plays: the play head went from $from to $now"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || fail "the program ended while playing after $1"
      sleep 0.1
    done
  done
  grab "$2"
  fail "after $1 the monitor did not play: the play head stayed at $now"
}
# A movie-file share of the kind $1 (the pop-up's items from 0) into the
# path $2: the sheet opened, the kind picked, Share clicked until the save
# panel comes, the path given.
share_movie_file() { # kind, path, screenshot
  open_sheet
  pick_kind "$1"
  for _ in 1 2 3; do
    click_share
    seek_name 'Export Movie' 150 && break
  done
  await_name 'Export Movie'
  choose "$found" "$2"
  await_gone 'Export Movie'
  grab "$3"
}
written() { ls "$session/out/$1"* 2>/dev/null; }

# 1. Cancelled while written: the CD-ROM kind (an encode that takes a
# while), cancelled with the sheet's Escape once its progress shows.
prefs_on_tab Kestrel
open_project launch
await_traced head ' 0$' 100 || fail "the project did not open at frame 0: $(traced head)"
share_movie_file 3 "$session/out/Cancelled" share-outcomes-cancel-progress
for _ in 1 2 3 4 5; do
  xdotool key Escape
  sheet_shown || break
  sleep 1
done
await_sheet gone 600
[ -z "$(written Cancelled)" ] || fail "a cancelled share left $(written Cancelled)"
echo "a cancelled share left no file"
monitor_plays "a cancelled share" share-outcomes-plays-after-cancel
quit_program

# 2. Two shares that cannot be written, under the file-size limit: one into
# a read-only file system (a cause without an alert of its own) ends in the
# alert with the failure's number, one past the limit in the disk-full
# alert; neither leaves a file, and the monitor plays again afterwards.
unknown_title=$(text_of ShareToKS_UnknownError_AlertTitle)
unknown_message=$(text_of ShareToKS_UnknownError_AlertMessage)
full_title=$(text_of Share_DiskFullError_Title)
readonly_folder="$session/out/readonly"
mkdir -p "$readonly_folder"
if mount -t tmpfs -o ro,size=1m tmpfs "$readonly_folder" 2>/dev/null; then
  trap 'umount "$readonly_folder" 2>/dev/null; finish' EXIT
else
  readonly_folder=
  echo "no read-only file system can be mounted here: the numbered alert is not tried"
fi
said_for() { # alert title
  local said
  said=$(grep -a -A1 -- "^alert: $1 | shown\$" "$session/log" | grep -a '^alert message: ' | tail -n 1)
  echo "${said#alert message: }"
}
open_project launch_limited
if [ -n "$readonly_folder" ]; then
  before=$(alert_shown "$unknown_title")
  share_movie_file 4 "$readonly_folder/Locked" share-outcomes-readonly-progress
  answer_titled_alert "$unknown_title" "$before" share-outcomes-numbered-alert
  said=$(said_for "$unknown_title")
  [[ $said =~ ^${unknown_message%%(*}\(error\ -[0-9]+\)\.$ ]] || fail "the alert \"$unknown_title\" said \"$said\""
  await_sheet gone 600
  [ -z "$(ls -A "$readonly_folder")" ] || fail "a share into a read-only file system left $(ls -A "$readonly_folder")"
  echo "a share into a read-only file system: \"$unknown_title\" \"$said\""
fi
before=$(alert_shown "$full_title")
share_movie_file 4 "$session/out/Limited" share-outcomes-limited-progress
answer_titled_alert "$full_title" "$before" share-outcomes-limit-alert
await_sheet gone 600
[ -z "$(written Limited)" ] || fail "a share past the file-size limit left $(written Limited)"
echo "a share past the file-size limit: \"$full_title\" \"$(said_for "$full_title")\", no file"
monitor_plays "a failed share" share-outcomes-plays-after-failure
quit_program
[ -n "$readonly_folder" ] && umount "$readonly_folder"

# 3. The slow-motion question on the disc tab: Cancel shares nothing and
# leaves the sheet up; Don't Render (the middle of its three buttons)
# shares the movie to the disc-authoring application.
slow_title=$(text_of sloMoRenderDialog-Title)
disc_movie="$package/Shared Movies/Platterly/Trip.mov"
# The alert of its own (a window 130 to 300 points high, 440 wide).
alert_window() {
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ] && [ "$WIDTH" = 440 ] && return 0
  done
  return 1
}
# Clicks the alert's button $1 from the right (0 the default) in the
# screenshot $2: its buttons stand in a row 16 points above its bottom, 30
# high, each framed by a darker line down its sides.
press_alert_button() { # index from the right, screenshot
  local at
  alert_window || fail "no alert window to press"
  grab "$2"
  at=$(python3 - "$session/$2.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
x0, y0, w, h, index = map(int, sys.argv[2:7])
for row in range(y0 + h - 44, y0 + h - 18):
    dark = [x for x in range(x0 + 80, x0 + w) if min(data[(row * 1280 + x) * 3:(row * 1280 + x) * 3 + 3]) < 190]
    # The sides: runs of dark pixels, from the right.
    sides = []
    for x in reversed(dark):
        if sides and sides[-1] - x <= 2:
            sides[-1] = x
        else:
            sides.append(x)
    if len(sides) >= 2 * (index + 1) and len(sides) % 2 == 0 and len(sides) <= 6:
        print((sides[2 * index] + sides[2 * index + 1]) // 2, y0 + h - 31)
        sys.exit(0)
sys.exit(1)
PY
) || fail "the alert's buttons were not found in $2"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $at click 1
}
# Share at the bottom right of the disc tab (203 points high).
click_disc_share() { xdotool mousemove --sync $((SX + 471)) $((SY + 203 - 25)) click 1; }
prefs_on_tab Platterly
open_project launch
open_sheet
grab share-outcomes-disc-tab
before=$(alert_shown "$slow_title")
click_disc_share
answer_titled_alert "$slow_title" "$before" share-outcomes-slow-motion-question Escape
sleep 2
sheet_shown || fail "the question's Cancel put the sheet away"
[ -e "$app/Contents/platterly.args" ] && fail "the question's Cancel still told the application"
[ -e "$disc_movie" ] && fail "the question's Cancel still wrote $disc_movie"
echo "the slow-motion question's Cancel shared nothing"
answered=$(grep -ac -- "^alert: $slow_title | answered\$" "$session/log")
for _ in 1 2 3; do
  click_disc_share
  for _ in $(seq 1 100); do
    [ "$(alert_shown "$slow_title")" -gt "$before" ] && [ "$(grep -ac -- "^alert: $slow_title | shown\$" "$session/log")" -gt "$answered" ] && break 2
    sleep 0.1
  done
done
[ "$(grep -ac -- "^alert: $slow_title | shown\$" "$session/log")" -gt "$answered" ] || fail "Share asked no second question"
for _ in 1 2 3; do
  sleep 1
  press_alert_button 1 share-outcomes-slow-motion-dont-render
  for _ in $(seq 1 50); do
    [ "$(grep -ac -- "^alert: $slow_title | answered\$" "$session/log")" -gt "$answered" ] && break 2
    sleep 0.1
  done
done
for _ in $(seq 1 1200); do
  [ -f "$app/Contents/platterly.args" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while sharing to the disc"
  sleep 0.1
done
[ -f "$app/Contents/platterly.args" ] || fail "Don't Render did not share to the disc-authoring application"
[ "$(sed -n 3p "$app/Contents/platterly.args")" = "$disc_movie" ] ||
  fail "the application was told $(tr '\n' ' ' <"$app/Contents/platterly.args")"
await_sheet gone 600
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$disc_movie") || fail "ffprobe cannot read $disc_movie"
echo "Don't Render shared $disc_movie ($duration s) to the disc-authoring application"
quit_program
echo "share outcomes: passed"
