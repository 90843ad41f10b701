#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a bounded time over its
# committed seed corpus, a few at a time. New inputs go to build/fuzz/work, crashes to
# build/fuzz/artifacts; a crash fails the run (make it a regression input under
# tests/fuzz/regressions/<target>/, which the normal test suite replays).
#   QV_FUZZ_SECONDS  seconds per target (30)      QV_FUZZ_PARALLEL  targets at once (3)
#   --seeds          rewrite tests/fuzz/corpus/ with our own writers instead of fuzzing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=${QV_JOBS:-$(nproc)}
build="$root/build/fuzz"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF > "$build/configure.log" 2>&1 || {
  cat "$build/configure.log"
  exit 1
}
cmake --build "$build" -j "$jobs"

if [ "${1:-}" = "--seeds" ]; then
  rm -rf "$root/tests/fuzz/corpus"
  "$build/fuzz/fuzz_make_seeds" "$root/tests/fuzz/corpus"
  exit 0
fi

seconds=${QV_FUZZ_SECONDS:-30}
parallel=${QV_FUZZ_PARALLEL:-3}
mkdir -p "$build/work" "$build/artifacts" "$build/logs"

# Leaves the target's exit status in logs/<name>.status.
run_target() {
  local name=$1 status=0
  mkdir -p "$build/work/$name"
  LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
    "$build/work/$name" "$root/tests/fuzz/corpus/$name" > "$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" > "$build/logs/$name.status"
}

names=()
for program in "$build"/fuzz/fuzz_*; do
  name=$(basename "$program")
  name=${name#fuzz_}
  [ "$name" = "make_seeds" ] && continue
  names+=("$name")
done

for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $name for ${seconds}s"
  rm -f "$build/logs/$name.status"
  run_target "$name" &
done
wait

failed=()
for name in "${names[@]}"; do
  [ "$(cat "$build/logs/$name.status" 2>/dev/null || echo 1)" = "0" ] || failed+=("$name")
done

for name in "${names[@]}"; do
  echo "$name: $(grep -h -E '^stat::(number_of_executed_units|new_units_added)' "$build/logs/$name.log" | tr '\n' ' ')"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== fuzz_$name failed; the end of its log ($build/logs/$name.log):"
    tail -n 60 "$build/logs/$name.log"
  done
  exit 1
fi
echo "fuzzing found nothing"
