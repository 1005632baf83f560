#!/usr/bin/env bash
# Installs the Debian 12 packages nuvex-updater needs, skipping those present.
#   install-dependencies.sh           what building and running needs
#   install-dependencies.sh --demo    also the local update server of the demo
#   install-dependencies.sh --tests   also what the test suite needs
#   install-dependencies.sh --package also what building the Debian package needs
#   install-dependencies.sh --ci      all of the above, the static checks, the fuzzers
#                                     and the benchmark
# Not root, it uses sudo; without sudo it prints the line to run as root and
# exits 1.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev libcurl4-openssl-dev libbsd-dev
    # the password in the desktop's secret store (libsecret is loaded at run time)
    qtkeychain-qt6-dev libsecret-1-0
    # the labels' narrow 8-point sans-serif font
    fonts-urw-base35 fonts-dejavu-core
)
if [[ "${1:-}" == "--demo" ]]; then
    packages+=(python3 python3-pyftpdlib)
fi
if [[ "${1:-}" == "--package" || "${1:-}" == "--ci" ]]; then
    # git: the package is built from an export of the committed HEAD
    packages+=(debhelper lintian git)
fi
if [[ "${1:-}" == "--ci" ]]; then
    # libxcb-damage0-dev: the benchmark's first-paint probe
    packages+=(clang clang-tidy libclang-rt-14-dev libxcb-damage0-dev)
    # the package's user timer in a booted container of a fresh root
    packages+=(systemd-container mmdebstrap)
fi
if [[ "${1:-}" == "--tests" || "${1:-}" == "--ci" ]]; then
    packages+=(
        googletest libgtest-dev
        python3 python3-pyftpdlib python3-openssl openssl
        # the system's certificate store, which a TLS check without CaFile trusts
        ca-certificates
        # an FTP server that hosters run: implicit FTPS, passive mode turned off
        # (pure-ftpd, which conflicts with it, the tests fetch with apt-get download)
        vsftpd
        xvfb xdotool x11-utils
        # the window on a headless Wayland compositor
        weston qt6-wayland
        locales
        # a real secret service on a private session bus
        gnome-keyring dbus-daemon
        # the window read by a screen reader's client on a private accessibility bus
        at-spi2-core python3-pyatspi
        # slow and broken links between network namespaces
        iproute2 vde2
        # the desktop entries and the AppStream metadata the package installs
        desktop-file-utils appstream
        # a read-only bot folder in a mount namespace
        mount
        # systemd-analyze verify for the check's user units
        systemd
    )
fi

# Root runs commands directly, others through sudo; without sudo, says what
# to run as root instead and exits.
check_root_or_sudo() {
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
        echo "install-dependencies: this needs root, and there is no sudo; as root, run:" >&2
        echo "    $1" >&2
        exit 1
    fi
}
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
    check_root_or_sudo "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    echo "install-dependencies: installing ${#missing[@]} Debian packages and what they need" \
        "(this takes a minute or more): ${missing[*]}"
    # apt's own progress: a bar on a terminal, a line per step in a log.
    progress=(-q)
    [[ -t 1 ]] && progress=(-o Dpkg::Progress-Fancy=1)
    as_root apt-get "${progress[@]}" update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${progress[@]}" install -y \
        --no-install-recommends "${missing[@]}"
    # The tests start vsftpd with a configuration of their own: the system's
    # service, which would let the machine's accounts log in over plain FTP,
    # is not left running.
    if [[ " ${missing[*]} " == *" vsftpd "* ]] && command -v systemctl >/dev/null &&
        [[ -d /run/systemd/system ]]; then
        as_root systemctl disable --now vsftpd.service >/dev/null 2>&1 || true
    fi
    echo "install-dependencies: done"
fi

# One test reads numbers in a locale whose decimal separator is a comma.
if [[ "${1:-}" == "--tests" || "${1:-}" == "--ci" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    check_root_or_sudo "localedef -i de_DE -f UTF-8 de_DE.UTF-8"
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
