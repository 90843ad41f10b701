#!/usr/bin/env bash
# Builds the system optimised, makes the streamed sample game (its largest archive, Data/Big.vkr,
# held by a web server; the disc holds an older version of it and a patch archive), serves the
# archive's part files from an nginx on loopback and installs the game from the disc with the
# installer program, unattended. The installer writes into the archive every file the disc can
# give and leaves the rest on the server, fetched when the game reads it; then come the outcome
# and how many bytes came from the server and how many from the disc. Called by
# run-sample.sh --stream.
#   run-sample-stream.sh [GAME_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/sample-common.sh"
game=${1:-}
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" --target installer sample-media
game=$(realpath -m "${game:-$build/sample-streamed-game}")
[ -x /usr/sbin/nginx ] || { echo "run-sample.sh: /usr/sbin/nginx is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-stream.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "Making the streamed sample game: its disc, and what its server holds"
"$build/bin/sample-media" --stream "$work/Sample" "http://127.0.0.1:$port/" >/dev/null
size=$(sed -n 's/^size=//p' "$work/Sample/Media/Installer.mfil" | head -1)

sample_nginx_conf "$work/nginx" "  server { listen 127.0.0.1:$port; root $work/Sample/Server; location / { } }" \
  '$request_uri $status $body_bytes_sent'
sample_nginx_start "$work/nginx" "$port"
echo "The archive Data/Big.vkr ($size bytes) served over HTTP on port $port"

echo "Installing the streamed sample game into $game"
messages="$work/messages.log"
set +e
XDG_DATA_HOME="$work/UserData" "$build/bin/installer" --tomes="$work/Sample/Media" --destination="$game" --errors="$messages"
status=$?
set -e
sample_install_outcome "$status" "$messages" "$game"
[ $status -eq 0 ] || exit $status

# The server's share: the bytes nginx sent of the part files (archive data with each record's
# checksum). The disc's: what this run's entry of the install log (its newest, first) says it wrote
# from the disc's archives.
read -r requests served < <(awk '$1 ~ /^\/parts\// { n++; s += $3 } END { print n + 0, s + 0 }' "$work/nginx/access.log")
log=$(find "$game" -maxdepth 1 -name '*Install Log.html' -print -quit)
disc=$(sed -n 's/.*Total compressed size of installed files = \([0-9]*\).*/\1/p' "$log" 2>/dev/null | head -1)
# What the archive holds now: the blocks its store's bitmap marks (16 KiB each, behind the data).
held=$(/usr/bin/python3 - "$game/Data/Big.vkr" "$size" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
blocks = (size + 16383) // 16384
data = open(path, "rb").read()
if len(data) == size:
    print(size)
else:
    bitmap = data[size:size + (blocks + 7) // 8]
    present = [b for b in range(blocks) if bitmap[b // 8] >> (b % 8) & 1]
    print(sum(min(16384, size - b * 16384) for b in present))
PY
)
echo "From the server: $served bytes in $requests requests (the archive's header and tables, with their checksums)"
echo "From the disc:   ${disc:-0} bytes (files of the older archive, patched ones and whole ones from the patch archive)"
echo "On the server:   $((size - held)) bytes of the archive's $size, fetched when the game reads them"
