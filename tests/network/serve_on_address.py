#!/usr/bin/python3
"""Runs the test FTP server on a given address instead of 127.0.0.1, for the
tests whose client sits in another network namespace.

usage: serve_on_address.py PATH/ftp_server.py ADDRESS [ftp_server.py options]
"""

import os
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    server, address = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.path.dirname(os.path.abspath(server)))
    sys.dont_write_bytecode = True  # leave the source tree as it was
    import ftp_server
    ftp_server.HOST = address  # data connections follow the control address
    return ftp_server.main(sys.argv[3:])


if __name__ == "__main__":
    sys.exit(main())
