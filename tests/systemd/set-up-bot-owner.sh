#!/bin/sh
# Run inside the container's root before it boots: what the owner of a bot
# would have set up there. A user with a bot folder (version, settings with a
# [Notify] command that records each version it is told), and a drop-in that
# makes the check's timer fire every few seconds instead of daily.
# Takes BOT_USER, BOT_UID, SERVER_PORT, SERVER_PASSWORD, INSTALLED_VERSION and
# FIRE_EVERY from the environment.
set -eu
useradd --create-home --uid "$BOT_UID" --shell /bin/bash "$BOT_USER"
home=/home/$BOT_USER
drop_ins=$home/.config/systemd/user/nuvex-updater-check@.timer.d
mkdir -p "$home/bot" "$home/bin" "$drop_ins"

printf '%s\r\n' "$INSTALLED_VERSION" >"$home/bot/version.ver"
(
    umask 077
    cat >"$home/bot/nuvex-updater.ini" <<INI
[UpdateSource]
Host = 127.0.0.1
Port = $SERVER_PORT
UserName = nuvex
Password = $SERVER_PASSWORD

[Notify]
Command = $home/bin/announce
INI
)
cat >"$home/bin/announce" <<'ANNOUNCE'
#!/bin/sh
echo "$1" >>"$HOME/announced"
ANNOUNCE
chmod 755 "$home/bin/announce"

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
