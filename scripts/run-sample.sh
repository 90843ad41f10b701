#!/usr/bin/env bash
# Builds the system optimised, makes the sample installation disc of a small game in a private
# folder and installs it with the installer program, unattended: progress on the terminal, status
# lists in a message log, then the outcome and what was installed.
#   run-sample.sh [GAME_FOLDER] [--window]
# The game folder defaults to build/release/sample-game; an existing one is installed over (a file
# of your own in it stays). Registry values go to the private folder and are removed with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
game=""
window=()
for argument in "$@"; do
  case "$argument" in
    --window) window=(--window) ;;
    --help|-h) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-sample.sh: unknown option $argument (see --help)" >&2; exit 2 ;;
    *) [ -z "$game" ] || { echo "run-sample.sh: give at most one game folder" >&2; exit 2; }; game=$argument ;;
  esac
done
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target installer sample-media
game=$(realpath -m "${game:-$build/sample-game}")

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-sample.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/sample-media" "$work/Media" >/dev/null
messages="$work/messages.log"
echo "Installing the sample game into $game"
set +e
XDG_DATA_HOME="$work/UserData" "$build/bin/installer" --tomes="$work/Media" --destination="$game" \
  --errors="$messages" "${window[@]}"
status=$?
set -e

echo
case $status in
  0) echo "Outcome: installed." ;;
  1) echo "Outcome: the install failed or was stopped; the game folder is as it was before." ;;
  2) echo "Outcome: the installer could not start up." ;;
  *) echo "Outcome: the installer ended with status $status." ;;
esac
echo "Game folder: $game"
log=$(find "$game" -maxdepth 1 -name '*Install Log.html' -print -quit 2>/dev/null || true)
[ -n "$log" ] && echo "Install log: $log"
if [ -s "$messages" ]; then
  echo "Message log:"
  tr -d '\r' < "$messages" | sed -e '/^$/d' -e 's/^/  /'
fi
if [ -d "$game" ]; then
  files=$(find "$game" -type f | wc -l)
  bytes=$(find "$game" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  echo "Installed: $files files, $bytes bytes:"
  (cd "$game" && find . -mindepth 1 -maxdepth 3 \( -type f -printf '  %-52P %10s bytes\n' \) -o \( -type l -printf '  %-52P -> %l\n' \) | sort)
fi
exit $status
