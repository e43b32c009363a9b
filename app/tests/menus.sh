#!/usr/bin/env bash
# Opens every menu of the menu bar on the display it is given
# (cmake/run-on-xvfb.sh: 1280 x 800), first with no project open, then with
# a project of ten clips, and checks each item's enabled state (the program
# writes the items of each menu it opens with TORVEL_TRACE_MENUS) against
# what validation allows; then selects all, copies, pastes, undoes and redoes through
# the Edit menu's keys, checking the saved project's clips and the undo
# item's title after each step, and switches panes through the Window menu;
# last, while the monitor plays, only the playback items are on.
#   menus.sh <torvel> <screenshot folder> <fixture project file>
set -u
program=$1
shots=$2
fixture=$3
mkdir -p "$shots"
test_name=menus
. "$(dirname "$0")/session.sh"

mkdir -p "$session/Ten.TorvelProject/Media"
cp "$fixture" "$session/Ten.TorvelProject/Ten.TorvelProj"

export TORVEL_TRACE_MENUS=1
grab() {
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"
}
menus=6
# Opens the menu bar's first menu with a click and the others with the
# right arrow until each of the six has opened, a screenshot of the menu
# named $2 while it is open; the menus' items end up in $session/$1.menus.
# When no menu opens for 5 s the click or key counts as lost and is given
# again (60 s in all); a menu opened twice only adds a later trace of it.
open_menus() {
  local before shot=$2 now seen quiet=0 shot_taken=
  before=$(grep -c -- ' | end$' "$session/log")
  seen=$before
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool mousemove --window "$window" 20 10 click 1
  for _ in $(seq 1 600); do
    now=$(grep -c -- ' | end$' "$session/log")
    if [ "$now" -gt "$seen" ]; then
      seen=$now
      quiet=0
      [ "$(grep -- ' | end$' "$session/log" | tail -n +$((before + 1)) | sort -u | wc -l)" -ge "$menus" ] && break
      if [ -z "$shot_taken" ] && [ "$(grep -- ' | end$' "$session/log" | tail -n 1)" = "menu: $shot | end" ]; then
        sleep 0.3
        grab "menus-$1-$shot"
        shot_taken=yes
      fi
      xdotool key Right
    elif [ $((quiet += 1)) -ge 50 ]; then
      quiet=0
      if [ "$now" -eq "$before" ]; then
        xdotool mousemove --window "$window" 20 10 click 1
      else
        xdotool key Right
      fi
    fi
    sleep 0.1
  done
  [ "$(grep -- ' | end$' "$session/log" | tail -n +$((before + 1)) | sort -u | wc -l)" -ge "$menus" ] ||
    fail "the menu walk ($1) did not open all $menus menus"
  xdotool key Escape
  sleep 0.2
  xdotool key Escape
  grep '^menu: ' "$session/log" | grep -v ' | end$' | tail -n +1 >"$session/all.menus"
  # The last opening of each menu.
  python3 - "$session/all.menus" "$session/$1.menus" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    menu, title, tag, state = [p.strip() for p in line[len("menu: "):].split(" | ")]
    # The six menus walked; the Share menu right of them keeps its own items.
    if menu in ("Share", "Debug"):
        continue
    rows[(menu, tag, title)] = state
with open(sys.argv[2], "w") as out:
    for (menu, tag, title), state in rows.items():
        out.write("%s|%s|%s|%s\n" % (menu, tag, title, state))
PY
}
# Checks the states of $1.menus: the tags after "on:" enabled, those after
# "off:" disabled, every item of the menus named.
check() {
  python3 - "$session/$1.menus" "$2" "$3" <<'PY' || fail "menu states differ ($1)"
import sys
states = {}
for line in open(sys.argv[1]):
    menu, tag, title, state = line.rstrip("\n").split("|")
    states[int(tag)] = (state, menu, title)
on = [int(t) for t in sys.argv[2].split()]
off = [int(t) for t in sys.argv[3].split()]
bad = []
for tag in on + off:
    if tag not in states:
        bad.append("tag %d not in any menu" % tag)
        continue
    want = "on" if tag in on else "off"
    if states[tag][0] != want:
        bad.append("%s > %s (%d) is %s" % (states[tag][1], states[tag][2], tag, states[tag][0]))
unchecked = sorted(set(states) - set(on) - set(off))
if unchecked:
    bad.append("items not checked: %s" % unchecked)
print("\n".join(bad) or "all %d items as expected" % len(states))
sys.exit(1 if bad else 0)
PY
}
title_of() {
  grep "^menu: .* | $1 | " "$session/log" | tail -n 1 | awk -F' \\| ' '{print $2}'
}
clip_count() {
  plistutil -i "$1" -f xml | python3 -c '
import plistlib, sys
print(len(plistlib.loads(sys.stdin.buffer.read()).get("videoClips", [])))'
}

# Quits the program and starts it again on the package $1, whose window's
# name begins with $2; sets $window.
restart_on() {
  xdotool key --window "$window" ctrl+q
  await_end
  start "$1"
  await_name "^$2 — "
  window=$found
  sleep 1
}

# No project open: only the launch, document, window and help items.
start
await_name '^Torvel$'
window=$found
open_menus none Edit
check none "100 105 120 130 140 180 201 205 605 475 476 477 478 479 480 481" \
  "240 207 210 211 215 217 301 305 310 311 312 315 317 320 330 325 335 230 235 501 505 510 520 545 650 651 800 700 715 710 1 2 3 4 5 6 7 905 900 910 915 920 925 930"

# The project of ten colour clips, two transitions and a gap, the play head
# on a colour clip (not a black one), nothing selected: the frame can be
# saved, made into a still clip and the clip split there, the window is not
# at the full-resolution frame; no movie clip is selected to letterbox or
# pillarbox; the Help menu's items are on.
restart_on "$session/Ten.TorvelProject" Ten
open_menus open Advanced
check open "100 105 120 130 140 180 201 205 240 207 210 211 215 315 330 335 605 700 800 1 2 3 4 5 6 7 900 925 475 476 477 478 479 480 481" \
  "217 301 305 310 311 312 317 320 325 230 235 501 505 510 520 545 650 651 715 710 905 910 915 920 930"

# Select all, copy, paste, undo and redo through the Edit menu's keys; the saved
# project says what each did.
project="$session/Ten.TorvelProject/Ten.TorvelProj"
clips=$(clip_count "$project")
[ "$clips" -gt 5 ] || fail "the fixture has $clips clips"
# Everything selected: the transitions among the clips have sound to
# extract.
xdotool key --window "$window" ctrl+a
sleep 0.5
open_menus selected Edit
check selected "100 105 120 130 140 180 201 205 240 207 210 211 215 310 311 315 317 320 330 335 501 605 700 715 800 1 2 3 4 5 6 7 900 925 475 476 477 478 479 480 481" \
  "217 301 305 312 325 230 235 505 510 520 545 650 651 710 905 910 915 920 930"
# Copy and paste: the copies go in after the selection, in one step that
# the undo item names; undone, the redo item names it; redone and saved,
# the project holds the copies. A save ends the steps; a second paste
# undone and saved leaves the project as it was.
xdotool key --window "$window" ctrl+c
sleep 0.3
xdotool key --window "$window" ctrl+v
sleep 0.5
grab menus-pasted
open_menus pasted Edit
[ "$(title_of 301)" = "Undo Paste" ] || fail "after the paste the undo item reads \"$(title_of 301)\""
grep -q '^menu: Edit | Paste | 312 | on$' "$session/log" || fail "nothing to paste after the copy"
xdotool key --window "$window" ctrl+z
sleep 0.5
open_menus undone Edit
[ "$(title_of 305)" = "Redo Paste" ] || fail "after the undo the redo item reads \"$(title_of 305)\""
[ "$(title_of 301)" = "Can't Undo" ] || fail "after the undo the undo item reads \"$(title_of 301)\""
xdotool key --window "$window" ctrl+shift+z
sleep 0.5
open_menus redone Edit
[ "$(title_of 305)" = "Can't Redo" ] || fail "after the redo the redo item reads \"$(title_of 305)\""
xdotool key --window "$window" ctrl+s
sleep 1
pasted=$(clip_count "$project")
[ "$pasted" -gt "$clips" ] || fail "after the redo the project has $pasted clips of $clips"
xdotool key --window "$window" ctrl+v
sleep 0.5
xdotool key --window "$window" ctrl+z
sleep 0.5
xdotool key --window "$window" ctrl+s
sleep 1
[ "$(clip_count "$project")" = "$pasted" ] || fail "the undone paste left $(clip_count "$project") clips, not $pasted"
grab menus-undone

# The Window menu's pane items: the titles pane by its key, then the clips
# pane; the screenshots show the pane.
# A key the loaded machine lost or a pane not yet drawn: again.
pane_changed=no
for _ in $(seq 1 5); do
xdotool key --window "$window" ctrl+2
sleep 1
grab menus-titles-pane
xdotool key --window "$window" ctrl+1
sleep 1
grab menus-clips-pane
python3 - "$shots/menus-titles-pane.png" "$shots/menus-clips-pane.png" <<'PY' && { pane_changed=yes; break; }
import subprocess, sys
def raw(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout
a, b = raw(sys.argv[1]), raw(sys.argv[2])
# The pane area: right of the monitor, above the timeline.
changed = sum(1 for y in range(60, 500) for x in range(820, 1270) if abs(a[y * 1280 + x] - b[y * 1280 + x]) > 30)
print("pane area: %d pixels changed" % changed)
sys.exit(0 if changed > 2000 else 1)
PY
done
[ "$pane_changed" = yes ] || fail "the pane did not change"

# Preferences through its key: the Playback tab, Standard quality and the
# export beep chosen, the General tab's frame-rate pop-up set to 25 frames
# per second, the window closed with Escape; after a restart the stored
# values stand and the window shows them.
pref() {
  plistutil -i "$prefs" -f xml | python3 -c '
import plistlib, sys
print(plistlib.loads(sys.stdin.buffer.read()).get(sys.argv[1]))' "$1"
}
# Clicks at ($2, $3) in the window $1.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.5
}
open_preferences() {
  xdotool key --window "$window" ctrl+comma
  await_name '^Preferences$'
  prefs_window=$found
  sleep 0.5
}
open_preferences
grab menus-preferences-general
click_in "$prefs_window" 246 28
grab menus-preferences-playback
click_in "$prefs_window" 47 117
click_in "$prefs_window" 27 229
click_in "$prefs_window" 54 28
click_in "$prefs_window" 304 314
click_in "$prefs_window" 260 335
[ "$(pref PlaybackQuality)" = 0 ] || fail "Standard quality stored $(pref PlaybackQuality)"
[ "$(pref BeepWhenExportCompletes)" = True ] || fail "the export beep stored $(pref BeepWhenExportCompletes)"
[ "$(pref DefaultVideoFrameRate)" = 1 ] || fail "25 fps stored $(pref DefaultVideoFrameRate)"
press_key_in_focus Escape "$prefs_window"
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Preferences$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Preferences$' >/dev/null 2>&1 && fail "Escape left the preferences open"
restart_on "$session/Ten.TorvelProject" Ten
open_preferences
click_in "$prefs_window" 246 28
grab menus-preferences-reopened
[ "$(pref PlaybackQuality)" = 0 ] && [ "$(pref DefaultVideoFrameRate)" = 1 ] || fail "the preferences did not last"
press_key_in_focus Escape "$prefs_window"
sleep 0.3

# Show Clip Info on the first clip of a fresh copy of the project: renamed
# and lengthened to 4 seconds in the panel and saved; then renamed and
# lengthened again, and one undo takes both back.
mkdir -p "$session/Info.TorvelProject/Media"
cp "$fixture" "$session/Info.TorvelProject/Info.TorvelProj"
info_project="$session/Info.TorvelProject/Info.TorvelProj"
first_clip() {
  plistutil -i "$info_project" -f xml | python3 -c '
import plistlib, sys
clip = plistlib.loads(sys.stdin.buffer.read())["videoClips"][0]
print(clip["name"], clip["out"] - clip["in"])'
}
# Renames the selected clip to $1 and gives it the length $2 in the panel.
clip_info() {
  # A loaded machine can lose the key: pressed again while the panel stays
  # away (a press the open panel gets finds the item off and does nothing).
  local try
  for try in 1 2 3 4 5 6; do
    xdotool key --window "$window" ctrl+i
    seek_name '^Clip Info$' 100 && break
  done
  [ -n "$found" ] || fail "no window \"Clip Info\" after $try presses of ctrl+i"
  info=$found
  sleep 0.5
  xdotool key ctrl+a
  xdotool type "$1"
  xdotool mousemove --window "$info" 264 148 click 1
  xdotool key ctrl+a
  xdotool type "$2"
  grab "menus-clip-info-$1"
  xdotool key Return
  sleep 0.5
}
restart_on "$session/Info.TorvelProject" Info
click_in "$window" 53 653
clip_info Beach 4:00
xdotool key --window "$window" ctrl+s
sleep 1
[ "$(first_clip)" = "Beach 100" ] || fail "after the clip info the first clip is \"$(first_clip)\""
clip_info Sand 5:00
open_menus info Edit
[ "$(title_of 301)" = "Undo Clip Info" ] || fail "after the clip info the undo item reads \"$(title_of 301)\""
xdotool key --window "$window" ctrl+z
sleep 0.5
xdotool key --window "$window" ctrl+s
sleep 1
[ "$(first_clip)" = "Beach 100" ] || fail "the undone clip info left \"$(first_clip)\""

# While the monitor plays only the playback items stay on: Import,
# Preferences and Undo go off, Close Project and Minimize stay on.
xdotool key --window "$window" space
sleep 0.5
open_menus playing File
grab menus-playing
xdotool key --window "$window" space
sleep 0.5
python3 - "$session/playing.menus" <<'PY' || fail "menu states while playing differ"
import sys
states = {int(line.split("|")[1]): line.split("|")[3].strip() for line in open(sys.argv[1])}
want = {240: "off", 201: "off", 301: "off", 210: "off", 207: "on", 605: "on", 100: "on"}
bad = ["%d is %s" % (tag, states.get(tag)) for tag, state in want.items() if states.get(tag) != state]
print("\n".join(bad) or "the playback items as expected")
sys.exit(1 if bad else 0)
PY
xdotool key --window "$window" ctrl+q
await_end
echo "menus: all menus as validation says"
