#!/usr/bin/env bash
# Installs what is missing, builds Torvel and starts it. With no display it
# runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_TESTS=OFF >/dev/null
cmake --build build/release -j "${TORVEL_JOBS:-$(nproc)}" --target torvel
exec build/release/app/torvel "$@"
