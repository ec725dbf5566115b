#!/usr/bin/env bash
# Installs what is missing, builds every program and starts Lumeda: its window,
# with a probe simulated inside the program, when a display is there
# (DISPLAY or WAYLAND_DISPLAY set); otherwise the service demonstration in the
# terminal. Arguments are passed to the window program (lumeda --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEDA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/lumeda" --simulate "$@"
fi

status=0
"$build/lumeda" --demo || status=$?
echo "No display here: start the window on a desktop with $build/lumeda --simulate (see $build/lumeda --help)."
exit "$status"
