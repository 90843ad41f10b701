"""What the libtorrent peers of the tests share: a session on loopback only (no DHT, local
discovery, port mapping, uTP or encryption, so that every connection starts with the plain
handshake), the download added from a metainfo file, and the lines they print."""
import sys

import libtorrent as lt


# A session on loopback that starts every connection with the plain handshake.
LOOPBACK = {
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
    "allow_multiple_connections_per_ip": True,
}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def start(torrent, folder, alert_mask, before_add=None, **settings):
    """A session listening on a free loopback port with the download added, once it prints
    "port N"; the settings given are added to the loopback ones. With before_add, "port N" comes
    first, then before_add() runs, then the download is added: until then it neither announces
    nor dials. Returns (session, handle)."""
    ses = lt.session({**LOOPBACK, "alert_mask": alert_mask, **settings})
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = folder
    handle = None if before_add else ses.add_torrent(params)
    while ses.listen_port() == 0:
        ses.wait_for_alert(50)
    say("port %d" % ses.listen_port())
    if before_add:
        before_add()
        handle = ses.add_torrent(params)
    return ses, handle


def tell_end(alert, errors=(lt.torrent_error_alert, lt.file_error_alert)):
    """Prints "closed ..." for a connection that ended and "error ..." for a failure of the kinds
    given; True when the alert was one of them."""
    if isinstance(alert, lt.peer_disconnected_alert):
        say("closed " + alert.message())
    elif isinstance(alert, errors):
        say("error " + alert.message())
    else:
        return False
    return True
