#!/usr/bin/env python3
"""A libtorrent peer of the swarm tests, on loopback, until it is sent SIGTERM.

  swarm_peer.py seed|leech <torrent> <folder> [--connect PORT,...] [--upload-limit BYTES]
                [--listen ADDRESS] [--start-on PATH]

Prints "port N" once it listens, "tracker N" for each tracker reply with N peers, a line per
choke and unchoke it takes from a peer ("in CHOKE <address>", "in UNCHOKE <address>"), "finished"
once it holds every piece checked (a leech) or "seeding" once its data checked (a seed), "closed
..." when a connection ends or a connect fails, and "error ..." for a failure. It announces to the
metainfo's tracker, if any; no DHT, local discovery, port mapping, uTP or encryption. It listens
on loopback unless --listen names an address (a network namespace's own, say). With --start-on
it adds the download only once PATH exists (after "port N"), so that many peers started one
after another can begin at one moment. With QV_PEER_DEBUG set to a folder, every alert goes to
<folder>/<pid>.log with its time, for looking into a peer that stalled.
"""
import os
import re
import signal
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # the shared module below leaves no cache in the source tree
from loopback_peer import say, start, tell_end, wait_alerts  # noqa: E402

MESSAGE = re.compile(r"(<==) (CHOKE|UNCHOKE)\b")


DEBUG = open(os.environ["QV_PEER_DEBUG"] + "/%d.log" % os.getpid(), "w") if os.environ.get("QV_PEER_DEBUG") else None


def wait_for_file(path):
    while not os.path.exists(path):
        time.sleep(0.02)


def main():
    mode, torrent, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    connect, upload_limit, listen, start_on = [], 0, "127.0.0.1", None
    rest = sys.argv[4:]
    while rest:
        if rest[0] == "--connect":
            connect = [int(p) for p in rest[1].split(",") if p]
        elif rest[0] == "--upload-limit":
            upload_limit = int(rest[1])
        elif rest[0] == "--listen":
            listen = rest[1]
        elif rest[0] == "--start-on":
            start_on = rest[1]
        rest = rest[2:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ses, handle = start(
        torrent, folder,
        lt.alert_category.all if DEBUG else
        lt.alert_category.peer_log | lt.alert_category.error | lt.alert_category.status | lt.alert_category.connect
        | lt.alert_category.tracker,
        # Loopback trackers and peers are what these tests have.
        announce_to_all_trackers=True,
        # A peer whose connect failed or whose connection dropped is dialled again within seconds,
        # not after a minute: a loaded machine must not leave a test with a peer short.
        min_reconnect_time=1,
        listen_interfaces="%s:0" % listen,
        upload_rate_limit=upload_limit,
        # Every peer of these tests is on loopback, which the limit would otherwise leave alone.
        ignore_limits_on_local_network=False,
        before_add=(lambda: wait_for_file(start_on)) if start_on else None)
    if start_on:
        say("started")
    said = False
    last_dial = 0.0
    last_told = time.monotonic()
    while True:
        wait_alerts(ses, 50)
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
            if DEBUG:
                DEBUG.write("%.3f %s %s\n" % (time.monotonic(), type(alert).__name__, alert.message()))
                DEBUG.flush()
            if isinstance(alert, lt.tracker_reply_alert):
                say("tracker %d" % alert.num_peers)
            elif isinstance(alert, lt.tracker_error_alert):
                say("error " + alert.message())
            elif isinstance(alert, lt.peer_log_alert):
                found = MESSAGE.search(alert.message())
                if found:
                    say("in %s %s" % (found.group(2), alert.endpoint[1]))
            else:
                tell_end(alert)
        status = handle.status()
        if not status.is_seeding and time.monotonic() - last_told > 5:
            # A leech still at it tells where it stands, for a test that waits on it in vain.
            last_told = time.monotonic()
            say("status %s peers %d known %d done %d paused %d error %s next announce %s" % (
                status.state, status.num_peers, status.list_peers, status.num_pieces,
                bool(status.flags & lt.torrent_flags.paused), status.errc.message(), status.next_announce))
        if status.is_seeding and not said:
            said = True
            say("finished" if mode == "leech" else "seeding")


if __name__ == "__main__":
    sys.exit(main())
