# Sourced by the window tests after they set test_name: a session folder of the
# test's own ($session, removed at exit), the program's process ($pid, ended at
# exit) and fail, which prints the program's log when there is one.
session=$(mktemp -d)
pid=
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$session"
}
trap finish EXIT
fail() {
  echo "$test_name: $*" >&2
  [ -f "$session/log" ] && cat "$session/log" >&2
  exit 1
}
