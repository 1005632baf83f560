#!/usr/bin/python3
"""Local FTP/FTPS server for the transfer tests and the demo.

Every subdirectory of --root is an account; the user name prefix picks how
downloads misbehave, so one server covers a whole table of cases. See
README.md next to this file.
"""

import argparse
import logging
import os
import re
import selectors
import signal
import socket
import sys
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import FilesystemError
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

try:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # pyOpenSSL missing: plain FTP still works
    TLS_DTPHandler = TLS_FTPHandler = None

HOST = "127.0.0.1"
DEFAULT_SLOW_SECONDS = 1.5
# ~20 writes per second keeps "slow" smooth without flooding the loop
SLOW_STEP_SECONDS = 0.05
# "endless" sends this much every step: a few MB/s, so a client without a
# size limit fills its disk slowly enough for a test to survive it
ENDLESS_CHUNK = b"6.8\r\n" * 3277
ENDLESS_STEP_SECONDS = 0.01

log = logging.getLogger("pyftpdlib")


class Stop(BaseException):
    """Raised from the signal handler to leave the IO loop."""


# --- command log ----------------------------------------------------------

class CommandLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._next_id = 0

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


class Plan:
    """Producer stand-in telling the data channel what to send and how to
    finish; plain producers keep pyftpdlib's normal behaviour."""

    def __init__(self, mode, data, seconds):
        self.mode = mode
        self.data = data
        self.seconds = seconds

    def more(self):
        data, self.data = self.data, b""
        return data


class BehaviourDTPMixin:
    _plan = None
    _slow_chunks = None
    _slow_all_queued = False
    _slow_close_wanted = False

    def _mode(self):
        return self._plan.mode if self._plan is not None else "normal"

    def push_with_producer(self, producer):
        if not isinstance(producer, Plan):
            return super().push_with_producer(producer)
        self._plan = producer
        if producer.mode == "endless":
            self._initialized = True
            self._endless_step()
            return
        if producer.mode != "slow":
            self.push(producer.more())
            return
        data = producer.more()
        steps = max(1, int(round(producer.seconds / SLOW_STEP_SECONDS)))
        steps = max(1, min(steps, len(data)))
        size = -(-len(data) // steps) if data else 0
        self._slow_chunks = [data[i:i + size]
                             for i in range(0, len(data), size)] if data else []
        self._slow_interval = producer.seconds / steps
        self._initialized = True
        if self._slow_chunks:
            self._slow_step()
        else:  # an empty file still takes the full time
            self.call_later(producer.seconds, self._slow_step)

    def _slow_step(self):
        if self._closed:
            return
        if self._slow_chunks:
            self.push(self._slow_chunks.pop(0))
            self.call_later(self._slow_interval, self._slow_step)
            return
        self._slow_all_queued = True
        if self._slow_close_wanted:
            self._finish()

    def _endless_step(self):
        if self._closed:
            return
        # only top up what the client has taken, so memory stays flat
        if not self.producer_fifo:
            self.push(ENDLESS_CHUNK)
        self.call_later(ENDLESS_STEP_SECONDS, self._endless_step)

    def _finish(self):
        super().close_when_done()
        # we may be parked on READ events; flush the close sentinel now
        self.initiate_send()

    def close_when_done(self):
        mode = self._mode()
        if mode in ("stall", "endless"):
            return  # never finish on our own
        if mode == "slow" and not self._slow_all_queued:
            self._slow_close_wanted = True
            return
        super().close_when_done()

    def initiate_send(self):
        super().initiate_send()
        # with nothing queued, stay on READ so an idle socket does not spin
        # the loop and a client hang-up is still noticed
        if (self._mode() in ("slow", "stall", "endless")
                and not self._closed and not self.producer_fifo):
            self._wanted_io_events = self.ioloop.READ
            self.modify_ioloop_events(self.ioloop.READ)

    def readable(self):
        if (self._mode() in ("slow", "stall", "endless")
                and not self._closed):
            return True
        return super().readable()

    def handle_timeout(self):
        if self._mode() in ("stall", "endless"):
            return  # the client is the one supposed to give up
        super().handle_timeout()

    def close(self):
        if self._closed or self._plan is None or self.receive:
            return super().close()
        mode = self._mode()
        cmd_channel = self.cmd_channel
        if mode == "drophalf":
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.",
                          log.debug)
        elif mode in ("dropcontrol", "stall", "endless"):
            self._resp = ()
        elif mode == "slow" and not (self._slow_all_queued
                                     and not self.producer_fifo):
            self.transfer_finished = False
            self._resp = ("426 Transfer aborted; %d bytes transmitted."
                          % self.get_transmitted_bytes(), log.debug)
        super().close()
        if mode == "dropcontrol" and not cmd_channel._closed:
            cmd_channel.close()


class PlainDTPHandler(BehaviourDTPMixin, DTPHandler):
    pass


if TLS_DTPHandler is not None:
    class EarlyHelloTLS_DTPHandler(TLS_DTPHandler):
        # A client may start the data-channel handshake before it sends
        # RETR. The stock readable() then sees input on a channel that is
        # not transferring yet and closes it; keep reading until the
        # handshake is done instead.
        def readable(self):
            if self._ssl_accepting and not self._closed:
                return True
            return super().readable()

    class SecureDTPHandler(BehaviourDTPMixin, EarlyHelloTLS_DTPHandler):
        pass


class BehaviourFTPMixin:
    auth_failed_timeout = 0  # refused logins must not cost seconds
    banner = "nuvex test FTP server ready."
    _session = 0
    _raw_arg = ""
    _quit_reply_pending = False

    def on_connect(self):
        self._session = COMMAND_LOG.new_session()
        super().on_connect()

    def pre_process_command(self, line, cmd, arg):
        COMMAND_LOG.write(self._session, cmd, "****" if cmd == "PASS" else arg)
        self._raw_arg = arg
        return super().pre_process_command(line, cmd, arg)

    def ftp_QUIT(self, line):
        mode, seconds = behaviour_for(self.username or "")
        if mode != "quitlate":
            return super().ftp_QUIT(line)
        # answer late, and tell the log whether the client stayed for it
        self._quit_reply_pending = True
        self.ioloop.call_later(seconds, self._late_quit_reply, line)

    def _late_quit_reply(self, line):
        if self._closed or not self._quit_reply_pending:
            return
        self._quit_reply_pending = False
        COMMAND_LOG.write(self._session, "QUIT-REPLY-SENT")
        super().ftp_QUIT(line)

    def close(self):
        if self._quit_reply_pending and not self._closed:
            self._quit_reply_pending = False
            COMMAND_LOG.write(self._session, "CLOSED-BEFORE-QUIT-REPLY")
        super().close()

    def ftp_RETR(self, file):
        mode, seconds = behaviour_for(self.username)
        if mode in ("normal", "quitlate") or self._restart_position:
            return super().ftp_RETR(file)
        try:
            with self.run_as_current_user(self.fs.open, file, "rb") as fd:
                data = fd.read()
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % (getattr(err, "strerror", None) or err))
            return
        size = len(data)
        if mode in ("stall", "drophalf", "lie"):
            data = data[:size // 2]
        self._retr_size = size
        self.push_dtp_data(Plan(mode, data, seconds), isproducer=True,
                           cmd="RETR")
        return file

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd != "RETR":
            return super().push_dtp_data(data, isproducer, file, cmd)
        if isinstance(data, Plan):
            size = self._retr_size
        else:
            size = os.fstat(file.fileno()).st_size
        kind = "BINARY" if self._current_type == "i" else "ASCII"
        self.respond("150 Opening %s mode data connection for %s (%d bytes)."
                     % (kind, self._raw_arg, size))
        if self.data_channel is None:
            self._out_dtp_queue = (data, isproducer, file, cmd)
            return
        if file:
            self.data_channel.file_obj = file
        self.data_channel.cmd = cmd
        try:
            self.data_channel.push_with_producer(data)
            if self.data_channel is not None:
                self.data_channel.close_when_done()
        except Exception:
            self.data_channel.handle_error()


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
    return args


def main(argv=None):
    global COMMAND_LOG
    args = parse_args(argv)
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("ftp_server: %(message)s"))
    log.addHandler(handler)
    log.setLevel(logging.WARNING)
    log.propagate = False
    COMMAND_LOG = CommandLog(args.log)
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
