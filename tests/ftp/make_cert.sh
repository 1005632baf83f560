#!/bin/sh
# Makes a throw-away self-signed certificate for the local FTPS tests:
#   make_cert.sh DIR  ->  DIR/cert.pem, DIR/key.pem
# Valid for localhost and 127.0.0.1. Generated at test time, never committed.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir"

# EC keys are generated instantly, which keeps test start-up fast.
openssl req -x509 -nodes -days 3650 \
    -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" \
    -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth" \
    >/dev/null 2>&1 || {
        echo "$0: openssl failed to make a certificate in $dir" >&2
        exit 1
    }
chmod 600 "$dir/key.pem"
