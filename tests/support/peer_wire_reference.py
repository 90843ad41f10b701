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


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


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


def make_session():
    settings = {
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "in_enc_policy": 2,
        "out_enc_policy": 2,
        "allowed_enc_level": 1,
        "alert_mask": lt.alert_category.peer_log | lt.alert_category.error | lt.alert_category.status
        | lt.alert_category.peer | lt.alert_category.storage,
        "allow_multiple_connections_per_ip": True,
        # A leech that has every piece keeps its connections, so it says it lost interest.
        "close_redundant_connections": False,
    }
    return lt.session(settings)


def main():
    mode, torrent, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    ses = make_session()
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = folder
    handle = ses.add_torrent(params)
    seeding_said = False
    while ses.listen_port() == 0:
        ses.wait_for_alert(50)
    say("port %d" % ses.listen_port())
    if mode == "leech":
        for port in sys.argv[4].split(","):
            handle.connect_peer(("127.0.0.1", int(port)))
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0)
        if ready:
            command = sys.stdin.readline().strip()
            if command in ("quit", ""):
                break
        ses.wait_for_alert(20)
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.peer_log_alert):
                line = message_line(alert.message())
                if line:
                    say(line)
            elif isinstance(alert, lt.peer_disconnected_alert):
                say("closed " + alert.message())
            elif isinstance(alert, (lt.peer_error_alert, lt.torrent_error_alert, lt.file_error_alert)):
                say("error " + alert.message())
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
