#!/usr/bin/env bash
# Installs what is missing, builds and starts Lumeda.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEDA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target lumeda
exec "$build/lumeda" "$@"
