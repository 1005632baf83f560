#!/usr/bin/python3
"""What the README's announcement commands talk to, on 127.0.0.1: an HTTP
server standing in for a chat's webhook, which keeps the body of each POST,
and an SMTP server standing in for the mail relay, which keeps each message.

    loopback_sinks.py FOLDER

Each body or message goes to a file of its own in FOLDER (webhook-N,
mail-N). Prints "HTTP port" and "SMTP port" once both listen, and serves
until its standard input closes.
"""

import http.server
import itertools
import os
import socketserver
import sys
import threading

HOST = "127.0.0.1"
# A body or a message larger than this is refused: neither command sends
# more than a few lines.
SIZE_LIMIT = 64 * 1024

folder = sys.argv[1]
numbers = itertools.count(1)
numbers_lock = threading.Lock()


def keep(kind, data):
    with numbers_lock:
        name = os.path.join(folder, "%s-%d" % (kind, next(numbers)))
    with open(name + ".part", "wb") as out:
        out.write(data)
    os.rename(name + ".part", name)


class Webhook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not 0 <= length <= SIZE_LIMIT:
            self.send_error(413)
            return
        keep("webhook", self.rfile.read(length))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Smtp(socketserver.StreamRequestHandler):
    timeout = 30

    def say(self, line):
        self.wfile.write(line.encode() + b"\r\n")

    def handle(self):
        self.say("220 sink ESMTP")
        while line := self.rfile.readline(1024):
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                self.say("250 sink")
            elif verb == b"DATA":
                self.say("354 end with a line of a single dot")
                lines, size = [], 0
                while (part := self.rfile.readline(1024)) not in (b".\r\n", b".\n", b""):
                    size += len(part)
                    if size > SIZE_LIMIT:
                        self.say("552 too large")
                        return
                    lines.append(part[1:] if part.startswith(b"..") else part)
                keep("mail", b"".join(lines))
                self.say("250 kept")
            elif verb == b"QUIT":
                self.say("221 bye")
                return
            else:
                self.say("250 ok")


class Threading(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


web = http.server.ThreadingHTTPServer((HOST, 0), Webhook)
mail = Threading((HOST, 0), Smtp)
for server in (web, mail):
    threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write("HTTP %d\nSMTP %d\n" % (web.server_address[1], mail.server_address[1]))
sys.stdout.flush()
# The parent holds our input; its end means it is done with us.
sys.stdin.read()
