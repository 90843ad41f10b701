#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each (or those whose name holds $1); every one prints
# its figures on lines marked "[figure]" (bench/BenchReport.h). Ends with the figures not met and
# the programs that failed or printed no figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

log=$(mktemp "${TMPDIR:-/tmp}/qvbench-log-XXXXXX")
trap 'rm -f "$log"' EXIT
failed=()
for b in "$build"/bench/bench_*; do
  name=$(basename "$b")
  [ -n "${1:-}" ] && [[ "$name" != *"$1"* ]] && continue
  echo "== $name"
  before=$(grep -c '^\[figure\]' "$log" || true)
  status=0
  "$b" | tee -a "$log" || status=$?
  after=$(grep -c '^\[figure\]' "$log" || true)
  if [ "$status" -ne 0 ]; then
    failed+=("$name: exited with status $status")
  elif [ "$after" -eq "$before" ]; then
    failed+=("$name: printed no figure")
  fi
done

figures=$(grep -c '^\[figure\]' "$log" || true)
scale=$(grep -c '^\[figure\].*| for scale$' "$log" || true)
missed=$(grep '^\[figure\].*| NOT MET$' "$log" || true)
echo
echo "== Summary: $figures figures ($scale for scale), $(printf '%s' "$missed" | grep -c . || true) not met"
[ -n "$missed" ] && printf '%s\n' "$missed"
for line in "${failed[@]}"; do echo "$line"; done
[ ${#failed[@]} -eq 0 ]
