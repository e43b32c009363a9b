#!/usr/bin/env bash
# Runs the program with a session of its own: home, configuration, data and
# runtime folders in a temporary folder, so it neither sees other copies nor
# touches the user's preferences.
set -u
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/runtime" && chmod 700 "$session/runtime"
HOME="$session" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
  XDG_RUNTIME_DIR="$session/runtime" "$@"
