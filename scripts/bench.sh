#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each; every one prints its figure against its reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  [ -n "${1:-}" ] && [[ "$(basename "$b")" != *"$1"* ]] && continue
  echo "== $(basename "$b")"
  "$b"
done
