#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a bounded time over its
# committed seed corpus and former crashes, a few at a time. First it proves the run can be
# trusted: a canary with one fault of each kind (undefined behaviour, memory error, leak, broken
# promise) must fail and leave its input, and every target must reach the functions
# tests/fuzz/reach.txt names from its committed inputs alone (libFuzzer's -print_coverage=1).
# New inputs go to build/fuzz/work, crashes to build/fuzz/artifacts; any finding fails the run
# (make it a regression input under tests/fuzz/regressions/<target>/, which the normal test suite
# replays), and so does a target that leaves anything in its temporary folder.
#   QV_FUZZ_SECONDS  seconds per target (20)      QV_FUZZ_PARALLEL  targets at once (4)
#   --seeds          rewrite tests/fuzz/corpus/ with our own writers instead of fuzzing
#   --reach          only the reach check, printing what each target covers to build/fuzz/coverage/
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

fuzz="$root/tests/fuzz"
if [ "${1:-}" = "--seeds" ]; then
  rm -rf "$fuzz/corpus"
  "$build/fuzz/fuzz_make_seeds" "$fuzz/corpus"
  exit 0
fi

seconds=${QV_FUZZ_SECONDS:-20}
parallel=${QV_FUZZ_PARALLEL:-4}
# Every finding stops the program with its stack; libFuzzer then writes the input out.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
reports='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: UndefinedBehaviorSanitizer'

names=()
for program in "$build"/fuzz/fuzz_*; do
  name=$(basename "$program")
  name=${name#fuzz_}
  [ "$name" = "make_seeds" ] && continue
  names+=("$name")
done

# Runs a program with its own empty TMPDIR and no terminal to read from; the program's status
# goes to $2.status. Standard error is closed for the code under test (-close_fd_mask=2), not for
# libFuzzer and the sanitizers: logs stay small, reports stay in.
in_own_tmp() {
  local tmp=$1 status_file=$2
  shift 2
  rm -rf "$tmp"
  mkdir -p "$tmp"
  local status=0
  TMPDIR="$tmp" "$@" < /dev/null || status=$?
  echo "$status" > "$status_file"
}

# The canary: each fault must fail the program and leave an artifact.
canary="$build/canary"
rm -rf "$canary"
mkdir -p "$canary/inputs"
canary_failed=0
for kind in u a l t; do
  # A corpus folder, as the fuzz runs below read theirs.
  mkdir -p "$canary/inputs/$kind" "$canary/$kind"
  printf '%s%s' "$kind" "$kind" > "$canary/inputs/$kind/input"
  in_own_tmp "$canary/tmp" "$canary/$kind.status" "$build/fuzz/sanitizer_canary" -runs=10 -close_fd_mask=2 \
    -artifact_prefix="$canary/$kind/" "$canary/inputs/$kind" > "$canary/$kind.log" 2>&1
  if [ "$(cat "$canary/$kind.status")" = "0" ] || [ -z "$(ls -A "$canary/$kind")" ] ||
     ! grep -Eq "$reports|deadly signal" "$canary/$kind.log"; then
    echo "== the canary's '$kind' fault did not fail the run with a report and an artifact ($canary/$kind.log):"
    tail -n 30 "$canary/$kind.log"
    canary_failed=1
  fi
done
[ "$canary_failed" = "0" ] || exit 1
echo "the sanitizer canary fails as it must"

# The reach check: every function reach.txt lists for a target is covered by its committed inputs.
coverage="$build/coverage"
rm -rf "$coverage"
mkdir -p "$coverage"
reach_target() {
  local name=$1
  local inputs=("$fuzz/corpus/$name")
  [ -d "$fuzz/regressions/$name" ] && inputs+=("$fuzz/regressions/$name")
  in_own_tmp "$coverage/tmp-$name" "$coverage/$name.status" "$build/fuzz/fuzz_$name" -runs=0 -print_coverage=1 \
    -close_fd_mask=2 "${inputs[@]}" > "$coverage/$name.log" 2>&1
  grep -E '^COVERED_FUNC' "$coverage/$name.log" | sed -E 's/^COVERED_FUNC: hits: [0-9]+ edges: [0-9]+\/[0-9]+ //' \
    > "$coverage/$name.covered" || true
}
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  reach_target "$name" &
done
wait
unreached=()
while read -r name function; do
  case "$name" in "" | \#*) continue ;; esac
  if [ "$(cat "$coverage/$name.status" 2>/dev/null || echo 1)" != "0" ]; then
    unreached+=("$name: its committed inputs do not run cleanly ($coverage/$name.log)")
  elif ! grep -Fq -- "$function" "$coverage/$name.covered"; then
    unreached+=("$name: $function")
  fi
done < "$fuzz/reach.txt"
if [ ${#unreached[@]} -gt 0 ]; then
  echo "== not reached from the committed inputs:"
  printf '   %s\n' "${unreached[@]}" | sort -u
  exit 1
fi
echo "every target reaches what tests/fuzz/reach.txt lists"
[ "${1:-}" = "--reach" ] && exit 0

mkdir -p "$build/work" "$build/artifacts" "$build/logs" "$build/tmp"

run_target() {
  local name=$1
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -close_fd_mask=2
                 -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1)
  [ -f "$fuzz/dictionaries/$name.dict" ] && options+=(-dict="$fuzz/dictionaries/$name.dict")
  local inputs=("$build/work/$name" "$fuzz/corpus/$name")
  [ -d "$fuzz/regressions/$name" ] && inputs+=("$fuzz/regressions/$name")
  mkdir -p "$build/work/$name"
  in_own_tmp "$build/tmp/$name" "$build/logs/$name.status" "$build/fuzz/fuzz_$name" "${options[@]}" "${inputs[@]}" \
    > "$build/logs/$name.log" 2>&1
}

for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $name for ${seconds}s"
  rm -f "$build/logs/$name.status"
  run_target "$name" &
done
wait

failed=()
for name in "${names[@]}"; do
  status=$(cat "$build/logs/$name.status" 2>/dev/null || echo 1)
  if [ "$status" != "0" ] || grep -Eq "$reports" "$build/logs/$name.log"; then
    failed+=("$name")
  elif [ -n "$(ls -A "$build/tmp/$name")" ]; then
    echo "== fuzz_$name left files in its temporary folder:"
    find "$build/tmp/$name" | head -n 20
    failed+=("$name")
  fi
done

for name in "${names[@]}"; do
  echo "$name: $(grep -h -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$build/logs/$name.log" | tr '\n' ' ')"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== fuzz_$name failed; the end of its log ($build/logs/$name.log):"
    tail -n 60 "$build/logs/$name.log"
  done
  exit 1
fi
echo "fuzzing found nothing"
