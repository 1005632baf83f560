#!/usr/bin/env bash
# Installs the Debian 12 packages nuvex-updater needs, skipping those present.
#   install-dependencies.sh           what building and running needs
#   install-dependencies.sh --demo    also the local update server of the demo
#   install-dependencies.sh --tests   also what the test suite needs
#   install-dependencies.sh --ci      also the static checks, the fuzzers and the benchmark
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev libcurl4-openssl-dev
    # the password in the desktop's secret store (libsecret is loaded at run time)
    qtkeychain-qt6-dev libsecret-1-0
    # the labels' narrow 8-point sans-serif font
    fonts-urw-base35 fonts-dejavu-core
)
if [[ "${1:-}" == "--demo" ]]; then
    packages+=(python3 python3-pyftpdlib)
fi
if [[ "${1:-}" == "--ci" ]]; then
    # libxcb-damage0-dev: the benchmark's first-paint probe
    packages+=(clang clang-tidy libclang-rt-14-dev libxcb-damage0-dev)
fi
if [[ "${1:-}" == "--tests" || "${1:-}" == "--ci" ]]; then
    packages+=(
        googletest libgtest-dev
        python3 python3-pyftpdlib python3-openssl openssl
        xvfb xdotool x11-utils
        locales
        # a real secret service on a private session bus
        gnome-keyring dbus-daemon
        # the window read by a screen reader's client on a private accessibility bus
        at-spi2-core python3-pyatspi
        # slow and broken links between network namespaces
        iproute2 vde2 nftables
    )
fi

as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# One test reads numbers in a locale whose decimal separator is a comma.
if [[ "${1:-}" == "--tests" || "${1:-}" == "--ci" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
