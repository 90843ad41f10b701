"""What the libtorrent peers of the tests share: a session on loopback only (no DHT, local
discovery, port mapping, uTP or encryption, so that every connection starts with the plain
handshake), the download added from a metainfo file, and the lines they print."""
import os
import select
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


_alert_pipes = {}


def wait_alerts(ses, milliseconds):
    """Waits until the session has alerts, at most the time given. The session writes to a pipe
    of ours for this: wait_for_alert hands back a pointer into the alert queue, which the
    session's thread moves when it grows the queue, and the pointer's conversion to an object
    then crashes the process."""
    read_end = _alert_pipes.get(id(ses))
    if read_end is None:
        # Both ends non-blocking: the session's thread must never wait on a full pipe.
        read_end, write_end = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        ses.set_alert_fd(write_end)
        _alert_pipes[id(ses)] = read_end
    ready, _, _ = select.select([read_end], [], [], milliseconds / 1000.0)
    if ready:
        try:
            os.read(read_end, 4096)
        except BlockingIOError:
            pass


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
        wait_alerts(ses, 50)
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
