#!/usr/bin/env python3
"""A stand-in for the game launcher's end of the local message channel, for tests.

Listens on a loopback port, takes one connection at a time and answers as the launcher does:
the connect message gets a reply header of type 0 (or whatever --hello asks for), every message
that wants a reply gets an acknowledgement (type 0x7001, value 0) carrying its request id.
Its framing is written here from the wire description alone, apart from the code under test.

Messages of type 0x8FF0 carry a command in their payload that makes it misbehave or push
messages of its own (see COMMANDS). Lines on standard input are commands for the current
connection too, sent as the launcher would send them on its own (see INPUT). Everything it sees and does goes to standard output, one
line per event: a word, then key=value fields. It ends when standard input closes, on SIGTERM,
or after --lifetime seconds.
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time
import zlib

HEADER = struct.Struct("<BBHHH7iIiII")  # order, flags, -, type, -, 7 values, id, socket, size, pointer
assert HEADER.size == 52
PREFIX = struct.Struct("<I")

WANTS_REPLY = 0x01
IS_REPLY = 0x02
CONNECT = 0x7000
ACK = 0x7001
COMMAND = 0x8FF0
PAYLOAD_LIMIT = 10 * 1024 * 1024

COMMANDS = """
commands (the payload of a 0x8FF0 message):
  ack               acknowledge (also what any unknown command does)
  silence           no answer
  echo              acknowledge with the command's own payload
  late <ms>         acknowledge after that many milliseconds
  close             close the connection
  mute              from now on read every message of the connection without answering it
  push <type> <n>   send n messages of that type with payloads, then acknowledge if asked
  push-size <n>     send one message whose payload is n pattern bytes
  push-reply <id>   send a reply nobody asked for
  short-header | long-header | big-payload | payload-block-too-long | byte-order | garbage
  close-mid-message | stall-mid-message
                    send something the channel must refuse (see misbehave)
"""

INPUT = """
lines on standard input (for the connection being served; "input" events report them):
  push <type> [n]   send n (default 1) messages of that type without payload, values 0
  send <type> <values> <payload>
                    send one message: values comma-separated (up to 7, "-" for none), payload
                    in hex ("-" for none)
  garbage           send a block that is no message header
  close             close the connection
"""

out_lock = threading.Lock()
# Sends from the serving thread and from the input thread never interleave.
send_lock = threading.RLock()
current = {"conn": None}


def emit(word, **fields):
    text = " ".join([word] + ["%s=%s" % (k, v) for k, v in fields.items()])
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Closed(Exception):
    pass


def recv_exact(conn, count):
    chunks = []
    while count > 0:
        data = conn.recv(min(count, 1 << 20))
        if not data:
            raise Closed()
        chunks.append(data)
        count -= len(data)
    return b"".join(chunks)


def send_block(conn, data):
    with send_lock:
        conn.sendall(PREFIX.pack(len(data)) + data)


def header(mtype, flags=0, values=(0,) * 7, request_id=0, size=0, order=0, pointer=0):
    return HEADER.pack(order, flags, 0, mtype, 0, *values, request_id, 0, size, pointer)


def send_message(conn, mtype, flags=0, values=(0,) * 7, request_id=0, payload=b""):
    with send_lock:
        send_block(conn, header(mtype, flags, values, request_id, len(payload)))
        if payload:
            send_block(conn, payload)


def run_input(line):
    words = line.split()
    if not words:
        return
    conn = current["conn"]
    what = words[0]
    emit("input", what=what, connected=int(conn is not None))
    if conn is None:
        return
    try:
        if what == "push":
            count = int(words[2]) if len(words) > 2 else 1
            for i in range(count):
                send_message(conn, int(words[1], 0), 0, (0,) * 7, 50002 + i)
        elif what == "send":
            values = [int(v, 0) for v in words[2].split(",")] if len(words) > 2 and words[2] != "-" else []
            values = (values + [0] * 7)[:7]
            payload = bytes.fromhex(words[3]) if len(words) > 3 and words[3] != "-" else b""
            send_message(conn, int(words[1], 0), 0, tuple(values), 50002, payload)
        elif what == "garbage":
            send_block(conn, b"garbage")
        elif what == "close":
            conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def read_message(conn):
    (length,) = PREFIX.unpack(recv_exact(conn, 4))
    if length != HEADER.size:
        raise ValueError("header block of %d bytes" % length)
    fields = HEADER.unpack(recv_exact(conn, HEADER.size))
    order, flags, _, mtype, _ = fields[:5]
    values = list(fields[5:12])
    request_id, sock, size, pointer = fields[12:]
    payload = b""
    if size:
        if size >= PAYLOAD_LIMIT:
            raise ValueError("payload of %d bytes" % size)
        (length,) = PREFIX.unpack(recv_exact(conn, 4))
        if length > size:
            raise ValueError("payload block of %d bytes for %d" % (length, size))
        payload = recv_exact(conn, length)
    return dict(order=order, flags=flags, type=mtype, values=values, id=request_id, socket=sock,
                size=size, pointer=pointer, payload=payload)


def report(msg):
    payload = msg["payload"]
    emit("message", type=msg["type"], flags=msg["flags"], order=msg["order"],
         values=",".join(str(v) for v in msg["values"]), id=msg["id"], socket=msg["socket"],
         size=msg["size"], pointer=msg["pointer"], length=len(payload),
         crc=zlib.crc32(payload), payload=payload[:64].hex() or "-")


def pattern(count):
    """Bytes i % 251 for i below count: a payload whose every byte can be checked."""
    block = bytes(range(251))
    return (block * (count // 251 + 1))[:count]


def acknowledge(conn, msg, payload=b""):
    send_message(conn, ACK, IS_REPLY, (0,) * 7, msg["id"], payload)


def misbehave(conn, what):
    """Sends something the channel must refuse; returns whether the connection stays open."""
    if what == "short-header":
        send_block(conn, header(ACK)[:20])
    elif what == "long-header":
        send_block(conn, header(ACK) + b"\0" * 8)
    elif what == "big-payload":
        send_block(conn, header(0x8100, size=PAYLOAD_LIMIT))
        conn.sendall(PREFIX.pack(PAYLOAD_LIMIT))
    elif what == "payload-block-too-long":
        send_block(conn, header(0x8100, size=8))
        send_block(conn, b"x" * 16)
    elif what == "byte-order":
        send_block(conn, header(0x8100, order=1))
    elif what == "garbage":
        conn.sendall(os.urandom(300))
    elif what == "close-mid-message":
        send_block(conn, header(0x8100, size=1000))
        conn.sendall(PREFIX.pack(1000) + b"y" * 10)
        return False
    elif what == "stall-mid-message":
        send_block(conn, header(0x8100, size=1000))
        conn.sendall(PREFIX.pack(1000) + b"z" * 10)
    return True


def run_command(conn, msg, text, options):
    """Returns whether the connection stays open."""
    words = text.split()
    what = words[0] if words else "ack"
    emit("command", what=what)
    if what == "silence":
        return True
    if what == "late":
        time.sleep(int(words[1]) / 1000.0)
        acknowledge(conn, msg)
        return True
    if what == "echo":
        acknowledge(conn, msg, msg["payload"])
        return True
    if what == "close":
        return False
    if what == "mute":
        options.mute = True
        return True
    if what == "push-size":
        send_message(conn, 0x8100, 0, (0,) * 7, 50002, pattern(int(words[1])))
        return True
    if what == "push":
        mtype, count = int(words[1], 0), int(words[2])
        for i in range(count):
            send_message(conn, mtype, 0, (i, -i, 7, 0, 0, 0, 2 ** 31 - 1), 50002 + i,
                         ("push %d" % i).encode())
        if msg["flags"] & WANTS_REPLY:
            acknowledge(conn, msg)
        return True
    if what == "push-reply":
        send_message(conn, ACK, IS_REPLY, (0,) * 7, int(words[1]), b"stray")
        return True
    if what in ("short-header", "long-header", "big-payload", "payload-block-too-long", "byte-order",
                "garbage", "close-mid-message", "stall-mid-message"):
        return misbehave(conn, what)
    acknowledge(conn, msg)
    return True


def serve(conn, options):
    (length,) = PREFIX.unpack(recv_exact(conn, 4))
    hello = recv_exact(conn, length) if length <= 4096 else b""
    if len(hello) == HEADER.size:
        fields = HEADER.unpack(hello)
        emit("hello", type=fields[3], all_zero=int(hello[:4] + hello[6:] == b"\0" * 50 and fields[3] == CONNECT))
    else:
        emit("hello", type="bad", length=length)
        return
    mode = options.hello
    if mode == "accept":
        send_block(conn, header(0))
    elif mode == "reject":
        send_block(conn, header(5))
    elif mode == "short":
        send_block(conn, header(0)[:30])
    elif mode == "long":
        send_block(conn, header(0) + b"\0" * 4)
    elif mode == "garbage":
        conn.sendall(os.urandom(64))
    elif mode == "close":
        return
    elif mode == "silent":
        time.sleep(options.lifetime)
        return
    if mode != "accept":
        time.sleep(1)
        return
    while True:
        try:
            msg = read_message(conn)
        except ValueError as refused:
            emit("refused", why=str(refused).replace(" ", "_"))
            return
        if options.mute:
            continue
        report(msg)
        if msg["type"] == COMMAND:
            if not run_command(conn, msg, msg["payload"].decode("ascii", "replace"), options):
                return
        elif msg["flags"] & WANTS_REPLY:
            if msg["type"] in options.ignore:
                continue
            if options.reply_delay_ms:
                time.sleep(options.reply_delay_ms / 1000.0)
            answer = options.answer.get(msg["type"], 0)
            send_message(conn, ACK, IS_REPLY, (answer,) + (0,) * 6, msg["id"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, epilog=COMMANDS + INPUT,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--hello", default="accept",
                        choices=["accept", "reject", "short", "long", "garbage", "close", "silent"])
    parser.add_argument("--reply-delay-ms", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--answer", action="append", default=[], metavar="TYPE=VALUE",
                        help="acknowledge messages of that type with value 1 set to VALUE")
    parser.add_argument("--ignore", action="append", default=[], metavar="TYPE",
                        help="never answer messages of that type")
    options = parser.parse_args()
    options.answer = {int(k, 0): int(v, 0) for k, v in (item.split("=", 1) for item in options.answer)}
    options.ignore = {int(t, 0) for t in options.ignore}
    options.mute = False

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    def watch_stdin():
        try:
            for line in sys.stdin.buffer:
                run_input(line.decode("ascii", "replace"))
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(options.lifetime, lambda: os._exit(0)).start()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((options.host, options.port))
    listener.listen(4)
    emit("listening", port=listener.getsockname()[1], uid=os.getuid())
    while True:
        conn, _ = listener.accept()
        emit("accepted")
        reason = "done"
        current["conn"] = conn
        try:
            serve(conn, options)
        except Closed:
            reason = "peer"
        except OSError as error:
            reason = type(error).__name__
        current["conn"] = None
        conn.close()
        options.mute = False
        emit("closed", reason=reason)


if __name__ == "__main__":
    main()
