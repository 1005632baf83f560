#!/bin/sh
# Makes a throw-away self-signed certificate for the local FTPS tests:
#   make_cert.sh DIR [NAME [--no-alt-names]]  ->  DIR/cert.pem, DIR/key.pem
# Valid for localhost and 127.0.0.1, or for NAME alone: in its subject
# alternative names, or with --no-alt-names in its common name only.
# Generated at test time, never committed.
set -eu

if [ $# -lt 1 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != --no-alt-names ]; }; then
    echo "usage: $0 DIR [NAME [--no-alt-names]]" >&2
    exit 2
fi
dir=$1
name=${2:-localhost}
names="DNS:localhost,IP:127.0.0.1"
[ $# -ge 2 ] && names="DNS:$name"
alt_names="-addext subjectAltName=$names"
[ $# -eq 3 ] && alt_names=
mkdir -p "$dir"

# EC keys are generated instantly, which keeps test start-up fast.
openssl req -x509 -nodes -days 3650 \
    -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" \
    -subj "/CN=$name" \
    $alt_names \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth" \
    >/dev/null 2>&1 || {
        echo "$0: openssl failed to make a certificate in $dir" >&2
        exit 1
    }
chmod 600 "$dir/key.pem"
