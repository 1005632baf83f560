#!/usr/bin/python3
"""Local FTP/FTPS server for the transfer tests and the demo.

Every subdirectory of --root is an account; the user name prefix picks how
downloads misbehave, so one server covers a whole table of cases. See
README.md next to this file.
"""

import argparse
import logging
import math
import os
import re
import selectors
import signal
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

try:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # pyOpenSSL missing: plain FTP still works
    TLS_DTPHandler = TLS_FTPHandler = None

HOST = "127.0.0.1"
DEFAULT_SLOW_SECONDS = 1.5
# "endless" repeats this at a few MB/s, so a client without a size limit
# fills its disk slowly enough for a test to survive it
ENDLESS_CHUNK = b"6.8\r\n" * 3277
ENDLESS_BYTES_PER_SECOND = 100 * len(ENDLESS_CHUNK)

log = logging.getLogger("pyftpdlib")

# What a "hostile" account's login is refused with.
HOSTILE_REFUSAL = ("530 Login incorrect \x1b[2J\x07 \u009b31m \udc9b32m "
                   "\u009d0;utf8 title\x07 \udc9d0;raw title\x07 caf\u00e9 \u20ac")

# --reply-delay: seconds every reply on a control connection comes late
REPLY_DELAY = 0.0
# --log-replies (implied by --reply-delay): a log line for each reply sent
LOG_REPLIES = False
# --refuse-passive: EPSV and PASV are refused, as by a server without them
REFUSE_PASSIVE = False

# What a "cleartext" account's USER gets: pure-ftpd's words under -Y 2.
CLEARTEXT_REFUSAL = (
    "421-Sorry, cleartext sessions and weak ciphers are not accepted on this "
    "server.\r\n421 Please reconnect using TLS security mechanisms.\r\n")
# What a "busy" account's USER gets.
BUSY_REFUSAL = "421 Too many connections (8) from this IP"


class Stop(BaseException):
    """Raised from the signal handler to leave the IO loop."""


# --- command log ----------------------------------------------------------

class CommandLog:
    def __init__(self, path, times=False):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._next_id = 0
        self._times = times

    def new_session(self):
        self._next_id += 1
        self.write(self._next_id, "CONNECT")
        return self._next_id

    def write(self, session, cmd, arg=""):
        if self._file is None:
            return
        line = "%d %s" % (session, cmd)
        if arg:
            line += " " + arg
        if self._times:
            line += " @%.6f" % time.time()
        # tests read the file while we run, so never leave a line buffered
        self._file.write(line.replace("\r", " ").replace("\n", " ") + "\n")
        self._file.flush()


COMMAND_LOG = CommandLog(None)


# --- accounts -------------------------------------------------------------

class DirectoryAuthorizer(DummyAuthorizer):
    """Accounts are looked up when someone logs in, so tests may create
    their directories after the server has started."""

    def __init__(self, root, password):
        super().__init__()
        self.root = os.path.realpath(root)
        self.password = password

    def _refresh(self, username):
        if (not username or username in (".", "..") or "/" in username
                or "\0" in username):
            return False
        home = os.path.join(self.root, username)
        if not os.path.isdir(home):
            if self.has_user(username):
                self.remove_user(username)
            return False
        if not self.has_user(username):
            self.add_user(username, self.password, home, perm="elr")
        return True

    def validate_authentication(self, username, password, handler):
        if not self._refresh(username) or password != self.password:
            raise AuthenticationFailed("Authentication failed.")


# --- misbehaving downloads ------------------------------------------------

def behaviour_for(username):
    """Map a user name to (mode, seconds)."""
    for mode in ("dropcontrol", "drophalf", "stall", "slow", "lie", "endless",
                 "quitlate"):
        if username.startswith(mode):
            seconds = DEFAULT_SLOW_SECONDS
            if mode in ("slow", "quitlate"):
                m = re.match(mode + r"(\d+(?:\.\d+)?)", username)
                if m:
                    seconds = float(m.group(1))
            return mode, seconds
    return "normal", 0.0


# What the control connection says once a download's data connection has
# closed; None: nothing at all.
FINAL_REPLIES = {
    "drophalf": "426 Connection closed; transfer aborted.",
    "dropcontrol": None,
    "stall": None,
    "endless": None,
}


class Download:
    """Producer of a download that misbehaves on purpose: it wraps
    pyftpdlib's file producer, cuts the file where the mode says, and tells
    the data channel which mode it serves."""

    def __init__(self, producer, mode, seconds, size):
        self.producer = producer
        self.mode = mode
        self.seconds = seconds
        self.size = size
        self.left = size // 2 if mode in ("stall", "drophalf", "lie") else None

    def more(self):
        if self.mode == "endless":
            return ENDLESS_CHUNK
        if self.left == 0:
            return b""
        data = self.producer.more()
        if self.left is not None:
            data = data[:self.left]
            self.left -= len(data)
        return data


class BehaviourDTPMixin:
    download = None  # the Download being served, None for a normal one
    waiting = False  # nothing to send: only a hang-up can happen now
    holding = False

    def mode(self):
        return self.download.mode if self.download is not None else "normal"

    def push_with_producer(self, producer):
        if isinstance(producer, Download):
            self.download = producer
            if producer.mode == "slow":
                self.write_limit = max(1, math.ceil(producer.size
                                                    / producer.seconds))
                self.slow_until = time.monotonic() + producer.seconds
            elif producer.mode == "endless":
                self.write_limit = ENDLESS_BYTES_PER_SECOND
            if self.write_limit:
                # a send never bursts past the limit, as the throttled
                # handler's own buffer sizing would do
                self.ac_out_buffer_size = min(self.ac_out_buffer_size,
                                              self.write_limit)
        super().push_with_producer(producer)

    def wait_for_hang_up(self):
        # stay on READ so an idle socket does not spin the loop and a client
        # that leaves is still noticed
        self.waiting = True
        self.modify_ioloop_events(self.ioloop.READ)

    def initiate_send(self):
        super().initiate_send()
        if (self.mode() == "stall" and self.connected
                and not self.producer_fifo):
            self.wait_for_hang_up()

    def readable(self):
        return self.waiting or super().readable()

    def close_when_done(self):
        if self.mode() in ("stall", "endless"):
            return  # never finish on our own
        super().close_when_done()

    def handle_close(self):
        # "slow": the last byte may go out early, the 226 still waits for
        # the full time; a hang-up meanwhile ends it as usual
        if (self.mode() == "slow" and not self.holding
                and not self.producer_fifo and self.connected):
            left = self.slow_until - time.monotonic()
            if left > 0:
                self.holding = True
                self.wait_for_hang_up()
                self.call_later(left, self.end_hold)
                return
        super().handle_close()

    def end_hold(self):
        self.waiting = False
        super().handle_close()

    def handle_timeout(self):
        if self.mode() in ("stall", "endless"):
            return  # the client is the one supposed to give up
        super().handle_timeout()


class PlainDTPHandler(BehaviourDTPMixin, ThrottledDTPHandler):
    pass


if TLS_DTPHandler is not None:
    class EarlyHelloTLS_DTPHandler(TLS_DTPHandler):
        # A client may start the data-channel handshake before it sends
        # RETR. The stock readable() then sees input on a channel that is
        # not transferring yet and closes it; keep reading until the
        # handshake is done instead.
        handshaking = False

        def secure_connection(self, ssl_context):
            super().secure_connection(ssl_context)
            self.handshaking = self.connected

        def handle_ssl_established(self):
            self.handshaking = False
            super().handle_ssl_established()

        def readable(self):
            if self.handshaking and self.connected:
                return True
            return super().readable()

    class SecureDTPHandler(BehaviourDTPMixin, ThrottledDTPHandler,
                           EarlyHelloTLS_DTPHandler):
        pass


class BehaviourFTPMixin:
    auth_failed_timeout = 0  # refused logins must not cost seconds
    banner = "nuvex test FTP server ready."
    log_session = 0
    retr_argument = ""
    preliminary_reply = None
    quit_reply_pending = False
    handling_command = False  # a reply now answers a command handled late

    def on_connect(self):
        self.log_session = COMMAND_LOG.new_session()
        super().on_connect()

    def pre_process_command(self, line, cmd, arg):
        COMMAND_LOG.write(self.log_session, cmd,
                          "****" if cmd == "PASS" else arg)
        if cmd == "QUIT":
            self.quit_reply_pending = True
        if REPLY_DELAY:
            # the command takes effect when its reply goes: a RETR's data
            # only follows its late 150, a QUIT closes after its late 221
            self.ioloop.call_later(REPLY_DELAY, self.handle_late, line, cmd,
                                   arg)
            return None
        self.retr_argument = arg
        return super().pre_process_command(line, cmd, arg)

    def push(self, data):
        # a reply may carry raw bytes that are no UTF-8, written as lone
        # surrogates ("\udc9b" is the byte 0x9B)
        if isinstance(data, str):
            data = data.encode("utf8", "surrogateescape")
        # past FTPHandler.push, which only takes text
        super(FTPHandler, self).push(data)

    def handle_late(self, line, cmd, arg):
        if self._closed:
            return
        self.retr_argument = arg
        self.handling_command = True
        try:
            super().pre_process_command(line, cmd, arg)
        finally:
            self.handling_command = False

    def ftp_USER(self, line):
        # a 421 ends the session: the server's reason, then the hang-up
        if line.startswith("cleartext"):
            if LOG_REPLIES:
                COMMAND_LOG.write(self.log_session, "REPLY", "421")
            self.push(CLEARTEXT_REFUSAL)
            self.close_when_done()
            return
        if line.startswith("busy"):
            self.respond(BUSY_REFUSAL)
            self.close_when_done()
            return
        return super().ftp_USER(line)

    def ftp_PASV(self, line):
        if REFUSE_PASSIVE:
            self.respond("502 Command not implemented.")
            return
        return super().ftp_PASV(line)

    def ftp_EPSV(self, line):
        if REFUSE_PASSIVE:
            self.respond("502 Command not implemented.")
            return
        return super().ftp_EPSV(line)

    def ftp_PASS(self, line):
        if (self.username or "").startswith("hostile"):
            # every way a terminal is steered: ESC, BEL, and CSI and OSC
            # as C1 controls, in UTF-8 and as raw bytes
            self.respond(HOSTILE_REFUSAL)
            self.username = ""
            return
        if not (self.username or "").startswith("echopass"):
            return super().ftp_PASS(line)
        # a hostile server: the password back in its refusal, with terminal
        # escapes and far more text than a reply line needs
        self.respond("530 Login incorrect for %s with password %s "
                     "\x1b]0;owned\x07%s" % (self.username, line, "x" * 400))
        self.username = ""

    def ftp_QUIT(self, line):
        mode, seconds = behaviour_for(self.username or "")
        if mode != "quitlate":
            return super().ftp_QUIT(line)
        # answer late, and tell the log whether the client stayed for it
        self.ioloop.call_later(seconds, self.late_quit_reply, line)

    def late_quit_reply(self, line):
        if not self.quit_reply_pending:
            return
        COMMAND_LOG.write(self.log_session, "QUIT-REPLY-SENT")
        self.handling_command = True  # already as late as it gets
        try:
            super().ftp_QUIT(line)
        finally:
            self.handling_command = False

    def close(self):
        if self.quit_reply_pending:
            self.quit_reply_pending = False
            COMMAND_LOG.write(self.log_session, "CLOSED-BEFORE-QUIT-REPLY")
        super().close()

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd == "RETR":
            # pyftpdlib's own RETR opened the file, seeked past any REST and
            # made the producer; only the reply and the misbehaviour change
            size = os.fstat(file.fileno()).st_size
            kind = "BINARY" if data.type == "i" else "ASCII"
            self.preliminary_reply = (
                "150 Opening %s mode data connection for %s (%d bytes)."
                % (kind, self.retr_argument, size))
            mode, seconds = behaviour_for(self.username)
            # a resumed download is always served normally
            if mode not in ("normal", "quitlate") and file.tell() == 0:
                data = Download(data, mode, seconds, size)
        return super().push_dtp_data(data, isproducer, file, cmd)

    def respond(self, resp, *args, **kwargs):
        if self.preliminary_reply is not None:
            # pyftpdlib answers RETR with its own 125/150 first
            resp, self.preliminary_reply = self.preliminary_reply, None
        else:
            dtp = getattr(self, "data_channel", None)  # gone once closed
            if (dtp is not None and not dtp.connected
                    and dtp.mode() in FINAL_REPLIES):
                # the data connection has just closed: this is the reply to
                # RETR, and the mode decides it
                resp = FINAL_REPLIES[dtp.mode()]
                if dtp.mode() == "dropcontrol":
                    # once the data channel is done with us
                    self.call_later(0, self.close)
                if resp is None:
                    return
        if REPLY_DELAY and not self.handling_command:
            # the greeting and a transfer's final reply
            self.ioloop.call_later(REPLY_DELAY, self.send_reply, resp, args,
                                   kwargs)
            return
        self.send_reply(resp, args, kwargs)

    def send_reply(self, resp, args, kwargs):
        if self._closed:
            return
        if LOG_REPLIES:
            COMMAND_LOG.write(self.log_session, "REPLY", resp[:3])
        if resp.startswith("221"):
            self.quit_reply_pending = False
        super().respond(resp, *args, **kwargs)


def make_handler(args):
    authorizer = DirectoryAuthorizer(args.root, args.password)
    if args.tls_cert:
        if TLS_FTPHandler is None:
            sys.exit("ftp_server.py: TLS needs python3-openssl")

        class Handler(BehaviourFTPMixin, TLS_FTPHandler):
            pass

        Handler.dtp_handler = SecureDTPHandler
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key or args.tls_cert
        Handler.tls_control_required = args.tls_only
        Handler.tls_data_required = args.tls_only
    else:
        class Handler(BehaviourFTPMixin, FTPHandler):
            pass

        Handler.dtp_handler = PlainDTPHandler
    Handler.authorizer = authorizer
    return Handler


# --- lifetime -------------------------------------------------------------

def install_stop_triggers(watch_stdin):
    def on_signal(signum, frame):
        # a second signal while shutting down means "now"
        signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
        signal.signal(signal.SIGINT, lambda *a: os._exit(0))
        raise Stop()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if not watch_stdin:
        return
    main_ident = threading.main_thread().ident

    def wait_for_eof():
        # the parent holds our stdin; EOF means it is gone or done with us
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        signal.pthread_kill(main_ident, signal.SIGTERM)

    threading.Thread(target=wait_for_eof, daemon=True).start()


def announce(port):
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()


def serve_ftp(args):
    handler = make_handler(args)
    ioloop = IOLoop.instance()
    server = FTPServer((HOST, 0), handler, ioloop=ioloop)
    announce(server.address[1])
    try:
        ioloop.loop(timeout=None, blocking=True)
    except Stop:
        pass
    finally:
        try:
            server.close_all()
        except Exception:
            pass


def serve_never_greet(args):
    """Accept connections and stay silent forever."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(16)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ)
    announce(listener.getsockname()[1])
    try:
        while True:
            for key, _ in sel.select():
                sock = key.fileobj
                if sock is listener:
                    conn, _addr = listener.accept()
                    sid = COMMAND_LOG.new_session()
                    sel.register(conn, selectors.EVENT_READ, sid)
                    continue
                try:
                    data = sock.recv(4096)
                except OSError:
                    data = b""
                if not data:  # client gave up
                    sel.unregister(sock)
                    sock.close()
    except Stop:
        pass
    finally:
        for key in list(sel.get_map().values()):
            key.fileobj.close()


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Local FTP server for nuvex-updater tests.")
    p.add_argument("--root",
                   help="directory whose subdirectories are the accounts")
    p.add_argument("--password", default="secret")
    p.add_argument("--log", help="append received commands to this file")
    p.add_argument("--tls-cert", help="PEM certificate: enables AUTH TLS")
    p.add_argument("--tls-key", help="PEM private key for --tls-cert")
    p.add_argument("--tls-only", action="store_true",
                   help="refuse login and data without TLS")
    p.add_argument("--never-greet", action="store_true",
                   help="accept connections but never send anything")
    p.add_argument("--reply-delay", type=float, default=0.0,
                   help="send every reply this many seconds late")
    p.add_argument("--refuse-passive", action="store_true",
                   help="refuse EPSV and PASV: only active mode works")
    p.add_argument("--log-replies", action="store_true",
                   help="log each reply as it is sent")
    p.add_argument("--log-times", action="store_true",
                   help="end each log line with the time, @seconds")
    p.add_argument("--ignore-stdin", action="store_true",
                   help="do not exit when stdin reaches EOF (manual use)")
    args = p.parse_args(argv)
    if not args.never_greet and not args.root:
        p.error("--root is required")
    if args.root and not os.path.isdir(args.root):
        p.error("--root %s is not a directory" % args.root)
    if args.tls_key and not args.tls_cert:
        p.error("--tls-key needs --tls-cert")
    if args.tls_only and not args.tls_cert:
        p.error("--tls-only needs --tls-cert")
    if args.reply_delay < 0 or args.reply_delay > 60:
        p.error("--reply-delay takes 0 to 60 seconds")
    return args


def main(argv=None):
    global COMMAND_LOG, REPLY_DELAY, LOG_REPLIES, REFUSE_PASSIVE
    args = parse_args(argv)
    REPLY_DELAY = args.reply_delay
    REFUSE_PASSIVE = args.refuse_passive
    LOG_REPLIES = args.log_replies or args.reply_delay > 0
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("ftp_server: %(message)s"))
    log.addHandler(handler)
    log.setLevel(logging.WARNING)
    log.propagate = False
    COMMAND_LOG = CommandLog(args.log, args.log_times)
    install_stop_triggers(not args.ignore_stdin)
    try:
        if args.never_greet:
            serve_never_greet(args)
        else:
            serve_ftp(args)
    except Stop:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
