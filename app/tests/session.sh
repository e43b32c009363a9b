# Sourced by the window tests after they set test_name (and program, the
# path of torvel): a session folder of the test's own ($session, removed at
# exit), the program's process ($pid, ended at exit) and fail, which prints
# the program's log when there is one.
#   write_prefs KEY VALUE ...  writes the program's preferences ($prefs) with
#                              those keys: digits make an integer, digits with
#                              a point a real, true and false a boolean,
#                              anything else a string. Unless the test gives
#                              ResizeWindowToMatchProjectFormat, it is false:
#                              the window keeps its first frame after New and
#                              Open, where the tests' layouts are measured.
#   start [ARGUMENT ...]       starts $program with its home, settings, data
#                              and runtime folders inside $session, its output
#                              in $session/log; sets $pid. What the test
#                              exports (TORVEL_TRACE_MENUS=1...) reaches it.
# await_window, await_name, await_focus, await_gone and await_end wait for its
# windows and its end; grab takes a screenshot, envelope_line finds a clip's
# volume envelope in one.
session=$(mktemp -d)
pid=
finish() {
  local p
  # The program, and a second copy a test started (start_second_copy).
  for p in "$pid" "${second:-}"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
      kill "$p" 2>/dev/null
      wait "$p" 2>/dev/null
    fi
  done
  rm -rf "$session"
}
trap finish EXIT
# The program's folders: none is shared with another test or the user.
mkdir -p "$session/runtime" "$session/config/Torvel" && chmod 700 "$session/runtime"
prefs="$session/config/Torvel/org.torvel.Torvel.plist"
write_prefs() {
  local arguments=" $* "
  [[ $arguments == *" ResizeWindowToMatchProjectFormat "* ]] || set -- "$@" ResizeWindowToMatchProjectFormat false
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    while [ $# -ge 2 ]; do
      printf '\t<key>%s</key>\n' "$(xml_text "$1")"
      case $2 in
        true | false) printf '\t<%s/>\n' "$2" ;;
        [0-9]*.[0-9]*) if [[ $2 =~ ^[0-9]+\.[0-9]+$ ]]; then printf '\t<real>%s</real>\n' "$2"
                       else printf '\t<string>%s</string>\n' "$(xml_text "$2")"; fi ;;
        *[!0-9]* | '') printf '\t<string>%s</string>\n' "$(xml_text "$2")" ;;
        *) printf '\t<integer>%s</integer>\n' "$2" ;;
      esac
      shift 2
    done
    printf '</dict>\n</plist>\n'
  } >"$prefs"
}
xml_text() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}
start() {
  start_arguments=("$@")
  launches=0
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    "$program" "$@" >"$session/log" 2>&1 &
  pid=$!
}
# A program that ended because the display took no client (status 69, its
# own word in the log) is started again with the same arguments, three
# launches in all; answers false for any other end.
relaunch_refused() {
  wait "$pid"
  status=$?
  [ "$status" -eq 69 ] && grep -q "can't open the display" "$session/log" && [ "${launches:-0}" -lt 2 ] || return 1
  echo "$test_name: the display took no client at launch; starting again" >&2
  cat "$session/log" >&2
  local tries=$((${launches:-0} + 1))
  start "${start_arguments[@]}"
  launches=$tries
}
fail() {
  echo "$test_name: $*" >&2
  # What the program showed at the failure: each visible window's name and
  # place, so a run on another machine says what stood in the way.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      echo "$test_name: window $w \"$(xdotool getwindowname "$w" 2>/dev/null)\"" \
        "$(xdotool getwindowgeometry "$w" 2>/dev/null | tr -s '\n ' ' ')" >&2
    done
  fi
  [ -f "$session/log" ] && cat "$session/log" >&2
  exit 1
}
# Waits (at most $2 tenths of a second, 300 unless told) for a visible
# window whose name matches $1; sets $found. Fails when the program ($pid)
# ends first.
await_name() {
  seek_name "$@" || fail "no window \"$1\""
}
# As await_name, but answers false when the window does not come, for a
# test that presses again.
seek_name() {
  found=
  for _ in $(seq 1 "${2:-300}"); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null || relaunch_refused || fail "the program ended (status $status) while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}
# Calls $1, which starts the program in the background and sets $pid, and
# waits as await_name does for a window named $2. A program that ends
# because the display took no client (status 69, its own word in the log)
# is started again, three times in all.
await_launch() {
  for _ in 1 2 3; do
    "$1"
    found=
    for _ in $(seq 1 300); do
      found=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1)
      [ -n "$found" ] && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$found" ] && return 0
    kill -0 "$pid" 2>/dev/null && fail "no window \"$2\""
    wait "$pid"
    status=$?
    if [ "$status" -ne 69 ] || ! grep -q "can't open the display" "$session/log"; then
      fail "the program ended (status $status) while waiting for \"$2\""
    fi
    echo "$test_name: the display took no client at launch; starting again" >&2
    cat "$session/log" >&2
  done
  fail "the display took no client in three launches"
}
# Starts the program on the fixture project $1, copied into the package
# "Ten" of the session ($project is its project file), with the launch
# retry; activates its window ($main) and sets its geometry ($X, $Y, $WIDTH,
# $HEIGHT). The preferences are written before.
start_fixture_project() {
  mkdir -p "$session/Ten.TorvelProject/Media"
  cp "$1" "$session/Ten.TorvelProject/Ten.TorvelProj"
  project="$session/Ten.TorvelProject/Ten.TorvelProj"
  await_launch start_fixture_package '^Ten — DV PAL$'
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
start_fixture_package() { start "$session/Ten.TorvelProject"; }
# Opens the menu $1 of $main, the $2-th menu right of the application's
# (File 1, Edit 2), by its title (the program traces its menus:
# TORVEL_TRACE_MENUS=1) and, when the item tagged $3 is enabled, walks down
# to it and presses Return; $item_at is its place among the enabled items.
# Answers false (with $item_at empty) when the menu did not open or the item
# is off, for the caller to close the menu and try again.
press_menu_item() {
  local name=$1 rights=$2 tag=$3 before items
  before=$(grep -c "^menu: $name | end\$" "$session/log")
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove --window "$main" 20 10 click 1
  sleep 0.5
  for _ in $(seq 1 "$rights"); do xdotool key Right; sleep 0.2; done
  for _ in $(seq 1 50); do
    [ "$(grep -c "^menu: $name | end\$" "$session/log")" -gt "$before" ] && break
    sleep 0.1
  done
  items=$(awk -v end="menu: $name | end" '$0 == end {n++} END {print n}' "$session/log")
  item_at=$(awk -F' \\| ' -v last="$items" -v tag="$tag" -v end="menu: $name | end" -v head="menu: $name" '
    $0 == end { block++; next }
    $1 == head && block == last - 1 && $4 == "on" { count++; if ($3 == tag) { print count; exit } }
  ' "$session/log")
  [ -n "$item_at" ] || return 1
  # The menu opens with its first item active.
  for _ in $(seq 2 "$item_at"); do xdotool key Down; sleep 0.1; done
  xdotool key Return
}
# press_menu_item for the File menu: the item tagged $1.
press_file_item() { press_menu_item File 1 "$1"; }
# Waits (30 s at most) for the program to end and keeps its exit status in
# $status; fails when it does not end.
await_end() {
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; status=$?; pid=; return 0; }
    sleep 0.1
  done
  fail "the program did not end"
}
# Quits the program with its key in the window $1 ($main unless told),
# pressed again every 5 s while the program runs on (a loaded machine can
# lose a key), and fails unless it ends with status 0.
quit_program() {
  local target=${1:-$main}
  for _ in $(seq 1 10); do
    xdotool key --window "$target" ctrl+q
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  await_end
  [ "$status" = 0 ] || fail "the program ended with status $status"
}
# Saves with the key in $main, pressed again while no visible window's name
# matches $1 (the title without the mark of changes; a loaded machine can
# lose a press); fails after 20 presses.
save_until_named() {
  for _ in $(seq 1 20); do
    xdotool key --window "$main" ctrl+s
    for _ in $(seq 1 50); do
      [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
      sleep 0.1
    done
  done
  grab "$test_name-not-saved"
  fail "the project was not saved"
}
# Saves the project in $main until a window is named $2, quits, starts the
# program again with the function $1 and waits for that window (sets
# $main): the video and audio tracks the timeline trace shows and the rows
# the function $3 reads from the project file come back as they were, and a
# save of the reopened project changes none of those rows.
reopen_unchanged() {
  local opener=$1 title=$2 rows=$3 video audio before after
  save_until_named "$title"
  video=$(traced video) audio=$(traced audio) before=$("$rows")
  [ -n "$video" ] && [ -n "$before" ] || fail "nothing traced or saved to reopen: $video / $before"
  quit_program
  await_launch "$opener" "$title"
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  for _ in $(seq 1 300); do
    [ "$(traced video)" = "$video" ] && [ "$(traced audio)" = "$audio" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the reopened program ended"
    sleep 0.1
  done
  [ "$(traced video)" = "$video" ] && [ "$(traced audio)" = "$audio" ] || fail "the reopened timeline differs: before
$video
$audio
after
$(traced video)
$(traced audio)"
  grab "$test_name-reopened"
  save_until_named "$title"
  sleep 1
  after=$("$rows")
  [ "$before" = "$after" ] || fail "the reopened project saves differently: before
$before
after
$after"
}
# The program's main window with no project ($1 as for await_name); sets
# $window.
await_window() {
  await_name '^Torvel$' "${1:-300}"
  window=$found
}
# Makes $2 the fixture project $1 whose first clip plays the DV movie
# "Clip1.dv" of the package's Media folder, the play head at frame $3.
movie_clip_project() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
text = open(sys.argv[1]).read()
head, clip, rest = text.partition("<string>Clip 1</string>")
rest = rest.replace("<key>type</key>\n\t\t\t<integer>5</integer>", "<key>type</key>\n\t\t\t<integer>1</integer>", 1)
rest = rest.replace("<key>isFullColorClip</key>\n\t\t\t<true/>", "<key>file</key>\n\t\t\t<string>Clip1.dv</string>", 1)
head = head.replace("<key>playheadPosition</key>\n\t<integer>160</integer>",
                    "<key>playheadPosition</key>\n\t<integer>%d</integer>" % int(sys.argv[3]))
open(sys.argv[2], "w").write(head + clip + rest)
PY
  grep -q Clip1.dv "$2" || fail "the fixture's first clip was not made a movie clip"
}
# Makes the package "$session/$1.TorvelProject" ($package) from the fixture
# project $2: its first clip plays an 8-second DV-PAL movie with sound that
# ffmpeg makes in the package's Media folder; the project file is $project.
dv_clip_package() {
  package="$session/$1.TorvelProject"
  project="$package/$1.TorvelProj"
  mkdir -p "$package/Media"
  ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
    -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$package/Media/Clip1.dv" ||
    fail "ffmpeg could not make the clip's movie"
  movie_clip_project "$2" "$project" 0
}
# The audio clips of the saved project $project: "name | track | file", one
# a line.
saved_audio() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("audioClips", []):
    print(clip.get("name"), "|", clip.get("track"), "|", clip.get("file"))'
}
# Waits (at most $2 quarter seconds) for a line of the program's log.
await_log() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$session/log" && return 0
    sleep 0.25
  done
  return 1
}
# Shows the audio pane in the main window at $X, $Y, $WIDTH x $HEIGHT: the
# timeline half of the toggle, then the pane's button (the pane buttons' row
# is 210 points above the window's bottom, from x 675), pressed again every
# 10 s until the log holds $1 (the pane lists what it has the first time it
# shows: two minutes at most on a loaded machine).
show_audio_pane() {
  xdotool mousemove --sync $((X + 10 + 48)) $((Y + HEIGHT - 160 - 11)) click 1
  for _ in $(seq 1 12); do
    xdotool mousemove --sync $((X + 675 + 119)) $((Y + HEIGHT - 210)) click 1
    await_log "$1" 40 && return 0
  done
  return 1
}
# Drags from the point $1, $2 (a row of the audio pane's list, selected by a
# click first) onto the timeline's music row, 50 points above the bottom of
# the main window $main, and saves until the command $3 holds, the whole
# drag again when it does not (three times at most).
drop_on_music_row() {
  local from_x=$1 from_y=$2 to_x=$((X + 300)) to_y=$((Y + HEIGHT - 50))
  for _ in 1 2 3; do
    xdotool mousemove --sync "$from_x" "$from_y" click 1
    sleep 0.3
    xdotool mousemove --sync "$from_x" "$from_y" mousedown 1
    for step in $(seq 1 16); do
      xdotool mousemove --sync $((from_x + (to_x - from_x) * step / 16)) $((from_y + (to_y - from_y) * step / 16))
      sleep 0.05
    done
    xdotool mouseup 1
    # The import ends with the clip's cell; the save writes it.
    for _ in $(seq 1 20); do
      xdotool key --window "$main" ctrl+s
      sleep 0.5
      $3 && return 0
    done
  done
  return 1
}
# Fills the empty audio-clip list of the project file $1 with uncropped
# audio clips, one argument each: "name|file|track|start frame|frames|
# seconds" (track 2 is the voice track, 1 the music track).
audio_clips_into_project() {
  python3 - "$@" <<'PY'
import sys
path, clips = sys.argv[1], sys.argv[2:]
text = open(path).read()
def record(uid, name, file, track, start, frames, seconds):
    values = [("class", "string", "audio"), ("version", "string", "4"), ("name", "string", name),
              ("file", "string", file), ("uniqueID", "integer", uid), ("in", "integer", 0),
              ("out", "integer", frames), ("duration", "integer", seconds), ("startFrame", "integer", start),
              ("track", "integer", track), ("trimmedStartFrame", "integer", 0), ("trimmedEndFrame", "integer", frames)]
    return "\n\t\t<dict>" + "".join("\n\t\t\t<key>%s</key>\n\t\t\t<%s>%s</%s>" % (k, t, v, t)
                                     for k, t, v in values) + "\n\t\t</dict>"
records = "".join(record(900 + i, *c.split("|")) for i, c in enumerate(clips))
if "<key>audioClips</key>\n\t<array/>" not in text:
    sys.exit(1)
open(path, "w").write(text.replace("<key>audioClips</key>\n\t<array/>",
                                   "<key>audioClips</key>\n\t<array>" + records + "\n\t</array>", 1))
PY
  [ $? = 0 ] || fail "the project file $1 has no empty audio-clip list to fill"
}
# Waits until the render's file $1 stops growing (its size the same for five
# seconds, five minutes at most) and holds whole DV-PAL frames, their count
# in $frames; $2 names what was rendered in the failure.
await_dv_render() {
  local file=$1 last=-1 steady=0 size
  for _ in $(seq 1 3000); do
    size=$(stat -c %s "$file" 2>/dev/null || echo 0)
    if [ "$size" -gt 0 ] && [ "$size" = "$last" ]; then
      steady=$((steady + 1))
      [ "$steady" -ge 50 ] && break
    else
      steady=0
    fi
    last=$size
    kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering"
    sleep 0.1
  done
  [ "$steady" -ge 50 ] || fail "$2 ($file) was not rendered"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")
  [ "${frames:-0}" -gt 1 ] && [ $((frames * 144000)) = "$(stat -c %s "$file")" ] ||
    fail "$2 holds ${frames:-no} frames in $(stat -c %s "$file") bytes"
}
# Starts a sound server of the test's own (its files in "$session/pulse")
# with one null sink named $1, whose monitor is the default input, and plays
# the sound file $2 into it; both end with the session.
play_tone_on_own_sound_server() {
  own_sound_server "$1"
  paplay --device="$1" "$2" &
  tone_player=$!
}
# Starts a sound server of the test's own (its files in "$session/pulse")
# with one null sink named $1 (the program's output; what it plays can be
# recorded from "$1.monitor"); it ends with the session.
own_sound_server() {
  command -v pulseaudio >/dev/null && command -v paplay >/dev/null || fail "pulseaudio is not installed"
  mkdir -p "$session/pulse" && chmod 700 "$session/pulse"
  HOME="$session/pulse" XDG_RUNTIME_DIR="$session/pulse" PULSE_RUNTIME_PATH="$session/pulse" \
    XDG_CONFIG_HOME="$session/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --system=no --disallow-exit --disable-shm=yes \
    -L "module-native-protocol-unix socket=$session/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=$1 rate=48000" >"$session/pulse.log" 2>&1 &
  sound_server=$!
  export PULSE_SERVER="unix:$session/pulse/native"
  for _ in $(seq 1 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || fail "the sound server did not start"
  tone_player=
  trap stop_sound EXIT
}
stop_sound() {
  kill $tone_player "$sound_server" 2>/dev/null
  wait $tone_player "$sound_server" 2>/dev/null
  finish
}
# The loudest tenth of a second of a tone of $2 Hz (1000 unless given; 0
# to 1) in the recording $1 (a mono wave file of 16-bit samples).
tone_level() {
  python3 - "$1" "${2:-1000}" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate = w.getframerate()
raw = w.readframes(w.getnframes())
samples = [v / 32768.0 for v in struct.unpack("<%dh" % (len(raw) // 2), raw)]
n = rate // 10
k = 2 * math.cos(2 * math.pi * float(sys.argv[2]) / rate)
best = 0.0
for start in range(0, len(samples) - n, n):
    s1 = s2 = 0.0
    for x in samples[start:start + n]:
        s1, s2 = x + k * s1 - s2, s1
    best = max(best, 2 * math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / n)
print("%.4f" % best)
PY
}
# The whole frames ($2 bytes each) in the $1-th captured clip of the
# project package $package: its non-empty "Media/*.dv" files in the order
# the capture numbered them ("Video 01.dv", "Video 02.dv"...); 0 when there is
# no such clip yet. Not by time: a clip finished while the next one starts
# can be touched after the next one's first frames.
captured_clip_frames() {
  local file
  file=$(find "$package/Media" -maxdepth 1 -name '*.dv' -size +0 2>/dev/null | sort -V | sed -n "$1p")
  [ -n "$file" ] || { echo 0; return; }
  echo $(( $(stat -c %s "$file") / $2 ))
}
# Writes the project file $1 in the format $2 ("DV-PAL", "HDV1080I25"…)
# with the timeline's video clips $3, a JSON list of clip records.
write_project_file() {
  python3 - "$1" "$2" "$3" <<'PY' || fail "the project file could not be written"
import json, plistlib, re, sys
project = {"version": "4", "videoStandard": sys.argv[2], "playheadPosition": 0, "timelineZoom": 0,
           "lastClipUniqueID": 110, "videoClips": json.loads(sys.argv[3]), "audioClips": []}
text = re.sub(rb"<!DOCTYPE[^>]*>",
              b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.com/DTDs/PropertyList-1.0.dtd">',
              plistlib.dumps(project), count=1)
open(sys.argv[1], "wb").write(text)
PY
}
# Makes the tape $session/fixtures/tape.m2t (one black HDV picture) and the
# preferences of a simulated HDV camcorder playing it, for HDV projects that
# share to the camera; $@ adds preferences.
simulated_hdv_camcorder() {
  fx=$session/fixtures
  mkdir -p "$fx"
  ffmpeg -v error -nostdin -f lavfi -i color=black:size=1440x1080:rate=25:duration=0.04 -frames:v 1 \
    -c:v mpeg2video -f mpegts "$fx/tape.m2t" || fail "ffmpeg could not make the tape"
  write_prefs DefaultVideoFormat HDV1080I25 DefaultShareWindowTab Camera \
    TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t" \
    exportToTapeHDVPrerollDuration 0 exportToTapePostrollDuration 0 "$@"
}
# Makes the package "$session/$1.TorvelProject" ($package, its Media folder
# $media, its project file $project) holding one clip, "Clip 1", on the
# timeline: a $2-second DV-PAL movie with a 440 Hz tone that ffmpeg makes.
one_dv_clip_package() {
  package="$session/$1.TorvelProject"
  media="$package/Media"
  project="$package/$1.TorvelProj"
  mkdir -p "$media"
  ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25:duration="$2" -f lavfi -i sine=frequency=440:duration="$2" \
    -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -ar 48000 -f dv "$media/Clip1.dv" ||
    fail "ffmpeg could not make the clip"
  write_project_file "$project" DV-PAL "[{\"version\": \"4\", \"name\": \"Clip 1\", \"uniqueID\": 101,
    \"class\": \"video\", \"in\": 0, \"out\": $(($2 * 25)), \"type\": 1, \"file\": \"Clip1.dv\", \"track\": 1}]"
}
# Presses the item tagged $3 of the menu $1 ($2 menus right of the
# application's), again while the press finds the menu shut or the item
# off (a loaded machine can lose the click), until $4 (a command) holds.
press_until() {
  local name=$1 rights=$2 tag=$3
  shift 3
  for _ in $(seq 1 5); do
    press_menu_item "$name" "$rights" "$tag" || { xdotool key Escape; sleep 0.5; continue; }
    for _ in $(seq 1 100); do
      "$@" && return 0
      sleep 0.2
    done
  done
  grab "$test_name-$tag-lost"
  fail "$name item $tag did not do its work"
}
# The clips of the saved project $project: "list | name | file | in | out",
# one a line, the list shelfClips or videoClips (the timeline).
saved_clip_rows() {
  plistutil -i "$project" -f xml | python3 -c '
import plistlib, sys
for clip in plistlib.loads(sys.stdin.buffer.read()).get("videoClips", []):
    key = "shelfClips" if clip.get("track") == 0 else "videoClips"
    print(key, "|", clip.get("name"), "|", clip.get("file", ""), "|", clip.get("in"), "|", clip.get("out"))'
}
# The frame $2 of the movie $1 as "$session/$3.png"; png_psnr: the mean
# PSNR in dB of "$session/$1.png" against "$session/$2.png".
frame_png() { ffmpeg -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$session/$3.png" || fail "ffmpeg: frame $2 of $1"; }
png_psnr() { ffmpeg -v info -i "$session/$1.png" -i "$session/$2.png" -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2; }
# The effects pane's Fast/Slow/Reverse, Reverse ticked, applied to the clip
# of the clip viewer at $1 points from the window's left (its slides 85
# apart), again until $3 (a command) holds: a click a loaded machine loses
# is made again (three rounds, a minute each); the chosen effect's
# screenshot is "$2-reverse-chosen". Returns 1 when it never held.
apply_reverse() {
  local clip_x=$1 shot=$2 attempt
  shift 2
  for attempt in 1 2 3; do
    xdotool mousemove --sync $((X + clip_x)) $((Y + 653)) click 1
    sleep 0.5
    xdotool mousemove --sync $((X + 675 + 257)) $((Y + HEIGHT - 210)) click 1
    sleep 1
    xdotool mousemove --sync $((X + 755)) $((Y + 42)) click 1
    sleep 1
    # Reverse ticked (a second round finds it ticked already).
    [ "$attempt" = 1 ] && xdotool mousemove --sync $((X + 690)) $((Y + 391)) click 1
    sleep 0.5
    [ "$attempt" = 1 ] && grab "$shot-reverse-chosen"
    xdotool mousemove --sync $((X + 952)) $((Y + 462)) click 1
    for _ in $(seq 1 600); do
      "$@" && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended before the reversed movie was written"
      sleep 0.1
    done
  done
  return 1
}
# The first clip of the clip viewer, the effects pane, Edge Detection (the
# fourth row under Fast/Slow/Reverse, the Video Effects group's third),
# Apply, until the framework's parameter dialog named for the effect comes
# ($dialog; three rounds, 10 s each); the chosen effect's screenshot is
# "$1-chosen" on the first round.
open_edge_detection_dialog() {
  local attempt
  dialog=
  for attempt in 1 2 3; do
    xdotool mousemove --sync 185 680 click 1
    sleep 0.5
    xdotool mousemove --sync $((X + 675 + 257)) $((Y + HEIGHT - 210)) click 1
    sleep 1
    xdotool mousemove --sync 900 133 click 1
    sleep 1
    [ "$attempt" = 1 ] && grab "$1-chosen"
    xdotool mousemove --sync 1084 489 click 1
    for _ in $(seq 1 100); do
      dialog=$(xdotool search --onlyvisible --name '^Edge Detection$' 2>/dev/null | head -n 1)
      [ -n "$dialog" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended before the effect's dialog came"
      sleep 0.1
    done
  done
  fail "Apply showed no parameter dialog"
}
# The monitor's mean brightness in the screenshot "$1" (grab), the window
# at $X, $Y.
monitor_level() {
  python3 - "$session/$1.rgb" $((X + 48)) $((Y + 33)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
left, top = int(sys.argv[2]), int(sys.argv[3])
total = n = 0
for y in range(top, top + 410, 2):
    for x in range(left, left + 570, 2):
        total += sum(data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]); n += 3
print(round(total / n))
PY
}
# A screenshot of the display half a second on: "$shots/<name>.png" and its
# pixels as "$session/<name>.rgb" (1280 x 800, RGB).
grab() {
  sleep 0.5
  ffmpeg -v error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 "$session/$1.rgb"
}
# The row of a clip's volume envelope line and the longest run of its
# colour on it (the widest clip) in the screenshot $1 taken by grab, within
# the main window at $X, $Y, $WIDTH x $HEIGHT: "y x0 x1", or "0 0 0" when
# none shows.
envelope_line() {
  python3 - "$session/$1.rgb" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
X, Y, W, H = (int(v) for v in sys.argv[2:6])
def line(x, y):
    r, g, b = data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
    return abs(r - 65) < 12 and abs(g - 22) < 12 and abs(b - 97) < 12
best = (0, 0, 0)
for y in range(Y + H - 200, Y + H - 100):
    run = 0
    for x in range(X, X + W):
        run = run + 1 if line(x, y) else 0
        if run > best[2] - best[1]:
            best = (y, x - run + 1, x)
print(*best)
PY
}
# Waits (30 s at most) until no visible window's name matches.
await_gone() {
  for _ in $(seq 1 300); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "the window \"$1\" stayed"
}
# Types the path $2 into the file panel $1 (a save or open panel) and takes
# it. When $3 names a file, its coming shows that Return was taken (a busy
# program leaves the panel on screen until its work is done), and no further
# Return is pressed: it would answer the next alert unseen.
choose() {
  # Keys typed before the panel holds the focus are lost: the name goes in
  # once it does, and is read back (selected and copied) before Return. A
  # busy program takes its keys late, so the copy is read a few times
  # before the name is typed again (which replaces what the field holds);
  # a lost Return is pressed again. Four minutes at most.
  local held= until=$((SECONDS + 240))
  await_focus "$1"
  while [ "$held" != "$2" ] && [ $SECONDS -lt $until ]; do
    xdotool key ctrl+a
    xdotool type --delay 10 "$2"
    for _ in 1 2 3 4 5; do
      xdotool key ctrl+a ctrl+c
      held=$(timeout 5 xclip -o -selection clipboard 2>/dev/null)
      [ "$held" = "$2" ] && break
      kill -0 "$pid" 2>/dev/null || fail "the program ended while the panel was up"
      sleep 1
    done
  done
  if [ "$held" != "$2" ]; then
    grab "$test_name-name-lost"
    fail "the panel's name field never held $2 (it held \"$held\")"
  fi
  while [ $SECONDS -lt $until ]; do
    xdotool key Return
    for _ in $(seq 1 150); do
      xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
      [ -n "${3:-}" ] && [ -e "$3" ] && return 0
      sleep 0.1
    done
  done
  grab "$test_name-panel-stayed"
  fail "the panel stayed open after Return"
}
# Waits (30 s at most) until the window $1 is mapped and holds the keyboard
# focus, so that keys typed next reach the field it focuses on showing.
await_focus() {
  for _ in $(seq 1 300); do
    if xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' &&
       [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(printf '%d' "$1")" ]; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for window $1 to take the focus"
    sleep 0.1
  done
  fail "window $1 never took the keyboard focus"
}
# Presses the key $1 (Escape...) in the window $2 once it holds the focus,
# through the display's own input, and lets it go again. A key sent with
# `xdotool key --window` to a window that closes on the press has its
# release sent to that window, gone by then: the display holds the key down
# and repeats it into the next window (a panel opened next would take the
# repeats as Cancel).
press_key_in_focus() {
  await_focus "$2"
  xdotool key "$1"
  xdotool keyup "$1"
}
# A user with no project is greeted by the welcome window: waits for it
# (30 s at most) and puts it out of the way of the main window's checks.
put_welcome_away() {
  await_name '^Welcome to Torvel$'
  xdotool windowunmap --sync "$found"
}
# Makes the package $1 of an empty project in the format $2 (DV-PAL,
# DV-NTSC...): its Media folder and a project file named after the package.
empty_project() {
  local name
  name=$(basename "$1" .TorvelProject)
  mkdir -p "$1/Media"
  cat >"$1/$name.TorvelProj" <<PROJECT
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.invalid/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>version</key>
	<string>4.1</string>
	<key>videoStandard</key>
	<string>$2</string>
	<key>playheadPosition</key>
	<integer>0</integer>
	<key>lastClipUniqueID</key>
	<integer>1</integer>
	<key>videoClips</key>
	<array/>
	<key>audioClips</key>
	<array/>
</dict>
</plist>
PROJECT
}
# Starts the program on the empty DV-PAL project "$session/$1.TorvelProject"
# ($package, its project file $project), made first, and waits (60 s at
# most) for its window, "$1 — DV PAL": $main, activated, its geometry in
# $X, $Y, $WIDTH, $HEIGHT. The preferences are written before.
start_empty_project() {
  package="$session/$1.TorvelProject"
  project="$package/$1.TorvelProj"
  empty_project "$package" DV-PAL
  start "$package"
  await_name "^$1 — DV PAL\$" 600
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
# Waits (120 s at most) for the move of a still that the program renders
# into a DV-PAL clip of its own in "$package/Media" ("Video N.dv") to be
# whole: 2 s, 50 frames of 144,000 bytes, counted again by ffprobe; sets
# $rendered. $1, when given, is a command run first and again every 30 s
# while no clip is whole (a press a loaded machine can lose). Fails, with
# the screenshot "<test name>-no-render", when the program ends, shows an
# alert (traced with TORVEL_TRACE_ALERTS=1) or renders nothing in time.
await_rendered_move() {
  local press=${1:-} alerts n f
  alerts=$(grep -ac '^alert: .* | shown$' "$session/log")
  rendered=
  for n in $(seq 1 1200); do
    [ -n "$press" ] && [ $((n % 300)) = 1 ] && $press
    for f in "$package"/Media/Video\ [0-9]*.dv; do
      [ -f "$f" ] && [ "$(stat -c %s "$f")" = 7200000 ] && rendered=$f
    done
    [ -n "$rendered" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while rendering"
    if [ "$(grep -ac '^alert: .* | shown$' "$session/log")" != "$alerts" ]; then
      grab "$test_name-no-render"
      fail "an alert came while rendering: $(grep -a '^alert: .* | shown$' "$session/log" | tail -n 1)"
    fi
    sleep 0.1
  done
  [ -n "$rendered" ] || { grab "$test_name-no-render"; ls -l "$package/Media" >&2; fail "no rendered clip of 50 frames"; }
  [ "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$rendered")" = 50 ] ||
    fail "the rendered clip $rendered does not hold 50 frames"
}
# Asks the window $1 to close as a window manager's close box does.
close_box() {
  python3 - "$DISPLAY" "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit(1)
event = Event()
event.message.type = 33  # ClientMessage
event.message.window = int(sys.argv[2])
event.message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.message.format = 32
event.message.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, int(sys.argv[2]), 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
PY
}
# Saves the window $main (Ctrl+S, pressed again while the file does not
# change) until the lines the function $1 prints match the pattern $2 (or,
# with -v before the pattern, stop matching); 60 s at most, false after.
await_saved() {
  local lister=$1 invert=
  shift
  [ "$1" = -v ] && { invert=1; shift; }
  for _ in $(seq 1 60); do
    xdotool key --window "$main" ctrl+s
    sleep 1
    if [ -n "$invert" ]; then
      "$lister" | grep -q "$1" || return 0
    else
      "$lister" | grep -q "$1" && return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while saving"
  done
  return 1
}
# The automatic movie's tests.
#   autoreel_tape SECONDS ...   the tape of a simulated DV camcorder,
#                               "$session/fixtures/tape.dv" ($tape, its frames
#                               in $tape_frames): one DV-PAL recording with a
#                               tone of its own for each length given (the
#                               n-th at 300 n Hz), each a day after the one
#                               before.
#   autoreel_songs SECONDS N    N songs of that length in the user's music
#                               folder, "Song 1"... by "The Testers" (the n-th
#                               at 800 + 200 n Hz).
#   choose_autoreel             File > Make an Automatic Movie… until the
#                               set-up panel shows.
#   autoreel_log_has LINE T     waits (T tenths of a second at most) for the
#                               log line; fails when the program ends or,
#                               unless $autoreel_may_end is set, the run ends
#                               early.
#   autoreel_choose_songs ROW ...  Choose Music in the set-up panel, then
#                               each browser row given dragged into the
#                               panel's list; the chooser's client area at
#                               $CX, $CY.
#   autoreel_songs_ok N         OK in the song choice, which must take N songs.
#   autoreel_start              Start in the set-up panel, until the run begins.
autoreel_tape() {
  local fx=$session/fixtures part=0 seconds parts=()
  mkdir -p "$fx"
  for seconds in "$@"; do
    ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25:duration=$seconds" \
      -f lavfi -i "sine=frequency=$((300 * (part + 1))):sample_rate=48000:duration=$seconds" -shortest \
      -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 \
      -metadata creation_time="$(date -u -d "2006-05-11 +$part days" +%Y-%m-%dT10:00:00Z)" \
      -f dv "$fx/part$part.dv" || fail "ffmpeg: recording $part"
    parts+=("$fx/part$part.dv")
    part=$((part + 1))
  done
  tape=$fx/tape.dv
  cat "${parts[@]}" >"$tape"
  tape_frames=$(($(stat -c %s "$tape") / 144000))
}
autoreel_songs() {
  local n
  mkdir -p "$session/Music"
  for n in $(seq 1 "$2"); do
    ffmpeg -v error -f lavfi -i "sine=frequency=$((800 + 200 * n)):sample_rate=48000:duration=$1" -ac 2 \
      -metadata title="Song $n" -metadata artist="The Testers" "$session/Music/song$n.wav" || fail "ffmpeg: song $n"
  done
}
choose_autoreel() {
  for _ in $(seq 1 10); do
    if press_file_item 140; then
      for _ in $(seq 1 100); do
        grep -q "automatic movie: set-up panel shown" "$session/log" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the set-up panel"
        sleep 0.1
      done
    fi
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
  done
  fail "File > Make an Automatic Movie could not be chosen"
}
autoreel_log_has() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$session/log" && return 0
    if [ -z "${autoreel_may_end:-}" ] && grep -q -- "automatic movie: ended" "$session/log"; then
      grab "$test_name-ended"
      fail "the run ended early"
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}
# The set-up sheet hangs 480 wide and 300 high from the top of the main
# window, centred; Choose Music stands at its right, 139 points down. The
# song choice's browser fills the left of its window: the song rows start
# 145 points down, 16 apart; its own list fills the right.
autoreel_choose_songs() {
  local row x y to_x to_y
  eval "$(xdotool getwindowgeometry --shell "$main")"
  for _ in $(seq 1 10); do
    xdotool mousemove --sync $((X + WIDTH / 2 + 155)) $((Y + 19 + 139)) click 1
    autoreel_log_has "automatic movie: song choice shown" 100 && break
  done
  autoreel_log_has "automatic movie: song choice shown" 10 ||
    { grab "$test_name-no-song-choice"; fail "Choose Music did not open the song choice"; }
  await_name '^Choose Music$'
  chooser=$found
  # The browser reads the music library on its first showing.
  autoreel_log_has "the music library holds" 1200 || fail "the song choice's browser did not read the music library"
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  CX=$X CY=$Y
  for row in "$@"; do
    y=$((CY + 145 + 16 * row)) x=$((CX + 80)) to_x=$((CX + 520)) to_y=$((CY + 200 + 16 * row))
    xdotool mousemove --sync "$x" "$y" click 1
    sleep 0.3
    xdotool mousemove --sync "$x" "$y" mousedown 1
    for step in $(seq 1 16); do
      xdotool mousemove --sync $((x + (to_x - x) * step / 16)) $((y + (to_y - y) * step / 16))
      sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.5
  done
}
# OK stands at the song choice's lower right.
autoreel_songs_ok() {
  for _ in $(seq 1 5); do
    xdotool mousemove --sync $((CX + 632)) $((CY + 451)) click 1
    autoreel_log_has "automatic movie: song choice ended" 100 && break
  done
  autoreel_log_has "automatic movie: song choice ended with $1 songs" 10 ||
    fail "the song choice did not take $1 songs: $(grep "song choice ended" "$session/log")"
}
# Start is the set-up sheet's lower right button.
autoreel_start() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  for _ in $(seq 1 10); do
    xdotool mousemove --sync $((X + WIDTH / 2 + 172)) $((Y + 19 + 270)) click 1
    autoreel_log_has "automatic movie: started" 100 && break
  done
  autoreel_log_has "automatic movie: started" 600 || fail "Start did not begin the run"
}
# The camera and photos window tests' clicks and log waits, in the main
# window at $X, $Y, $WIDTH x $HEIGHT:
#   click_at X Y          clicks the window's point X from its left and Y
#                         from its bottom, then moves the pointer off it
#   count_of LINE         how many lines of the program's log hold LINE
#   log_has LINE [TENTHS] waits (10 s unless told) for LINE in the log
#   until_logged LINE CMD...  does CMD (a click or keys) again, 8 times at
#                         most, until the log holds one more LINE than
#                         before: a loaded machine can lose a press
click_at() {
  xdotool mousemove --sync $((X + $1)) $((Y + HEIGHT - $2)) click 1
  xdotool mousemove --sync $((X + 500)) $((Y + 100))
}
count_of() { grep -c -- "$1" "$session/log"; }
log_has() {
  for _ in $(seq 1 "${2:-100}"); do
    grep -q -- "$1" "$session/log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  return 1
}
until_logged() {
  local line=$1 before
  shift
  before=$(count_of "$line")
  for _ in $(seq 1 8); do
    "$@"
    for _ in $(seq 1 100); do
      [ "$(count_of "$line")" -gt "$before" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$line\""
      sleep 0.1
    done
  done
  grab "$test_name-lost-press"
  fail "no \"$line\" after $*"
}
#   click_until X Y LINE  click_at X Y until the log holds one more LINE
click_until() { until_logged "$3" click_at "$1" "$2"; }
# Starts an empty DV-PAL project "Portrait" whose photo library is
# $library and whose pan and zoom lasts $portrait_move_seconds (2 s unless
# set; tracing photos and alerts, thumbnails cached in the session), shows
# the photos pane and
# chooses the library's photo "Portrait": $main, its geometry ($X, $Y,
# $WIDTH, $HEIGHT), $package, $top (the pane's height in points) and
#   pane_at X Y / pane_click X Y   a place in the photos pane, clicked
start_on_portrait_photo() {
  write_prefs DefaultVideoFormat DV-PAL DefaultDirectory "$session" ImportToTimeline true \
    PhotoLibraryFolder "$library" DefaultPanZoomDuration "${portrait_move_seconds:-2.0}" EnablePansweep true PanZoomStartZoom 1.0 PanZoomEndZoom 1.01 \
    PanZoomOffsetStartX 0.0 PanZoomOffsetStartY 0.0 PanZoomOffsetEndX 0.0 PanZoomOffsetEndY 0.0
  package="$session/Portrait.TorvelProject"
  empty_project "$package" DV-PAL
  export TORVEL_TRACE_PHOTOS=1 TORVEL_TRACE_ALERTS=1 XDG_CACHE_HOME="$session/cache"
  start "$package"
  await_name '^Portrait — DV PAL$' 600
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
  pane_at() { echo "$((X + 675 + $1)) $((Y + HEIGHT - 236 - $2))"; }
  pane_click() { xdotool mousemove $(pane_at "$1" "$2"); sleep 0.2; xdotool click 1; }
  local shown=
  for _ in $(seq 1 10); do
    xdotool mousemove --sync $((X + 675 + 73)) $((Y + HEIGHT - 210)) click 1
    await_log "photos pane shows" 20 && { shown=1; break; }
  done
  [ -n "$shown" ] || fail "the photos pane did not show"
  read -r top _ <<<"$(grep -o 'photos pane shows, .*' "$session/log" | tail -n 1 |
    sed -E 's/.*shows, ([0-9]+) points high.*/\1/')"
  for _ in $(seq 1 10); do
    pane_click 38 $((top - 30 - 36))
    await_log "still preview shows .*(Portrait)" 20 && break
  done
  await_log "still preview shows .*(Portrait)" 4 || fail "the photo was not chosen"
}
# Answers with OK the alert that a web-camera recording lost pictures, if
# one stands unanswered: a busy machine may miss pictures, and the program
# rightly says so.
answer_pictures_lost() {
  local title='^alert: Some pictures were lost during the recording'
  [ "$(count_of "$title | shown")" -gt "$(count_of "$title | answered")" ] || return 0
  for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$window" = "$main" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$window" | sed 's/^/ALERT_/')"
    xdotool mousemove --sync $((ALERT_X + ALERT_WIDTH - 69)) $((ALERT_Y + ALERT_HEIGHT - 32)) click 1
  done
}
# Starts the program on $package and waits (60 s) for its main window,
# named as the pattern $1: $main, its geometry ($X, $Y, $WIDTH, $HEIGHT)
# and the camera view's width ($video_width).
# An HDV camcorder on the simulated bus playing a 40 s transport-stream
# tape made by ffmpeg (1440 x 1080 at 25 fps, a 1 kHz tone), a disk made
# slow (each picture written takes 120 ms longer) so that the decoder falls
# behind the tape, and the empty HDV project "$1" in the camera window;
# the tape is $fx/tape.m2t; movies lists the movies captured into $package,
# frames_of the pictures one holds.
# Camera mode, Play on the simulated tape and Import, then waits until the
# capture's first movie is in the package.
start_hdv_import() {
  click_until $switch_x $switch_y "camera: state 2"
  click_until $play_x $transport_y "camera: state 3"
  click_until $middle $import_y "camera: capture started"
  local _
  for _ in $(seq 1 600); do
    [ -n "$(movies)" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while capturing"
    sleep 0.1
  done
  [ -n "$(movies)" ] || fail "no movie for the capture"
}

# Saves (Ctrl+S, pressed again while nothing changes) until the project file
# given lists at least the number of captured movies given on the shelf;
# sets shelf to the count it read.
await_saved_captures() {
  local file=$1 wanted=$2 attempt
  for attempt in $(seq 1 100); do
    [ $((attempt % 15)) = 1 ] && xdotool key --window "$main" ctrl+s
    shelf=$(python3 -c '
import plistlib, sys
p = plistlib.load(open(sys.argv[1], "rb"))
print(len([c for c in p.get("videoClips", []) if c.get("track") == 0 and c.get("file", "").endswith(".mov")]))' \
      "$file" 2>/dev/null)
    [ "${shelf:-0}" -ge "$wanted" ] && break
    sleep 0.2
  done
}

start_hdv_camera() {
  local tool="${TORVEL_SOURCE_DIR:-$(dirname "$0")/../..}/strandel/ts/tests/hdv_fixture.py"
  fx=$session/fixtures
  [ -f "$tool" ] || fail "no $tool"
  mkdir -p "$fx"
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=25:duration=40" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=40" \
    -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
    -c:a mp2 -b:a 384k -ac 2 -f mpegts -pes_payload_size 0 -muxrate 27M "$fx/plain.ts" || fail "ffmpeg: the tape"
  python3 "$tool" "$fx/plain.ts" "$fx/tape.m2t" --registration TSHV --aux || fail "the tape's HDV packs"
  write_prefs DefaultVideoFormat HDV1080I25 TapelinkBusBackend simulated SimulatedCamcorderTape "$fx/tape.m2t"
  package="$session/$1.TorvelProject"
  empty_project "$package" HDV1080I25
  cd "$session" || fail "no session folder"
  export TORVEL_TRACE_CAMERA=1 TORVEL_TRACE_ALERTS=1 TORVEL_HDV_SLOW_WRITE_MS=120
  start_camera_window "^$1 — "
  # The camera window's switch, Import button and transport.
  switch_x=57 switch_y=204
  middle=$((10 + video_width / 2))
  import_y=244 transport_y=208
  play_x=$middle stop_x=$((middle - 48))
}
movies() { ls "$package/Media/"*.mov 2>/dev/null; }
# The pictures the movie file $1 holds (its samples, whatever its edit says).
frames_of() {
  ffprobe -v error -ignore_editlist 1 -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1" 2>/dev/null
}
# The first captured movie ($movie) and its pictures ($frames), waited for
# (30 s at most) until ffprobe reads some.
await_first_movie() {
  movie=$(movies | head -n 1)
  for _ in $(seq 1 300); do
    frames=$(frames_of "$movie")
    [ -n "$frames" ] && [ "$frames" -gt 0 ] && return 0
    sleep 0.1
  done
}
# The line number of the first log line holding $1; empty without one.
line_of() { grep -n -m 1 -- "$1" "$session/log" | cut -d: -f1; }
start_camera_window() {
  start "$package"
  await_name "$1" 600
  main=$found
  xdotool windowactivate --sync "$main" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$main")"
  video_width=$((WIDTH - 365))
}
# The timeline as the program traces it (TORVEL_TRACE_TIMELINE=1, exported
# before start): the tracks change without a save, which would clear the
# undo steps.
#   traced KIND           the last traced line of KIND (video, audio, head)
#   traced_names          the names of the video track's clips, one a line
#   await_traced KIND PATTERN [TENTHS]   waits (10 s unless told) until the
#                         last KIND line matches the extended PATTERN
#   await_untraced KIND PATTERN [TENTHS]   ... until it no longer does
traced() { grep "^timeline: $1" "$session/log" | tail -n 1; }
traced_names() {
  traced video | awk 'BEGIN { FS = " \\| " } { for (i = 2; i <= NF; i++) print $i }' |
    sed -E 's/^[0-9]+ (.*) -?[0-9]+--?[0-9]+( .*)?$/\1/'
}
await_traced() {
  for _ in $(seq 1 "${3:-100}"); do
    traced "$1" | grep -qE -- "$2" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the $1 track to show \"$2\""
    sleep 0.1
  done
  return 1
}
await_untraced() {
  for _ in $(seq 1 "${3:-100}"); do
    traced "$1" | grep -qE -- "$2" || return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the $1 track to lose \"$2\""
    sleep 0.1
  done
  return 1
}
# The alerts the program traces (TORVEL_TRACE_ALERTS=1, exported before
# start):
#   alert_shown TITLE      how many times the alert TITLE was shown
#   answer_titled_alert TITLE BEFORE SHOT [ANSWER]   waits (60 s at most) for
#                          the alert TITLE to be shown more than BEFORE
#                          times, takes the screenshot SHOT and answers it:
#                          ANSWER is a key (Return, the default button,
#                          unless told; Escape, Cancel) or dont-save, a
#                          click on the leftmost button. The alert is a
#                          window of its own or a sheet on $main. Given again
#                          while the alert stays (a loaded machine can lose
#                          a press).
# Presses the key $2 in the alert window $1. The key goes through the
# keyboard, not to the window by its number: an alert that the press
# answers is gone before the release, and a release sent to a window that
# is gone fails, leaving the key held and repeating into the next window
# (which answered the next alert before it was seen).
key_to_alert() {
  xdotool windowactivate --sync "$1" 2>/dev/null
  xdotool key "$2"
}
alert_shown() { grep -ac -- "^alert: $1 | shown\$" "$session/log"; }
answer_titled_alert() {
  local title=$1 before=$2 shot=$3 answer=${4:-Return} answered alone
  for _ in $(seq 1 600); do
    [ "$(alert_shown "$title")" -gt "$before" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the alert \"$title\""
    sleep 0.1
  done
  [ "$(alert_shown "$title")" -gt "$before" ] || fail "no alert \"$title\""
  grab "$shot"
  answered=$(grep -ac -- "^alert: $title | answered\$" "$session/log")
  for _ in $(seq 1 20); do
    # An alert of its own: a window 130 to 300 points high.
    alone=
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      [ "$HEIGHT" -ge 130 ] && [ "$HEIGHT" -lt 300 ] || continue
      alone=1
      if [ "$answer" = dont-save ]; then
        xdotool windowactivate --sync "$w" 2>/dev/null
        press_leftmost_alert_button "$shot" $((X + WIDTH / 2)) "$Y"
      else
        key_to_alert "$w" "$answer"
      fi
    done
    # Else a sheet on the main window $main, centred under its top.
    if [ -z "$alone" ] && [ -n "${main:-}" ]; then
      xdotool windowactivate --sync "$main" 2>/dev/null
      eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"
      if [ "$answer" = dont-save ]; then
        press_leftmost_alert_button "$shot" $((X + WIDTH / 2)) "$Y"
      else
        xdotool key "$answer"
      fi
    fi
    for _ in $(seq 1 30); do
      [ "$(grep -ac -- "^alert: $title | answered\$" "$session/log")" -gt "$answered" ] && return 0
      sleep 0.1
    done
  done
  fail "the alert \"$title\" was not answered"
}
# Clicks the leftmost button (Don't Save of a save question) of the alert
# 440 points wide centred on x $2 below y $3, found in the screenshot $1:
# the alert's background runs down its left margin to its bottom (the
# first run there 30 points long), and its buttons stand in a row 31
# points above that.
press_leftmost_alert_button() {
  local at
  at=$(python3 - "$session/$1.rgb" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
centre, top = int(sys.argv[2]), int(sys.argv[3])
px = lambda x, y: data[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
left = centre - 220
# The first run of one colour 30 points or longer down the margin.
start, y = top, top
while y < 799:
    y += 1
    if px(left + 8, y) != px(left + 8, start):
        if y - start >= 30:
            break
        start = y
background = px(left + 8, start)
row = y - 1 - 31
x = left + 100
while x < left + 440 and px(x, row) == background:
    x += 1
print(x + 40, row)
PY
)
  # shellcheck disable=SC2086
  xdotool mousemove --sync $at click 1
}
# A second copy of the program started with the arguments, in the same
# session's folders, its output in "$session/second.log":
#   second_copy ARGUMENT ...         waits (60 s at most) for its end and
#                                    fails unless it handed its files to the
#                                    running copy and ended with status 0
#   start_second_copy ARGUMENT ...   starts it in the background ($second)
#   await_second_copy                waits for that one as second_copy does
start_second_copy() {
  HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/runtime" \
    "$program" "$@" >"$session/second.log" 2>&1 &
  second=$!
}
second_copy() {
  start_second_copy "$@"
  await_second_copy
}
await_second_copy() {
  local status
  for _ in $(seq 1 600); do
    kill -0 "$second" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$second" 2>/dev/null && { cat "$session/second.log" >&2; fail "the second copy did not end"; }
  wait "$second"
  status=$?
  second=
  [ "$status" -eq 0 ] || { cat "$session/second.log" >&2; fail "the second copy ended with status $status"; }
  grep -q "another copy is running in this session; it opens the files" "$session/second.log" ||
    { cat "$session/second.log" >&2; fail "the second copy did not hand its files over"; }
  grep -q "Torvel started" "$session/second.log" && fail "the second copy started its window"
  return 0
}
# For a person watching (scripts/demo.sh): with TORVEL_DEMO_PAUSE set, each
# press, click and typed text is followed by that many seconds' pause.
if [ -n "${TORVEL_DEMO_PAUSE:-}" ]; then
  xdotool() {
    local status=0
    command xdotool "$@" || status=$?
    case " $* " in
      *" click "* | *" key "* | *" keydown "* | *" mouseup "* | *" type "*) sleep "$TORVEL_DEMO_PAUSE" ;;
    esac
    return $status
  }
fi
