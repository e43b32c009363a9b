# Sourced by the window tests that drop files from another program's window
# onto the running program, after session.sh, with $drag_source naming the
# drag source program (torvel_drag_source):
#   drag_in FILE TO_X TO_Y SHOT [BY_X BY_Y]   drops FILE at the screen's
#                         point TO_X, TO_Y (by BY_X, BY_Y first when given)
#   end_source            ends the drag source of the last drop
# The drag source ends with the session.
source_pid=
end_source() {
  if [ -n "$source_pid" ]; then
    kill "$source_pid" 2>/dev/null
    wait "$source_pid" 2>/dev/null
  fi
  source_pid=
}
stop_source() { end_source; finish; }
trap stop_source EXIT

# The other program's window, over the main window's top left corner: a
# press in it starts the drag of the file $1, carried in steps to $2, $3
# (on the screen) and let go; screenshots named $4 on the first try. A drag
# the loaded machine lost (no drop reported) is made again.
drag_in() {
  local file=$1 to_x=$2 to_y=$3 shot=$4 by_x=${5:-} by_y=${6:-} dropped= tries
  end_source
  for tries in 1 2 3; do
    "$drag_source" "Torvel drag source" "$file" >"$session/source.log" 2>&1 &
    source_pid=$!
    for _ in $(seq 1 300); do
      grep -q '^ready' "$session/source.log" && break
      kill -0 "$source_pid" 2>/dev/null || fail "the drag source ended: $(cat "$session/source.log")"
      sleep 0.1
    done
    source_window=$(xdotool search --onlyvisible --name '^Torvel drag source$' 2>/dev/null | head -n 1)
    [ -n "$source_window" ] || fail "no window for the drag source"
    xdotool windowraise "$source_window" 2>/dev/null
    sleep 0.5
    [ "$tries" = 1 ] && grab "$shot-source"
    local from_x=80 from_y=60 steps=20
    xdotool mousemove "$from_x" "$from_y"
    sleep 0.3
    xdotool mousedown 1
    # By a point on the way first, when one is given, lingering there
    # (moving a little) while the view answers the drag.
    if [ -n "$by_x" ]; then
      for i in $(seq 1 "$steps"); do
        xdotool mousemove $((from_x + (by_x - from_x) * i / steps)) $((from_y + (by_y - from_y) * i / steps))
        sleep 0.15
      done
      for i in $(seq 1 8); do
        xdotool mousemove $((by_x + i % 2 * 4)) "$by_y"
        sleep 0.25
      done
      [ "$tries" = 1 ] && grab "$shot-by"
      from_x=$by_x from_y=$by_y
    fi
    for i in $(seq 1 "$steps"); do
      xdotool mousemove $((from_x + (to_x - from_x) * i / steps)) $((from_y + (to_y - from_y) * i / steps))
      sleep 0.15
    done
    sleep 0.5
    [ "$tries" = 1 ] && grab "$shot-over"
    xdotool mouseup 1
    for _ in $(seq 1 100); do
      grep -q '^dropped' "$session/source.log" && break
      sleep 0.1
    done
    # The source stays to answer the program's reading of the drop; a
    # refused try is ended before the next.
    grep -q '^dropped copy\|^dropped move\|^dropped link' "$session/source.log" && return 0
    end_source
  done
  fail "the program took no drop: $(cat "$session/source.log")"
}
