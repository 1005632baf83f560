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
# Needs root (chroot, mounts). The pristine root is made once with debootstrap
# from this machine's own Debian apt source and kept as a tarball in
# NUVEX_FRESH_CACHE (default /var/cache/nuvex-updater-fresh); each part
# unpacks a new copy under /var/tmp and removes it afterwards.
# NUVEX_JOBS, when set, caps the build and test jobs inside each root;
# NUVEX_FRESH_TIMEOUT (seconds, default 1800) bounds each part.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
        echo "fresh: needs root (chroot, mounts), and there is no sudo; run it as root" >&2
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

host_packages=(debootstrap git)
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

# The first Debian 12 source of this machine's apt configuration, in either
# format; the fresh root fetches from where this machine does.
debian_source() {
    local file uri
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^[ \t]*#/ || $i !~ /:/) continue
                    key = tolower(substr($i, 1, index($i, ":") - 1))
                    value = substr($i, index($i, ":") + 1)
                    if (key == "types") types = value
                    else if (key == "uris") uris = value
                    else if (key == "suites") suites = value
                    else if (key == "enabled") enabled = value
                }
                if (enabled !~ /no/ && (" " types " ") ~ /[ \t]deb[ \t]/ &&
                    (" " suites " ") ~ /[ \t]bookworm[ \t]/) {
                    split(uris, first, " "); print first[1]; exit
                }
            }' "$file")
        [[ -n $uri ]] && { echo "$uri"; return; }
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        uri=$(sed -e 's/\[[^]]*\]//' "$file" |
            awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
        [[ -n $uri ]] && { echo "$uri"; return; }
    done
    return 1
}

mirror=$(debian_source) || fail "this machine has no apt source for Debian 12 (bookworm)"
[[ $mirror =~ ^(https?|ftp|file):// ]] || fail "debootstrap cannot fetch from '$mirror'"
arch=$(dpkg --print-architecture)
tarball=$cache/bookworm-minbase-$arch.tar

# Everything mounted below DIR, deepest first.
mounts_below() {
    awk -v dir="$1" '{ gsub(/\\040/, " ", $2) } $2 == dir || index($2, dir "/") == 1 { print $2 }' \
        /proc/self/mounts | sort -r
}

# Ends what still runs inside root DIR, unmounts what is mounted there and
# removes it; never follows a mount that would not come off.
release_root() {
    local dir=$1 pid tries point
    [[ -d $dir ]] || return 0
    for tries in 1 2 3 4 5; do
        local found=0
        for pid in /proc/[0-9]*; do
            if [[ $(readlink "$pid/root" 2>/dev/null) == "$dir" ]]; then
                kill -KILL "${pid#/proc/}" 2>/dev/null || true
                found=1
            fi
        done
        ((found)) || break
        sleep 1
    done
    while read -r point; do
        [[ -n $point ]] || continue
        umount "$point" 2>/dev/null || umount -l "$point" || true
    done < <(mounts_below "$dir")
    if [[ -n $(mounts_below "$dir") ]]; then
        echo "fresh: still mounted below $dir, left in place:" >&2
        mounts_below "$dir" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

make_pristine_root() {
    mkdir -p "$cache"
    # One maker at a time; a second run waits and then finds the tarball.
    exec {lock}>"$cache/lock"
    flock "$lock"
    if [[ -f $tarball && $(cat "$tarball.source" 2>/dev/null) == "$mirror" ]]; then
        exec {lock}>&-
        return
    fi
    say "making the pristine Debian 12 root from $mirror (once; kept in $tarball)"
    local dir
    dir=$(mktemp -d -p /var/tmp nuvex-fresh-debootstrap-XXXXXX)
    if ! debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$cache/debootstrap.log" 2>&1; then
        tail -n 30 "$cache/debootstrap.log" >&2
        release_root "$dir" || true
        fail "debootstrap failed (log: $cache/debootstrap.log)"
    fi
    # A machine whose sources need it (an archive snapshot) accepts expired
    # release files; a fresh machine on the same source must as well.
    local valid=true
    eval "$(apt-config shell valid Acquire::Check-Valid-Until)"
    if [[ $valid == false ]]; then
        echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/90check-valid-until"
    fi
    rm -f "$dir/etc/resolv.conf"
    tar -C "$dir" --numeric-owner --xattrs --xattrs-include='*' -cf "$tarball.new" .
    mv "$tarball.new" "$tarball"
    echo "$mirror" >"$tarball.source"
    release_root "$dir"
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

# Ends a part, also when it fails or is stopped: its processes, its X server
# and its root go, and its outcome is written down. Runs as the EXIT trap of
# the part's subshell, where run_part's state is global.
finish_part() {
    (($? == 0)) || status=1
    [[ -n $demo_pid ]] && kill -TERM "$demo_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    release_root "$root" >>"$log" 2>&1 || status=1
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
    # The root is a mount point of its own, as / is on a real machine (ip netns
    # exec remounts it), and private, so nothing mounted inside leaks out.
    mount --bind "$root" "$root"
    mount --make-private "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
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

    timeout --kill-after=30 "$part_timeout" \
        chroot "$root" /usr/bin/env -i "${environment[@]}" \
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
