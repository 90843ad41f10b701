#!/usr/bin/env bash
# Builds the system and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, then runs them.
# Then builds the threading tests a second time under ThreadSanitizer and runs those.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=${QV_JOBS:-$(nproc)}
build="$root/build/test"
# In CI the set-up above installs every tool the tests use: there a test that skips fails.
skips_fail=OFF
[ -n "${CI:-}" ] && skips_fail=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF -DQV_SKIPS_FAIL=$skips_fail
cmake --build "$build" -j "$jobs"

# Every test keeps its files below one folder of this run, removed at its end, so that a test
# that crashed leaves nothing behind. Servers the tests start as other users read files there.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-tests-XXXXXX")
chmod 755 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR="$run_tmp"

ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error

# In CI also a bounded run of every fuzz target (a few minutes).
if [ -n "${CI:-}" ]; then
  "$root/scripts/fuzz.sh"
fi

if [ -f "$root/scripts/test-tsan.sh" ]; then
  "$root/scripts/test-tsan.sh"
fi
