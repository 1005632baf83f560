#!/usr/bin/env bash
# Runs the README's two commands the way a newcomer would, each on a fresh
# minimal Debian 12 root with nothing preinstalled: a clean clone of the
# current commit, root, a clean environment.
#   fresh-machine.sh [PART...]   (default: all four parts, side by side)
#     demo-window     bash scripts/demo.sh with an X display, its window
#                     driven from outside: Check, three boxes, Exit
#     demo-terminal   bash scripts/demo.sh with no display at all
#     tests           bash scripts/test.sh, the whole suite
#     demo-then-tests the README's two commands in its order in one root:
#                     the demo with no display, then the whole suite in the
#                     build folder the demo configured
# Needs root. The pristine root is made once with mmdebstrap from this
# machine's own apt sources and kept as a tarball in NUVEX_FRESH_CACHE
# (default /var/cache/nuvex-updater-fresh); each part unpacks a new copy under
# /var/tmp and runs in mount and PID namespaces of its own (unshare), so its
# mounts and processes end with it; the copy is removed afterwards.
# NUVEX_JOBS, when set, caps the build and test jobs inside each root;
# NUVEX_FRESH_TIMEOUT (seconds, default 1800) bounds each part.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
        echo "fresh: needs root (chroot, namespaces), and there is no sudo; run it as root" >&2
        exit 1
    }
    exec sudo env ${NUVEX_JOBS:+NUVEX_JOBS=$NUVEX_JOBS} bash "$0" "$@"
fi

checkout=$(cd "$(dirname "$0")/.." && pwd)
cache=${NUVEX_FRESH_CACHE:-/var/cache/nuvex-updater-fresh}
part_timeout=${NUVEX_FRESH_TIMEOUT:-1800}
caption="Nuvex Battle Bot Update Checker"
all_parts=(demo-window demo-terminal tests demo-then-tests)

say() { echo "fresh: $*"; }
fail() {
    echo "fresh: $*" >&2
    exit 1
}

parts=("$@")
((${#parts[@]})) || parts=("${all_parts[@]}")
for part in "${parts[@]}"; do
    [[ " ${all_parts[*]} " == *" $part "* ]] || fail "unknown part '$part' (parts: ${all_parts[*]})"
done

commit=$(git -C "$checkout" rev-parse HEAD)
if [[ -n $(git -C "$checkout" status --porcelain --untracked-files=no) ]]; then
    say "note: uncommitted changes are not part of this run (it clones $commit)"
fi

# --- tools of this machine -------------------------------------------------

host_packages=(mmdebstrap git)
[[ " ${parts[*]} " == *" demo-window "* ]] && host_packages+=(xvfb xdotool)
missing=()
for package in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    say "installing on this machine: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# --- the pristine root ------------------------------------------------------

source "$checkout/scripts/lib/apt-sources.sh"
read_apt_sources || fail "this machine has no apt sources to make a Debian 12 root from"
arch=$(dpkg --print-architecture)
tarball=$cache/bookworm-minbase-$arch-mmdebstrap.tar
# A change of the sources or of that option makes a new root.
recipe=$( (cat "${sources[@]}" && echo "${apt_options[*]}") | sha256sum)

make_pristine_root() {
    mkdir -p "$cache"
    # One maker at a time; a second run waits and then finds the tarball.
    exec {lock}>"$cache/lock"
    flock "$lock"
    if [[ -f $tarball && $(cat "$tarball.recipe" 2>/dev/null) == "$recipe" ]]; then
        exec {lock}>&-
        return
    fi
    say "making the pristine Debian 12 root from ${sources[*]} (once; kept in $tarball)"
    # The copy of this machine's resolv.conf goes: each part takes the current one.
    if ! mmdebstrap --variant=minbase --mode=root --format=tar "${apt_options[@]}" \
        --customize-hook='rm -f "$1/etc/resolv.conf"' \
        bookworm "$tarball.new" "${sources[@]}" >"$cache/mmdebstrap.log" 2>&1; then
        tail -n 30 "$cache/mmdebstrap.log" >&2
        rm -f "$tarball.new"
        fail "mmdebstrap failed (log: $cache/mmdebstrap.log)"
    fi
    mv "$tarball.new" "$tarball"
    echo "$recipe" >"$tarball.recipe"
    exec {lock}>&-
}

started=$SECONDS
make_pristine_root
pristine_seconds=$((SECONDS - started))

# --- one part on one fresh root ---------------------------------------------

logs=$(mktemp -d -p /var/tmp nuvex-fresh-logs-XXXXXX)

# Lists the visible windows that have a title, as "ID TITLE" lines.
visible_windows() {
    local id title
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        title=$(xdotool getwindowname "$id" 2>/dev/null) || continue
        [[ -n $title ]] && echo "$id $title"
    done
    return 0
}

# Plays the user of the demo's window on DISPLAY: Check, answers each box
# with Return, Exit. Fails when the boxes' titles differ from a whole check.
drive_window() {
    local demo_pid=$1 window= line box title
    while [[ -z $window ]]; do
        kill -0 "$demo_pid" 2>/dev/null || {
            echo "window driver: the demo ended before its window opened"
            return 1
        }
        window=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1) || true
        [[ -n $window ]] || sleep 1
    done
    echo "window driver: \"$caption\" is open; clicking Check for Updates"
    sleep 1 # let it paint and take clicks
    # Client-area pixels: imgCheck at 24,176 and imgExit at 272,176, both 225x47.
    xdotool mousemove --window "$window" $((24 + 112)) $((176 + 23)) click 1
    local titles=()
    while ((${#titles[@]} < 6)); do
        box=
        for _ in $(seq 100); do
            while read -r line; do
                [[ ${line#* } != "$caption" ]] && box=$line
            done < <(visible_windows)
            [[ -n $box ]] && break
            sleep 0.1
        done
        [[ -n $box ]] || break # no further box
        title=${box#* }
        titles+=("$title")
        echo "window driver: box \"$title\"; answering with Return"
        xdotool windowfocus --sync "${box%% *}" key Return 2>/dev/null || true
        for _ in $(seq 100); do
            visible_windows | grep -q "^${box%% *} " || break
            sleep 0.1
        done
    done
    local expected=("nuvex-updater" "nuvex-updater" "Newer Version!") status=0
    if [[ "${titles[*]}" != "${expected[*]}" ]]; then
        echo "window driver: the boxes were:$(printf ' "%s"' "${titles[@]}")," \
            "expected:$(printf ' "%s"' "${expected[@]}")"
        status=1
    fi
    echo "window driver: clicking Exit Program"
    xdotool mousemove --window "$window" $((272 + 112)) $((176 + 23)) click 1
    return "$status"
}

# Ends a part, also when it fails or is stopped: its command, its X server
# and its root go, and its outcome is written down. Runs as the EXIT trap of
# the part's subshell, where run_part's state is global.
finish_part() {
    (($? == 0)) || status=1
    # timeout passes the signal to unshare, whose end kills the part's PID
    # namespace, and with its last process its mounts go.
    local pid
    for pid in $demo_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if findmnt --list --noheadings --output TARGET | grep -qF "$root"; then
        echo "fresh: still mounted below $root, left in place" >>"$log"
        status=1
    else
        rm -rf --one-file-system "$root"
    fi
    t3=$SECONDS
    echo "$status" >"$logs/$part.status"
    echo "${t1:-$t3} ${t2:-$t3} $t3 $t0" >"$logs/$part.times"
}

# Runs PART on its own fresh root, in a subshell of its own; leaves
# PART.status, PART.times and PART.log in the log folder.
run_part() {
    part=$1 log=$logs/$1.log xvfb_pid= demo_pid= status=0 t0=$SECONDS t1= t2= t3=
    root=$(mktemp -d -p /var/tmp "nuvex-fresh-$part-XXXXXX")
    trap 'exit 143' INT TERM
    trap finish_part EXIT
    local command="bash scripts/demo.sh"
    [[ $part == tests ]] && command="bash scripts/test.sh"
    [[ $part == demo-then-tests ]] && command="bash scripts/demo.sh && bash scripts/test.sh"
    echo "\$ $command   (part $part: fresh root, clean clone of $commit)" >"$log"

    tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -xf "$tarball"
    git clone --quiet --no-checkout "$checkout" "$root/root/nuvex-updater"
    git -C "$root/root/nuvex-updater" checkout --quiet --detach "$commit"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    t1=$SECONDS

    local environment=(
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        HOME=/root TERM=xterm
    )
    [[ -n ${NUVEX_JOBS:-} ]] && environment+=("NUVEX_JOBS=$NUVEX_JOBS")
    if [[ $part == demo-window ]]; then
        # The display comes from outside the root, over loopback TCP.
        Xvfb -displayfd 3 -listen tcp -ac -screen 0 1024x768x24 \
            3>"$logs/display" </dev/null >"$logs/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [[ $(cat "$logs/display") == *[0-9] ]] && break
            sleep 0.1
        done
        local display
        display=$(cat "$logs/display")
        [[ -n $display ]] || { echo "fresh: Xvfb did not start" >>"$log"; exit 1; }
        environment+=("DISPLAY=127.0.0.1:$display")
        export DISPLAY=:$display
    fi

    # The root is a mount point of its own, as / is on a real machine (ip netns
    # exec remounts it); unshare's new mount namespace is private, so nothing
    # mounted inside is seen outside or outlives the part.
    timeout --kill-after=30 "$part_timeout" \
        unshare --mount --pid --fork --kill-child --mount-proc="$root/proc" \
        /bin/bash -ec 'root=$1
            shift
            mount --rbind "$root" "$root"
            mount -t sysfs sysfs "$root/sys"
            mount --bind /dev "$root/dev"
            mount --bind /dev/pts "$root/dev/pts"
            mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
            # This shell stays PID 1 of the namespace, as init would, and
            # the command runs as its child, as on a real machine.
            chroot "$root" "$@" || exit' part-root "$root" \
        /usr/bin/env -i "${environment[@]}" \
        /bin/bash -c "cd ~/nuvex-updater && $command" </dev/null >>"$log" 2>&1 &
    demo_pid=$!
    if [[ $part == demo-window ]]; then
        drive_window "$demo_pid" >>"$log" 2>&1 || status=1
    fi
    local command_status=0
    wait "$demo_pid" || command_status=$?
    demo_pid=
    echo "fresh: $command exited with status $command_status" >>"$log"
    ((command_status == 0)) || status=1
    if [[ $part == demo-terminal || $part == demo-then-tests ]] &&
        ! grep -q 'Newer Version!' "$log"; then
        echo "fresh: the demo's output has no \"Newer Version!\"" >>"$log"
        status=1
    fi
    # The suite's summary, with some tests in it: a run of none is no pass.
    if [[ $part == tests || $part == demo-then-tests ]] &&
        ! grep -qE '^[0-9]+% tests passed, 0 tests failed out of [1-9][0-9]*$' "$log"; then
        echo "fresh: the test command's output has no summary of a whole suite" >>"$log"
        status=1
    fi
    t2=$SECONDS
}

# --- all parts side by side, then their outcome -----------------------------

pids=()
for part in "${parts[@]}"; do
    (run_part "$part") &
    pids+=($!)
    say "started $part"
done
stop_parts() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait
}
trap 'stop_parts; echo "fresh: stopped; logs in $logs" >&2; exit 1' INT TERM
wait

failed=0
summary=()
for part in "${parts[@]}"; do
    status=$(cat "$logs/$part.status" 2>/dev/null || echo 1)
    read -r t1 t2 t3 t0 <"$logs/$part.times" 2>/dev/null || t0=0 t1=0 t2=0 t3=0
    if [[ $status == 0 ]]; then
        outcome=passed
        echo "== $part: passed; its last lines"
        tail -n 12 "$logs/$part.log"
    else
        outcome=FAILED
        failed=1
        echo "== $part: FAILED; its last lines (whole log: $logs/$part.log)"
        tail -n 150 "$logs/$part.log"
    fi
    summary+=("$(printf '%-15s %-7s root %4ds  command %4ds  clean-up %3ds' \
        "$part" "$outcome" $((t1 - t0)) $((t2 - t1)) $((t3 - t2)))")
done
echo "== fresh machine: pristine root ${pristine_seconds}s, then the parts side by side"
printf '%s\n' "${summary[@]}"
echo "fresh machine: $((SECONDS - started))s in all"
if ((failed)); then
    exit 1
fi
rm -rf "$logs"
