#!/usr/bin/env bash
# The downloader's main job on the sample: builds the system optimised, makes the sample
# installation data and a metainfo file of ours for it, starts an opentracker, a seed
# (python3-libtorrent) and an nginx that serves the pieces for the HTTP fallback, all on loopback,
# downloads the data with the downloader program (unattended, a progress line on the terminal),
# checks it against the original, says how many pieces came from the seed and how many over HTTP,
# and installs the game from what was downloaded with the installer program. Called by
# run-sample.sh --download.
#   run-sample-download.sh [GAME_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/sample-common.sh"
game=${1:-}
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" --target installer downloader sample-media sample-metainfo
game=$(realpath -m "${game:-$build/sample-game}")
for tool in /usr/bin/opentracker /usr/sbin/nginx; do
  [ -x "$tool" ] || { echo "run-sample.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || { echo "run-sample.sh: python3-libtorrent is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-download.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$build/bin/sample-media" "$work/Seed/Media" >/dev/null
tracker_port=$(free_port)
web_port=$(free_port)
echo "Making a metainfo file of the sample installation data"
made=$("$build/bin/sample-metainfo" "$work/Seed/Media" "http://127.0.0.1:$tracker_port/announce" "$work/Media.torrent" "$work/www/pieces")
echo "  ${made%%$'\n'*}"
info_hash=$(printf '%s\n' "$made" | sed -n 's/^info hash //p')

# The tracker knows only this download. Started as root it reads its list as the user nobody,
# with its own folder as its root: the list is named from there, and the folders above stay closed.
mkdir -p "$work/tracker"
chmod 755 "$work/tracker"
printf '%s\n' "$info_hash" > "$work/tracker/whitelist"
chmod 644 "$work/tracker/whitelist"
printf 'listen.tcp 127.0.0.1:%s\nlisten.udp 127.0.0.1:%s\naccess.whitelist whitelist\n' \
  "$tracker_port" "$tracker_port" > "$work/tracker/opentracker.conf"
/usr/bin/opentracker -d "$work/tracker" -f "$work/tracker/opentracker.conf" > "$work/tracker/log" 2>&1 &
pids+=($!)

# A slow web server (8 KiB/s a request, half a piece a second): the HTTP fallback fetches a
# piece or two while the seed brings the rest, as on a line where peers are the fast source.
sample_nginx_conf "$work/nginx" "  server { listen 127.0.0.1:$web_port; root $work/www; location / { limit_rate 8k; } }"
sample_nginx_start "$work/nginx" "$web_port"
pids+=("$nginx_pid")

/usr/bin/python3 "$root/tests/support/swarm_peer.py" seed "$work/Media.torrent" "$work/Seed" > "$work/seed.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^port ' "$work/seed.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^port ' "$work/seed.log" || { echo "run-sample.sh: the seed did not start:" >&2; cat "$work/seed.log" >&2; exit 1; }
echo "Tracker on port $tracker_port, a seed on port $(sed -n 's/^port //p' "$work/seed.log" | head -1), the pieces over HTTP on port $web_port"

echo "Downloading the sample installation data with the downloader program"
mkdir -p "$work/UserData" "$work/Cache" "$work/Config"
set +e
XDG_DATA_HOME="$work/UserData" XDG_CACHE_HOME="$work/Cache" XDG_CONFIG_HOME="$work/Config" \
  "$build/bin/downloader" --headless --responsefile="$work/Media.torrent" --saveas="$work/Downloaded" \
  --directDownloadURL="http://127.0.0.1:$web_port/pieces" --upnpby=0 --dontusebonjour=1
status=$?
set -e
echo
if [ $status -ne 0 ]; then
  echo "Outcome: the download failed or was stopped (the downloader ended with status $status)."
  exit $status
fi
if ! diff -r "$work/Seed/Media" "$work/Downloaded/Media" > /dev/null; then
  echo "Outcome: the downloaded data differs from the original."
  exit 1
fi
files=$(find "$work/Downloaded/Media" -type f | wc -l)
bytes=$(find "$work/Downloaded/Media" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
echo "Outcome: downloaded $files files, $bytes bytes, the same as the seed's."
# A piece came over HTTP when the web server sent all of it (a request cut short by the end of
# the download does not count); the others came from the seed.
pieces=$(find "$work/www/pieces" -type f | wc -l)
http=0
while read -r path status sent; do
  piece="$work/www${path%%\?*}"
  [ "$status" = 200 ] && [ -f "$piece" ] && [ "$sent" = "$(stat -c %s "$piece")" ] && http=$((http + 1))
done < <(awk '$6 == "\"GET" {print $7, $9, $10}' "$work/nginx/access.log" 2>/dev/null)
echo "Pieces: $((pieces - http)) of $pieces from peers, $http over HTTP"

echo
echo "Installing the sample game into $game from the downloaded data"
messages="$work/messages.log"
set +e
XDG_DATA_HOME="$work/UserData" "$build/bin/installer" --tomes="$work/Downloaded/Media" --destination="$game" --errors="$messages"
status=$?
set -e
sample_install_outcome "$status" "$messages" "$game"
exit $status
