#!/usr/bin/env python3
"""A libtorrent peer of the swarm tests, on loopback, until it is sent SIGTERM.

  swarm_peer.py seed|leech <torrent> <folder> [--connect PORT,...] [--upload-limit BYTES]
                [--listen ADDRESS]

Prints "port N" once it listens, a line per choke and unchoke it takes from a peer ("in CHOKE
<address>", "in UNCHOKE <address>"), "finished" once it holds every piece checked (a leech) or
"seeding" once its data checked (a seed), "closed ..." when a connection ends or a connect
fails, and "error ..." for a failure. It announces to the
metainfo's tracker, if any; no DHT, local discovery, port mapping, uTP or encryption. It listens
on loopback unless --listen names an address (a network namespace's own, say).
"""
import re
import signal
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # the shared module below leaves no cache in the source tree
from loopback_peer import say, start, tell_end  # noqa: E402

MESSAGE = re.compile(r"(<==) (CHOKE|UNCHOKE)\b")


def main():
    mode, torrent, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    connect, upload_limit, listen = [], 0, "127.0.0.1"
    rest = sys.argv[4:]
    while rest:
        if rest[0] == "--connect":
            connect = [int(p) for p in rest[1].split(",") if p]
        elif rest[0] == "--upload-limit":
            upload_limit = int(rest[1])
        elif rest[0] == "--listen":
            listen = rest[1]
        rest = rest[2:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ses, handle = start(
        torrent, folder,
        lt.alert_category.peer_log | lt.alert_category.error | lt.alert_category.status | lt.alert_category.connect,
        # Loopback trackers and peers are what these tests have.
        announce_to_all_trackers=True,
        # A peer whose connect failed or whose connection dropped is dialled again within seconds,
        # not after a minute: a loaded machine must not leave a test with a peer short.
        min_reconnect_time=1,
        listen_interfaces="%s:0" % listen,
        upload_rate_limit=upload_limit,
        # Every peer of these tests is on loopback, which the limit would otherwise leave alone.
        ignore_limits_on_local_network=False)
    said = False
    last_dial = 0.0
    while True:
        ses.wait_for_alert(50)
        # A dial before the data check ends is dropped: dial once it ends, and again while no
        # connection stands.
        status = handle.status()
        now = time.monotonic()
        checking = status.state in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data)
        if connect and not checking and status.num_peers == 0 and now - last_dial > 2:
            last_dial = now
            for port in connect:
                handle.connect_peer(("127.0.0.1", port))
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.peer_log_alert):
                found = MESSAGE.search(alert.message())
                if found:
                    say("in %s %s" % (found.group(2), alert.endpoint[1]))
            else:
                tell_end(alert)
        status = handle.status()
        if status.is_seeding and not said:
            said = True
            say("finished" if mode == "leech" else "seeding")


if __name__ == "__main__":
    sys.exit(main())
