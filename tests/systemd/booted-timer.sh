#!/usr/bin/env bash
# The check's user units for real: boots a fresh Debian 12 root with systemd
# and dbus-user-session under systemd-nspawn, installs the package in it, and
# as a user of that machine runs the README's lines (enable-linger, then
# enable --now of the timer for each of three bot folders), with a drop-in
# that makes the timer fire every few seconds. One folder's command records
# what it is told; the others run the README's webhook command (curl) and
# mail command (msmtp) against a webhook and a mail relay on this machine's
# loopback. Passes when each folder's check has fetched the version file at
# least three times from an update server on the loopback, in the sandbox
# the service sets up, and each command announced the new version exactly
# once.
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
readme=$here/../../README.md

[[ $(id -u) -eq 0 ]] || skip "needs root (systemd-nspawn)"
unshare --mount --pid --fork true 2>/dev/null || skip "cannot make mount and PID namespaces"
for tool in systemd-nspawn mmdebstrap python3; do
    command -v "$tool" >/dev/null || fail "needs $tool (install-dependencies.sh --ci installs it)"
done

readonly user=bot uid=1000 password=booted
readonly version_installed=6.7 version_offered=6.8
# The timer's period in the container, instead of daily.
readonly fire_every=4s
readonly checks_wanted=3 wait_seconds=120
# Each bot folder, and the command its settings name.
readonly folders=(bot bot-webhook bot-mail)

work=$(mktemp -d -p /var/tmp nuvex-booted-XXXXXX)
root=$work/root
machine=nuvex-booted-$$
server_pid='' sinks_pid='' unshare_pid='' nspawn_pid=''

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
    local pid
    for pid in $server_pid $sinks_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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

# --- the webhook and the mail relay, on the loopback too ----------------------

# Its input is a pipe that this script holds, so it ends with the script,
# however that ends.
mkdir "$work/sinks"
mkfifo "$work/sinks.in"
/usr/bin/python3 "$here/loopback_sinks.py" "$work/sinks" <"$work/sinks.in" \
    >"$work/sinks.out" 2>"$work/sinks.err" &
sinks_pid=$!
exec {sinks_input}>"$work/sinks.in"
http_port='' smtp_port=''
for _ in $(seq 100); do
    http_port=$(sed -n 's/^HTTP //p' "$work/sinks.out") smtp_port=$(sed -n 's/^SMTP //p' "$work/sinks.out")
    [[ -n $http_port && -n $smtp_port ]] && break
    sleep 0.1
done
[[ -n $http_port && -n $smtp_port ]] || fail "the webhook and mail sinks did not start: $(cat "$work/sinks.err")"
say "webhook on 127.0.0.1:$http_port, mail relay on 127.0.0.1:$smtp_port"

# The README's two commands as they stand there; the webhook's address is
# the one thing changed, to the loopback's.
readme_script() {
    awk -v marker="# ~/bin/$1:" '
        /^```/ {
            if (inside) { if (found) { printf "%s", block; exit } inside = 0; block = ""; next }
            inside = 1; next
        }
        inside { block = block $0 "\n"; if (index($0, marker) == 1) found = 1 }' "$readme"
}
readonly webhook_address=https://chat.example.org/hooks/nuvex
readme_script nuvex-webhook >"$work/nuvex-webhook"
readme_script nuvex-mail >"$work/nuvex-mail"
grep -qF "$webhook_address" "$work/nuvex-webhook" ||
    fail "the README has no ~/bin/nuvex-webhook posting to $webhook_address"
grep -q 'msmtp' "$work/nuvex-mail" || fail "the README has no ~/bin/nuvex-mail that runs msmtp"
sed -i "s|$webhook_address|http://127.0.0.1:$http_port/hooks/nuvex|" "$work/nuvex-webhook"

# --- the root: systemd, a user session bus, the package, a bot folder -------

source "$here/../../scripts/lib/apt-sources.sh"
read_apt_sources || fail "this machine has no apt sources to make a Debian 12 root from"

bot=/home/$user/bot
set_up="env BOT_USER=$user BOT_UID=$uid SERVER_PORT=$port SERVER_PASSWORD=$password"
set_up+=" INSTALLED_VERSION=$version_installed SMTP_PORT=$smtp_port FIRE_EVERY=$fire_every"
set_up+=" sh /tmp/set-up-bot-owner.sh"
install="env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends"
say "making a Debian 12 root with systemd, dbus-user-session, curl, msmtp and the package"
if ! mmdebstrap --variant=minbase --mode=root "${apt_options[@]}" \
    --include=systemd,systemd-sysv,dbus-user-session,libpam-systemd,curl,msmtp \
    --customize-hook="copy-in $package $here/set-up-bot-owner.sh $work/nuvex-webhook $work/nuvex-mail /tmp" \
    --customize-hook="chroot \"\$1\" $install /tmp/$(basename "$package")" \
    --customize-hook="chroot \"\$1\" $set_up" \
    --customize-hook='rm -f "$1"/tmp/*.deb "$1"/tmp/set-up-bot-owner.sh "$1"/tmp/nuvex-*' \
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

# --- the README's lines, as the bot's owner ----------------------------------

in_container loginctl enable-linger "$user"
for _ in $(seq 300); do
    in_container systemctl is-active --quiet "user@$uid.service" && break
    sleep 0.1
done
in_container systemctl is-active --quiet "user@$uid.service" ||
    fail "the user manager of $user did not start after enable-linger"
unit_of() { echo "nuvex-updater-check@$(in_container systemd-escape --path "/home/$user/$1").service"; }
for folder in "${folders[@]}"; do
    as_user "cd /home/$user/$folder && systemctl --user enable --now \"nuvex-updater-check@\$(systemd-escape --path \"\$PWD\").timer\""
    say "enabled $(unit_of "$folder" | sed 's/service$/timer/')"
done

# --- checks, and one announcement each ----------------------------------------

# What each folder's service has run, from the system's journal, which keeps
# the user's too wherever the user's own is not on disk.
checks_of() {
    in_container journalctl --no-pager --output=cat _SYSTEMD_USER_UNIT="$(unit_of "$1")" |
        grep -c '^You are currently using' || true
}
fewest_checks() {
    local folder fewest=
    for folder in "${folders[@]}"; do
        local count
        count=$(checks_of "$folder")
        [[ -z $fewest ]] || ((count < fewest)) && fewest=$count
    done
    echo "$fewest"
}
started=$SECONDS
while (($(fewest_checks) < checks_wanted && SECONDS - started < wait_seconds)); do
    sleep 0.5
done
# The last checks' services may still be ending; let them.
for folder in "${folders[@]}"; do
    for _ in $(seq 100); do
        [[ $(as_user "systemctl --user show -P ActiveState '$(unit_of "$folder")'") != activating ]] && break
        sleep 0.1
    done
done

report() {
    local folder
    as_user "systemctl --user list-timers --all --no-pager" || true
    for folder in "${folders[@]}"; do
        as_user "systemctl --user status --no-pager '$(unit_of "$folder")'" || true
    done
    in_container journalctl --no-pager --lines=60 _UID=$uid || true
}
# The one file of KIND the sinks kept, on standard output; fails unless
# there is exactly one.
one_kept() {
    local kept
    kept=$(find "$work/sinks" -name "$1-*" -not -name '*.part')
    if (($(grep -c . <<<"$kept") != 1)); then
        echo "booted-timer: the $1 command reached its sink $(grep -c . <<<"$kept") times, not once" >&2
        return 1
    fi
    cat "$kept"
}
status=0
for folder in "${folders[@]}"; do
    service=$(unit_of "$folder")
    checks=$(checks_of "$folder")
    if ((checks < checks_wanted)); then
        echo "booted-timer: $folder: $checks of $checks_wanted checks ran in $wait_seconds s" >&2
        status=1
    fi
    result=$(as_user "systemctl --user show -P Result '$service'") || true
    if [[ $result != success ]]; then
        echo "booted-timer: $folder: the check's service ended with '$result', not success" >&2
        status=1
    fi
    # The bot folder holds what it held, and no copy of the server's file.
    left=$(ls -A "$root/home/$user/$folder" | sort | tr '\n' ' ')
    if [[ $left != "nuvex-updater.ini version.ver " ]]; then
        echo "booted-timer: $folder holds $left" >&2
        status=1
    fi
done
if (($(grep -c ' RETR .*version\.ver$' "$work/server.log" || true) < checks_wanted * ${#folders[@]})); then
    echo "booted-timer: fewer than $((checks_wanted * ${#folders[@]})) checks reached the server" >&2
    status=1
fi

announced=$(cat "$root/home/$user/records/announced" 2>/dev/null || true)
if [[ $announced != "$version_offered" ]]; then
    echo "booted-timer: the announcements were '${announced//$'\n'/ }', not one of $version_offered" >&2
    status=1
fi
posted=$(one_kept webhook) || status=1
text=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.parse_qs(sys.argv[1]).get("text", [""])[0])' "$posted")
if [[ -n $posted && $text != "Nuvex $version_offered is on the update server of the bot in /home/$user/bot-webhook" ]]; then
    echo "booted-timer: the webhook got '$posted'" >&2
    status=1
fi
mail=$(one_kept mail) || status=1
if [[ -n $mail ]] && ! grep -qx "Subject: Nuvex $version_offered is out" <<<"${mail//$'\r'/}"; then
    echo "booted-timer: the mail was '$mail'" >&2
    status=1
fi
# Each version is remembered in the user's state folder, one record per
# bot folder.
records=$(cat "$root/home/$user/.local/state/nuvex-updater/"announced-* 2>/dev/null |
    grep -cx "Version=$version_offered" || true)
if ((records != ${#folders[@]})); then
    echo "booted-timer: $records records of $version_offered in ~/.local/state/nuvex-updater/, not ${#folders[@]}" >&2
    status=1
fi
if ((status)); then
    report >&2
    exit 1
fi
say "each of ${#folders[@]} folders checked $checks_wanted times or more; the recording command, the webhook and the mail announced $version_offered once each"

# The README's check at once, with the timer stopped, and where it tells
# the result: one more "Newer Version!" in the unit's journal.
newer_told() {
    as_user "journalctl --user --no-pager --output=cat -u '$(unit_of bot)'" | grep -cF '[Newer Version!]' || true
}
as_user "systemctl --user stop '$(unit_of bot | sed 's/service$/timer/')'"
before=$(newer_told)
as_user "cd /home/$user/bot && systemctl --user start \"nuvex-updater-check@\$(systemd-escape --path \"\$PWD\").service\""
# The check is over when start returns; its lines reach the journal a
# moment later.
after=$(newer_told)
for ((tries = 0; tries < 50 && after < before + 1; tries++)); do
    sleep 0.2
    after=$(newer_told)
done
((after == before + 1)) ||
    fail "journalctl --user -u $(unit_of bot) told $before, then $after times of \"Newer Version!\" around a check at once"
say "a check at once: its \"Newer Version!\" is in journalctl --user -u $(unit_of bot)"
say "passed"
