#!/usr/bin/env bash
# Builds the system optimised and runs its main job on the built-in sample: the program `sample`
# makes the sample installation media and installs them into a game folder (default
# build/release/sample-game; give another as the first argument, --help for more).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
"$build/bin/sample" "$@"
