#!/usr/bin/python3
"""A SOCKS5 proxy on 127.0.0.1 that relays every connection to 127.0.0.1.

usage: socks5_proxy.py --log FILE

Each request appends one line to FILE: "name HOST:PORT" when the client sent
a name (socks5h), "address ADDRESS:PORT" when it sent an address it looked
up itself (socks5). Whatever was asked for, the connection goes to
127.0.0.1:PORT. Prints "PORT n" once listening; ends when stdin closes.
"""

import argparse
import ipaddress
import socket
import sys
import threading

LOCK = threading.Lock()


def receive(sock, count):
    data = b""
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise ConnectionError("client went away")
        data += part
    return data


def relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, log):
    try:
        _, methods = receive(client, 2)
        receive(client, methods)
        client.sendall(b"\x05\x00")  # no authentication
        _, command, _, kind = receive(client, 4)
        if kind == 1:
            asked = "address " + str(ipaddress.IPv4Address(receive(client, 4)))
        elif kind == 4:
            asked = "address " + str(ipaddress.IPv6Address(receive(client, 16)))
        else:
            asked = "name " + receive(client, receive(client, 1)[0]).decode("ascii", "replace")
        port = int.from_bytes(receive(client, 2), "big")
        with LOCK, open(log, "a") as out:
            out.write("%s:%d\n" % (asked, port))
        if command != 1:
            client.sendall(b"\x05\x07\x00\x01" + bytes(6))  # only CONNECT
            return
        upstream = socket.create_connection(("127.0.0.1", port))
        client.sendall(b"\x05\x00\x00\x01" + bytes(6))
        threading.Thread(target=relay, args=(upstream, client), daemon=True).start()
        relay(client, upstream)
    except (OSError, ConnectionError):
        pass
    finally:
        client.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    arguments = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, arguments.log), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
