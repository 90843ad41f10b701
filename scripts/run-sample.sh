#!/usr/bin/env bash
# Builds the system optimised, makes the sample installation disc of a small game in a private
# folder and installs it with the installer program, unattended: progress on the terminal, status
# lists in a message log, then the outcome and what was installed. Then makes the game's first
# patch with the sample tools and applies it with the installer program in patch mode, which finds
# the game where the install registered it: the outcome, the game's version before and after, and
# the files the patch changed, added and deleted.
#   run-sample.sh [GAME_FOLDER] [--window]     run-sample.sh --download [GAME_FOLDER]: the downloader
#   run-sample.sh --stream [GAME_FOLDER]: a game whose largest archive streams from a web server
# The game folder defaults to build/release/sample-game; an existing one is installed over (a file
# of your own in it stays). Registry values go to the private folder and are removed with it.
# With --window (a display is needed) the installer runs in its windows instead: you choose the
# folder in its install-path sheet, watch its progress window and see the outcome there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The downloader's demonstration: run-sample.sh --download [GAME_FOLDER].
if [ "${1:-}" = "--download" ]; then shift; exec "$root/scripts/run-sample-download.sh" "$@"; fi
# The streamed install's demonstration: run-sample.sh --stream [GAME_FOLDER].
if [ "${1:-}" = "--stream" ]; then shift; exec "$root/scripts/run-sample-stream.sh" "$@"; fi
game=""
window=()
for argument in "$@"; do
  case "$argument" in
    --window) window=(--window) ;;
    --help|-h) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# Without windows the run goes into the game folder at once, its status lists to the message log;
# in its windows the installer asks for the folder and shows the lists itself.
unattended=(--destination="$game" --errors="$messages")
[ ${#window[@]} -eq 0 ] || unattended=()
if [ ${#window[@]} -eq 0 ]; then echo "Installing the sample game into $game"; else echo "Installing the sample game in the installer's windows"; fi
set +e
XDG_DATA_HOME="$work/UserData" "$build/bin/installer" --tomes="$work/Media" "${unattended[@]}" "${window[@]}"
status=$?
set -e
# The folder chosen in the window: the one the install registered for patch mode.
if [ ${#window[@]} -ne 0 ]; then
  chosen=$(find "$work/UserData" -name '*.prefs' -exec strings {} + 2>/dev/null | sed -n 's/^QVAL%.*%\(\/[^%]*\)$/\1/p' | tail -1)
  [ -z "$chosen" ] || game=$chosen
fi

# The outcome of a run by its exit status; what the run was, for the texts.
outcome() {
  case $1 in
    0) echo "Outcome: $2." ;;
    1) echo "Outcome: the $3 failed or was stopped; the game folder is as it was before." ;;
    2) echo "Outcome: the installer could not start up." ;;
    *) echo "Outcome: the installer ended with status $1." ;;
  esac
}
show_messages() {
  if [ -s "$messages" ]; then
    echo "Message log:"
    tr -d '\r' < "$messages" | sed -e '/^$/d' -e 's/^/  /'
  fi
}
# The game's version, as its bundle gives it.
version() {
  sed -n '/QuorvaneFileVersion/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}' "$game/Korrath Realms.app/Contents/Info.plist" 2>/dev/null || true
}
# Every file of the game folder with its size and digest (the install log left out: each run adds to it).
manifest() {
  (cd "$game" && find . -type f ! -name '*Install Log.html' -printf '%P\0' | sort -z | xargs -0 -r sha256sum |
    while read -r digest path; do printf '%s\t%s\t%s\n' "$path" "$(stat -c %s "$path")" "$digest"; done)
}

echo
outcome $status "installed" "install"
echo "Game folder: $game"
log=$(find "$game" -maxdepth 1 -name '*Install Log.html' -print -quit 2>/dev/null || true)
[ -n "$log" ] && echo "Install log: $log"
show_messages
if [ -d "$game" ]; then
  files=$(find "$game" -type f | wc -l)
  bytes=$(find "$game" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  echo "Installed: $files files, $bytes bytes:"
  (cd "$game" && find . -mindepth 1 -maxdepth 3 \( -type f -printf '  %-52P %10s bytes\n' \) -o \( -type l -printf '  %-52P -> %l\n' \) | sort)
fi
[ $status -eq 0 ] || exit $status

echo
echo "Patching the installed game with the sample patch (signed with the sample's own key, which the"
echo "installer accepts with a warning that the archive is damaged)"
"$build/bin/sample-media" --patch "$work/Patch" >/dev/null
before_version=$(version)
manifest > "$work/before.txt"
rm -f "$messages"
set +e
# The sample patch is signed with the sample's own key, not the publisher's: its signature is
# accepted with a warning. The patch names the game's launcher, which the sample lacks.
[ ${#window[@]} -eq 0 ] && unattended=(--errors="$messages")
XDG_DATA_HOME="$work/UserData" "$build/bin/installer" --tomes="$work/Patch" "${unattended[@]}" \
  --externallocalizationxml="$work/Patch/Localization.xml" --externalproductdataxml="$work/Patch/ProductData.xml" \
  --weaksignaturecheck=1 --skippostlaunch=1 "${window[@]}"
status=$?
set -e

echo
outcome $status "patched" "patch"
show_messages
manifest > "$work/after.txt"
echo "Version: ${before_version:-unknown} before, $(version || true) after"
awk -F '\t' '
  NR == FNR { size[$1] = $2; digest[$1] = $3; next }
  { seen[$1] = 1
    if (!($1 in digest)) { added[++a] = $1; written += $2; addedSize[a] = $2 }
    else if (digest[$1] != $3) { changed[++c] = $1; written += $2; changedSize[c] = $2 " bytes, " size[$1] " before" } }
  END {
    for (path in digest) if (!(path in seen)) deleted[++d] = path
    printf "Changed: %d files\n", c; for (i = 1; i <= c; ++i) printf "  %-52s %s\n", changed[i], changedSize[i]
    printf "Added: %d files\n", a; for (i = 1; i <= a; ++i) printf "  %-52s %10s bytes\n", added[i], addedSize[i]
    printf "Deleted: %d files\n", d; for (i = 1; i <= d; ++i) printf "  %s\n", deleted[i]
    printf "Bytes of the changed and added files: %d\n", written
  }' "$work/before.txt" "$work/after.txt"
exit $status
