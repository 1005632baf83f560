#!/usr/bin/python3
"""Fake HTTP proxy on 127.0.0.1 for the transfer tests.

It records what clients send it: DIR/requests.log gets each request head,
DIR/received.log every byte received, tunnelled bytes included.

  --mode tunnel   CONNECT host:port gets 200 and a relay to 127.0.0.1:port
  --mode refuse   CONNECT gets 403

Any other request (a proxy asked to fetch an ftp:// URL itself) gets 200
with --answer as the body, so a client that takes a proxy's word for the
server's file shows it. Prints "PORT n" once listening; ends when stdin
closes.
"""

import argparse
import os
import socket
import sys
import threading

HOST = "127.0.0.1"
LOCK = threading.Lock()


def record(path, data):
    with LOCK:
        with open(path, "ab") as out:
            out.write(data)


def relay(source, sink, log_path):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if log_path:
                record(log_path, data)
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve(client, args):
    received = os.path.join(args.log_dir, "received.log")
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                return
            record(received, chunk)
            head += chunk
        head, rest = head.split(b"\r\n\r\n", 1)
        record(os.path.join(args.log_dir, "requests.log"), head + b"\r\n\r\n")
        words = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        if words[0] != "CONNECT":
            body = args.answer.encode("latin-1")
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                           b"Connection: close\r\n\r\n%s" % (len(body), body))
            return
        if args.mode == "refuse":
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n")
            return
        port = int(words[1].rsplit(":", 1)[1])
        # whatever host was asked for, only ever relay on this machine
        upstream = socket.create_connection((HOST, port))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        back = threading.Thread(target=relay, args=(upstream, client, None),
                                daemon=True)
        back.start()
        relay(client, upstream, received)
        back.join()
        upstream.close()
    except (OSError, ValueError, IndexError):
        pass
    finally:
        client.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--mode", choices=("tunnel", "refuse"), default="tunnel")
    p.add_argument("--log-dir", required=True)
    p.add_argument("--answer", default="9.9\r\n")
    args = p.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()

    def wait_for_eof():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=wait_for_eof, daemon=True).start()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, args), daemon=True).start()


if __name__ == "__main__":
    main()
