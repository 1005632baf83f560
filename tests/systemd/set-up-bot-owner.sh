#!/bin/sh
# Run inside the container's root before it boots: what the owner of a bot
# would have set up there. A user with three bot folders (version, settings
# with a [Notify] command): one whose command records each version it is
# told, one with the README's webhook command and one with its mail command
# (an msmtp account on the loopback); a drop-in that makes the check's
# timer fire every few seconds instead of daily, and the README's override
# file of the service, which lets the recording command write its record.
# Takes BOT_USER, BOT_UID, SERVER_PORT, SERVER_PASSWORD, INSTALLED_VERSION,
# SMTP_PORT and FIRE_EVERY from the environment, and the README's two
# commands (already pointed at the loopback) from /tmp/nuvex-webhook and
# /tmp/nuvex-mail.
set -eu
useradd --create-home --uid "$BOT_UID" --shell /bin/bash "$BOT_USER"
home=/home/$BOT_USER
drop_ins=$home/.config/systemd/user/nuvex-updater-check@.timer.d
service_drop_ins=$home/.config/systemd/user/nuvex-updater-check@.service.d
mkdir -p "$home/bin" "$home/records" "$drop_ins" "$service_drop_ins"

# The service's sandbox leaves the home read-only but for the bot folder.
cat >"$home/bin/announce" <<'ANNOUNCE'
#!/bin/sh
echo "$1" >>"$HOME/records/announced"
ANNOUNCE
cat >"$service_drop_ins/override.conf" <<'SERVICE'
[Service]
ReadWritePaths=%h/records
SERVICE
install -m 755 /tmp/nuvex-webhook /tmp/nuvex-mail "$home/bin/"
chmod 755 "$home/bin/announce"

# Each bot folder, and the command its settings name.
for bot in bot:announce bot-webhook:nuvex-webhook bot-mail:nuvex-mail; do
    folder=$home/${bot%%:*}
    mkdir -p "$folder"
    printf '%s\r\n' "$INSTALLED_VERSION" >"$folder/version.ver"
    (
        umask 077
        cat >"$folder/nuvex-updater.ini" <<INI
[UpdateSource]
Host = 127.0.0.1
Port = $SERVER_PORT
UserName = nuvex
Password = $SERVER_PASSWORD

[Notify]
Command = $home/bin/${bot#*:}
INI
    )
done

# The README's account, on the loopback relay without TLS or a password.
(
    umask 077
    cat >"$home/.msmtprc" <<MSMTPRC
account default
host 127.0.0.1
port $SMTP_PORT
tls off
auth off
from $BOT_USER@localhost
MSMTPRC
)

# OnCalendar= clears the daily schedule; the rest of the shipped timer stays.
cat >"$drop_ins/often.conf" <<TIMER
[Timer]
OnCalendar=
OnActiveSec=1s
OnUnitInactiveSec=$FIRE_EVERY
RandomizedDelaySec=0
AccuracySec=1s
TIMER
chown -R "$BOT_USER:" "$home"
