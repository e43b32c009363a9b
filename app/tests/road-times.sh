# Sourced by the road's window tests, for the road's benchmark (bench/road):
# with TORVEL_ROAD_TIMES naming a file, the seconds of each step and the
# program's peak memory (before each quit) are added to it, road_keep
# copies a file beside it, and the test's own pauses are cut to a tenth of
# a second (its polls keep their pace). Without it, all of this does nothing.
step_began=$(date +%s.%N)
road_step() {
  [ -n "${TORVEL_ROAD_TIMES:-}" ] || return 0
  local now
  now=$(date +%s.%N)
  awk -v step="$1" -v a="$step_began" -v b="$now" 'BEGIN { printf "step %s %.2f\n", step, b - a }' >>"$TORVEL_ROAD_TIMES"
  step_began=$now
}
peak_memory() {
  [ -n "${TORVEL_ROAD_TIMES:-}" ] || return 0
  awk '/^VmHWM:/ { print "peak", $2 }' "/proc/$pid/status" >>"$TORVEL_ROAD_TIMES"
}
road_keep() { # file [name]
  [ -n "${TORVEL_ROAD_TIMES:-}" ] || return 0
  cp "$1" "$(dirname "$TORVEL_ROAD_TIMES")/${2:-$(basename "$1")}"
}
if [ -n "${TORVEL_ROAD_TIMES:-}" ]; then
  sleep() { command sleep "$(awk -v s="$1" 'BEGIN { print (s > 0.1 ? 0.1 : s) }')"; }
fi
