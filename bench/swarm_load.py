#!/usr/bin/env python3
"""The load of the many-peers benchmark, on loopback, until it is sent SIGTERM.

  swarm_load.py seed <torrent> <folder>
      A libtorrent seed of the download in folder with room for every peer: no cap on
      connections or upload slots. Prints "pid N", then "port N" once it listens.
  swarm_load.py leech <torrent> <folder> <count> <seed port> <rate>
      count libtorrent sessions in this one process, each fetching the download into a folder of
      its own under folder, each capped at rate bytes per second, each dialling only the seed (no
      tracker, so the load is the seed's alone). Prints "total B C K" every half second: the
      payload bytes all sessions received so far, how many hold a connection, how many of those
      the seed chokes, and the requests they keep out to it.

No DHT, local discovery, port mapping, uTP or encryption, as in the tests' peers.
"""
import os
import signal
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # the shared module below leaves no cache in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from loopback_peer import LOOPBACK, say, wait_alerts  # noqa: E402

BASE = {
    **LOOPBACK,
    # Every peer is on loopback, which the limits would otherwise leave alone.
    "ignore_limits_on_local_network": False,
    "alert_mask": lt.alert_category.error,
}


def seed(torrent, folder):
    say("pid %d" % os.getpid())
    ses = lt.session({**BASE, "connections_limit": 1000, "unchoke_slots_limit": -1, "announce_to_all_trackers": True})
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = folder
    ses.add_torrent(params)
    while ses.listen_port() == 0:
        wait_alerts(ses, 50)
    say("port %d" % ses.listen_port())
    while True:
        wait_alerts(ses, 500)
        ses.pop_alerts()


def leech(torrent, folder, count, port, rate):
    peers = []
    for i in range(count):
        ses = lt.session({**BASE, "download_rate_limit": rate, "aio_threads": 1, "hashing_threads": 1,
                          "max_out_request_queue": 64,
                          "connections_limit": 8})
        own = os.path.join(folder, str(i))
        os.makedirs(own, exist_ok=True)
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent)
        params.save_path = own
        # Peer exchange would tell each peer of the others through a seed that speaks it, and the
        # figure is what the seed serves.
        params.flags |= lt.torrent_flags.disable_pex
        handle = ses.add_torrent(params)
        handle.replace_trackers([])
        peers.append((ses, handle))
    last_dial = 0.0
    while True:
        time.sleep(0.5)
        now = time.monotonic()
        total, connected, choked, queued = 0, 0, 0, 0
        redial = now - last_dial > 2
        for ses, handle in peers:
            ses.pop_alerts()
            status = handle.status()
            total += status.total_payload_download
            checking = status.state in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data)
            if status.num_peers > 0:
                connected += 1
                for peer in handle.get_peer_info():
                    if peer.ip[1] != port:
                        continue
                    choked += 1 if peer.flags & lt.peer_info.remote_choked else 0
                    queued += peer.download_queue_length
            elif redial and not checking:
                handle.connect_peer(("127.0.0.1", port))
        if redial:
            last_dial = now
        say("total %d %d %d %d" % (total, connected, choked, queued))


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if sys.argv[1] == "seed":
        seed(sys.argv[2], sys.argv[3])
    else:
        leech(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))


if __name__ == "__main__":
    sys.exit(main())
