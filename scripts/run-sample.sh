#!/usr/bin/env bash
# Builds the system optimised and runs its main job on the built-in sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/bin/sample" ]; then
  "$build/bin/sample" "$@"
fi
