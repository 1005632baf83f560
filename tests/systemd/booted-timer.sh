#!/usr/bin/env bash
# The check's user units for real: boots a fresh Debian 12 root with systemd
# and dbus-user-session under systemd-nspawn, installs the package in it, and
# as a user of that machine runs the README's two lines (enable-linger, then
# enable --now of the timer for a bot folder), with a drop-in that makes the
# timer fire every few seconds. Passes when at least three checks have
# fetched the version file from an update server on this machine's loopback
# and the bot's announcement command ran exactly once, for the new version.
#   booted-timer.sh PACKAGE.deb
# Needs root. Where the machine cannot run such a container (no root, no
# namespaces) it says why and exits 0 without running. The container, its
# mounts and its root go on every exit.
set -euo pipefail

say() { echo "booted-timer: $*"; }
fail() {
    echo "booted-timer: $*" >&2
    exit 1
}
skip() {
    say "skipped: $*"
    exit 0
}

(($# == 1)) || fail "usage: booted-timer.sh PACKAGE.deb"
package=$(realpath "$1")
[[ -f $package ]] || fail "no package at $1"
here=$(cd "$(dirname "$0")" && pwd)
server_script=$here/../ftp/ftp_server.py

[[ $(id -u) -eq 0 ]] || skip "needs root (systemd-nspawn)"
unshare --mount --pid --fork true 2>/dev/null || skip "cannot make mount and PID namespaces"
for tool in systemd-nspawn mmdebstrap; do
    command -v "$tool" >/dev/null || fail "needs $tool (install-dependencies.sh --ci installs it)"
done

readonly user=bot uid=1000 password=booted
readonly version_installed=6.7 version_offered=6.8
# The timer's period in the container, instead of daily.
readonly fire_every=4s
readonly checks_wanted=3 wait_seconds=120

work=$(mktemp -d -p /var/tmp nuvex-booted-XXXXXX)
root=$work/root
machine=nuvex-booted-$$
server_pid='' unshare_pid='' nspawn_pid=''

# The container's PID 1 is the child of systemd-nspawn.
container_init() {
    [[ -n $nspawn_pid ]] && pgrep -P "$nspawn_pid" -x systemd | head -n 1
}
# Runs a command in the booted container, as root.
in_container() {
    local init
    init=$(container_init) || return 1
    [[ -n $init ]] || return 1
    nsenter --target "$init" --all --setuid 0 --setgid 0 -- "$@"
}
# Runs a shell command in the container as the bot's owner, with the
# environment a login would give it.
as_user() {
    in_container runuser --login "$user" --command \
        "export XDG_RUNTIME_DIR=/run/user/$uid DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus; $1"
}

cleanup() {
    local status=$?
    if [[ -n $unshare_pid ]]; then
        # nspawn powers a booted container off on SIGTERM; its PID namespace
        # (unshare's) takes everything with it when that is not enough.
        pkill -TERM -P "$unshare_pid" -x systemd-nspawn 2>/dev/null || true
        for _ in $(seq 300); do
            kill -0 "$unshare_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$unshare_pid" 2>/dev/null || true
        wait "$unshare_pid" 2>/dev/null || true
    fi
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if findmnt --list --noheadings --output TARGET | grep -qF "$work"; then
        echo "booted-timer: still mounted below $work, left in place" >&2
        status=1
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

# --- the update server, on this machine's loopback --------------------------

mkdir -p "$work/server/nuvex/public_html"
printf '%s\r\n' "$version_offered" >"$work/server/nuvex/public_html/version.ver"
coproc SERVER {
    exec /usr/bin/python3 "$server_script" --root "$work/server" --password "$password" \
        --log "$work/server.log" 2>"$work/server.err"
}
server_pid=$SERVER_PID
read -r word port <&"${SERVER[0]}" || true
[[ $word == PORT ]] || fail "the update server did not start: $(cat "$work/server.err")"
say "update server on 127.0.0.1:$port"

# --- the root: systemd, a user session bus, the package, a bot folder -------

source "$here/../../scripts/lib/apt-sources.sh"
read_apt_sources || fail "this machine has no apt sources to make a Debian 12 root from"

bot=/home/$user/bot
set_up="env BOT_USER=$user BOT_UID=$uid SERVER_PORT=$port SERVER_PASSWORD=$password"
set_up+=" INSTALLED_VERSION=$version_installed FIRE_EVERY=$fire_every sh /tmp/set-up-bot-owner.sh"
install="env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends"
say "making a Debian 12 root with systemd, dbus-user-session and the package"
if ! mmdebstrap --variant=minbase --mode=root "${apt_options[@]}" \
    --include=systemd,systemd-sysv,dbus-user-session,libpam-systemd \
    --customize-hook="copy-in $package $here/set-up-bot-owner.sh /tmp" \
    --customize-hook="chroot \"\$1\" $install /tmp/$(basename "$package")" \
    --customize-hook="chroot \"\$1\" $set_up" \
    --customize-hook='rm -f "$1"/tmp/*.deb "$1/tmp/set-up-bot-owner.sh"' \
    bookworm "$root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
    tail -n 30 "$work/mmdebstrap.log" >&2
    fail "mmdebstrap failed"
fi

# --- boot it ------------------------------------------------------------------

# nspawn runs in mount and PID namespaces of its own, so whatever it mounts,
# and whatever it leaves running when stopped hard, ends with unshare. It
# shares this machine's network, so the container reaches the server above.
mkdir -p /run/systemd/nspawn
unshare --mount --propagation private --pid --fork --kill-child \
    /bin/bash -c 'mount -t tmpfs tmpfs /run/systemd/nspawn && exec "$@"' booted \
    systemd-nspawn --boot --directory="$root" --machine="$machine" \
    --register=no --keep-unit --console=pipe \
    </dev/null >"$work/console.log" 2>&1 &
unshare_pid=$!
for _ in $(seq 100); do
    nspawn_pid=$(pgrep -P "$unshare_pid" -x systemd-nspawn) && break
    sleep 0.1
done
[[ -n $nspawn_pid ]] || fail "systemd-nspawn did not start: $(tail -n 5 "$work/console.log")"

started=$SECONDS
state=
while ((SECONDS - started < 90)); do
    kill -0 "$nspawn_pid" 2>/dev/null ||
        fail "the container ended while booting: $(tail -n 20 "$work/console.log")"
    state=$(in_container systemctl is-system-running 2>/dev/null) || true
    [[ $state == running || $state == degraded ]] && break
    sleep 0.5
done
[[ $state == running || $state == degraded ]] ||
    fail "the container's systemd did not finish booting in 90 s (state '$state')"
say "booted in $((SECONDS - started)) s (state $state)"
if [[ $state == degraded ]]; then
    in_container systemctl --failed --no-pager --no-legend || true
fi

# --- the README's two lines, as the bot's owner -------------------------------

in_container loginctl enable-linger "$user"
for _ in $(seq 300); do
    in_container systemctl is-active --quiet "user@$uid.service" && break
    sleep 0.1
done
in_container systemctl is-active --quiet "user@$uid.service" ||
    fail "the user manager of $user did not start after enable-linger"
timer="nuvex-updater-check@$(in_container systemd-escape --path "$bot").timer"
as_user "cd $bot && systemctl --user enable --now \"nuvex-updater-check@\$(systemd-escape --path \"\$PWD\").timer\""
say "enabled $timer"

# --- checks, and one announcement ---------------------------------------------

retrievals() { grep -c ' RETR .*version\.ver$' "$work/server.log" 2>/dev/null || true; }
started=$SECONDS
while (($(retrievals) < checks_wanted && SECONDS - started < wait_seconds)); do
    sleep 0.5
done
# The last check's service may still be ending; let it.
service="${timer%.timer}.service"
for _ in $(seq 100); do
    [[ $(as_user "systemctl --user show -P ActiveState '$service'") != activating ]] && break
    sleep 0.1
done

report() {
    as_user "systemctl --user list-timers --all --no-pager; systemctl --user status --no-pager '$service'" || true
    in_container journalctl --no-pager --lines=40 _UID=$uid || true
}
checks=$(retrievals)
status=0
if ((checks < checks_wanted)); then
    echo "booted-timer: $checks of $checks_wanted checks reached the server in $wait_seconds s" >&2
    status=1
fi
announced=$(cat "$root/home/$user/announced" 2>/dev/null || true)
if [[ $announced != "$version_offered" ]]; then
    echo "booted-timer: the announcements were '${announced//$'\n'/ }', not one of $version_offered" >&2
    status=1
fi
result=$(as_user "systemctl --user show -P Result '$service'") || true
if [[ $result != success ]]; then
    echo "booted-timer: the check's service ended with '$result', not success" >&2
    status=1
fi
# The version is remembered in the user's state folder; the bot folder
# holds what it held, and no copy of the server's file.
if ! grep -qsx "Version=$version_offered" "$root/home/$user/.local/state/nuvex-updater/"announced-*; then
    echo "booted-timer: no record of $version_offered in ~/.local/state/nuvex-updater/" >&2
    status=1
fi
left=$(ls -A "$root$bot" | sort | tr '\n' ' ')
if [[ $left != "nuvex-updater.ini version.ver " ]]; then
    echo "booted-timer: the bot folder holds $left" >&2
    status=1
fi
if ((status)); then
    report >&2
    exit 1
fi
say "$checks checks reached the server, one announcement of $version_offered, service result $result"
as_user "journalctl --user --no-pager --output=cat --unit='$service' | grep -m 1 'Newer Version!'" ||
    in_container journalctl --no-pager --output=cat _UID=$uid | grep -m 1 'Newer Version!' || true
say "passed"
