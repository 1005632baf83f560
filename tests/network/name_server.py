#!/usr/bin/python3
"""A name server on 127.0.0.1:53 for the tests whose resolver points there.

usage: name_server.py silent           receives every query, never answers
       name_server.py unknown          every name does not exist (NXDOMAIN)
       name_server.py answer ADDRESS   every name is ADDRESS (IPv4, no IPv6)
       name_server.py once ADDRESS     so is it, but each query is answered
                                       only once: asked again, it stays silent

Prints "PORT 53" once it listens and ends when its standard input closes.
"""

import socket
import struct
import sys
import threading

TYPE_A = 1


def question_end(query):
    """Offset just past the question's name, type and class."""
    offset = 12
    while offset < len(query) and query[offset] != 0:
        offset += 1 + query[offset]
    return offset + 5


def reply(query, rcode, address=None):
    end = question_end(query)
    question = query[12:end]
    qtype = struct.unpack("!H", query[end - 4:end - 2])[0]
    answers = b""
    if address is not None and qtype == TYPE_A:
        answers = struct.pack("!HHHIH", 0xC00C, TYPE_A, 1, 60, 4) + socket.inet_aton(address)
    recursion_desired = query[2] & 0x01
    flags = 0x8080 | (recursion_desired << 8) | rcode
    header = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
    return header + question + answers


def serve(sock, mode, address):
    answered = set()
    while True:
        query, peer = sock.recvfrom(4096)
        if len(query) < 12 or mode == "silent":
            continue
        if mode == "unknown":
            sock.sendto(reply(query, 3), peer)
            continue
        key = query[12:question_end(query)]
        if mode == "once" and key in answered:
            continue
        answered.add(key)
        sock.sendto(reply(query, 0, address), peer)


def main():
    arguments = sys.argv[1:]
    if not arguments or arguments[0] not in ("silent", "unknown", "answer", "once") or \
            (arguments[0] in ("answer", "once")) != (len(arguments) == 2):
        sys.exit(__doc__.strip())
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    address = arguments[1] if len(arguments) == 2 else None
    threading.Thread(target=serve, args=(sock, arguments[0], address), daemon=True).start()
    print("PORT 53", flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
