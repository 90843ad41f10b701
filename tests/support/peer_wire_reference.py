#!/usr/bin/env python3
"""A real BitTorrent peer (libtorrent) on loopback for the peer-wire tests.

  peer_wire_reference.py seed <torrent> <folder>           seeds the download from the folder
  peer_wire_reference.py leech <torrent> <folder> <port>[,<port>...]
                                                           fetches it into the folder from 127.0.0.1 at those ports

Prints "port N" once it listens, then a line per message it takes from its peer ("in <kind>
[fields]") and per message it sends ("out ..."): kinds as libtorrent names them (HANDSHAKE,
BITFIELD with one digit a piece, HAVE index, REQUEST / CANCEL / PIECE index begin length, CHOKE,
UNCHOKE, INTERESTED, NOT_INTERESTED), "finished" when the leech holds every piece checked, and "closed
<reason>" when a connection ends. It ends on "quit" or the end of its standard input.
Only loopback is used: no DHT, local discovery, port mapping, uTP or encryption.
"""
import re
import select
import sys

import libtorrent as lt

sys.dont_write_bytecode = True  # the shared module below leaves no cache in the source tree
from loopback_peer import say, start, tell_end, wait_alerts  # noqa: E402


MESSAGE = re.compile(r"(<==|==>) (\w+) \[ ?(.*?) ?\]$")
BLOCK = re.compile(r"piece: (\d+) s: ([0-9a-f]+) l: ([0-9a-f]+)")


def message_line(text):
    """The message a peer log line tells of, in the form the docstring gives, or None."""
    found = MESSAGE.search(text)
    if not found:
        return None
    direction = "in" if found.group(1) == "<==" else "out"
    kind, fields = found.group(2), found.group(3)
    block = BLOCK.match(fields)
    if kind in ("REQUEST", "CANCEL", "PIECE") and block:
        # libtorrent writes begin and length in hexadecimal.
        fields = "%d %d %d" % (int(block.group(1)), int(block.group(2), 16), int(block.group(3), 16))
    elif kind == "HAVE":
        fields = fields.replace("piece: ", "")
    elif kind == "HANDSHAKE":
        fields = ""
    return ("%s %s %s" % (direction, kind, fields)).rstrip()


def main():
    mode, torrent, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    ses, handle = start(
        torrent, folder,
        lt.alert_category.peer_log | lt.alert_category.error | lt.alert_category.status
        | lt.alert_category.peer | lt.alert_category.storage,
        # A leech that has every piece keeps its connections, so it says it lost interest.
        close_redundant_connections=False)
    seeding_said = False
    if mode == "leech":
        for port in sys.argv[4].split(","):
            handle.connect_peer(("127.0.0.1", int(port)))
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0)
        if ready:
            command = sys.stdin.readline().strip()
            if command in ("quit", ""):
                break
        wait_alerts(ses, 20)
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.peer_log_alert):
                line = message_line(alert.message())
                if line:
                    say(line)
            else:
                tell_end(alert, (lt.peer_error_alert, lt.torrent_error_alert, lt.file_error_alert))
        status = handle.status()
        if mode == "leech" and status.is_seeding and not seeding_said:
            seeding_said = True
            say("finished")
        if mode == "seed" and status.is_seeding and not seeding_said:
            seeding_said = True
            say("seeding")
    return 0


if __name__ == "__main__":
    sys.exit(main())
