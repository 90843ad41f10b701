#!/usr/bin/env python3
"""The independent reading and making of metainfo files for the metainfo tests, by libtorrent.

  torrent_reference.py info <file>       prints what libtorrent reads from the file, one fact a line
  torrent_reference.py create <source> <out> <piece size> <v1 only 0/1> <private 0/1> <web seed or -> [tracker]
"""
import sys

import libtorrent as lt


def info(path):
    ti = lt.torrent_info(path)
    print("hash", str(ti.info_hashes().v1))
    print("name", ti.name())
    print("piece_length", ti.piece_length())
    print("pieces", ti.num_pieces())
    print("total", ti.total_size())
    print("private", 1 if ti.priv() else 0)
    for i in range(ti.num_pieces()):
        print("piece", ti.hash_for_piece(i).hex())
    files = ti.files()
    for i in range(files.num_files()):
        print("file", files.file_size(i), files.file_path(i).replace("\\", "/"))
    for seed in ti.web_seeds():
        print("webseed", seed["url"])


def create(source, out, piece_size, v1_only, private, web_seed, tracker="http://127.0.0.1:6969/announce"):
    fs = lt.file_storage()
    lt.add_files(fs, source)
    flags = lt.create_torrent.v1_only if v1_only == "1" else 0
    ct = lt.create_torrent(fs, int(piece_size), flags=flags)
    ct.add_tracker(tracker)
    if private == "1":
        ct.set_priv(True)
    if web_seed != "-":
        ct.add_url_seed(web_seed)
    import os
    lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(source)))
    with open(out, "wb") as f:
        f.write(lt.bencode(ct.generate()))


if __name__ == "__main__":
    if sys.argv[1] == "info":
        info(sys.argv[2])
    elif sys.argv[1] == "create":
        create(*sys.argv[2:9])
    else:
        sys.exit(2)
