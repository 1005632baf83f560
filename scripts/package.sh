#!/usr/bin/env bash
# Builds the Debian package from debian/ with debhelper, out of a clean export
# of the committed HEAD in a folder of its own, and checks it with lintian.
#   package.sh [--no-check] [--twice] [OUTPUT]
#     --no-check  do not build and run the test suite in the package build
#     --twice     build a second time in another folder; the .debs must be
#                 byte-identical
#     OUTPUT      where the .debs, .buildinfo and .changes go (default build-deb)
# NUVEX_JOBS caps the build jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

check=1 twice=0 output=build-deb
while (($#)); do
    case $1 in
    --no-check) check=0 ;;
    --twice) twice=1 ;;
    -*)
        echo "package: unknown option '$1' (options: --no-check --twice)" >&2
        exit 2
        ;;
    *) output=$1 ;;
    esac
    shift
done

bash scripts/install-dependencies.sh --package
commit=$(git rev-parse HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "package: note: uncommitted changes are not packaged (it builds $commit)"
fi
jobs=${NUVEX_JOBS:-$(nproc)}
options="parallel=$jobs"
profiles=
if ((!check)); then
    options+=" nocheck"
    profiles=nocheck
fi

work=$(mktemp -d -p "${TMPDIR:-/var/tmp}" nuvex-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A clean export of the commit in DIR/nuvex-updater.
export_to() {
    mkdir -p "$1/nuvex-updater"
    git archive "$commit" | tar -x -C "$1/nuvex-updater"
}

# Builds the package in folder DIR; its files end up in DIR.
build_in() {
    local dir=$1
    [[ -d $dir/nuvex-updater ]] || export_to "$dir"
    echo "package: dpkg-buildpackage in a clean export of $commit"
    (cd "$dir/nuvex-updater" &&
        DEB_BUILD_OPTIONS=$options DEB_BUILD_PROFILES=$profiles \
            dpkg-buildpackage -us -uc -b)
}

export_to "$work/first"
profile=()
((check)) || profile=(-P nocheck)
# The rest of debian/control's Build-Depends.
if ! (cd "$work/first/nuvex-updater" && dpkg-checkbuilddeps "${profile[@]}" >/dev/null 2>&1); then
    build_dep=(apt-get build-dep -y --no-install-recommends "${profile[@]}" ./)
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
        echo "package: the build needs packages, which needs root, and there is no sudo;" \
            "as root, in a checkout of $commit, run:" >&2
        echo "    ${build_dep[*]}" >&2
        exit 1
    fi
    echo "package: installing debian/control's build dependencies"
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    (cd "$work/first/nuvex-updater" &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${build_dep[@]}")
fi

build_in "$work/first"
mkdir -p "$output"
rm -f "$output"/*.deb "$output"/*.buildinfo "$output"/*.changes
cp "$work"/first/*.deb "$work"/first/*.buildinfo "$work"/first/*.changes "$output"/

echo "== lintian"
# Lintian is not meant to run as root (it unpacks what it checks): root has
# it check copies of the files as nobody.
lintian_as=()
lint_dir=$output
if [[ $(id -u) -eq 0 ]]; then
    chmod 711 "$work"
    lint_dir=$work/lintian
    mkdir -m 755 "$lint_dir"
    cp "$output"/*.deb "$output"/*.buildinfo "$output"/*.changes "$lint_dir"/
    chmod 644 "$lint_dir"/*
    lintian_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent TMPDIR=/tmp)
fi
(cd "$lint_dir" && "${lintian_as[@]}" lintian --fail-on error --info ./*.changes)
echo "lintian: no errors"

if ((twice)); then
    echo "== a second build, in another folder"
    build_in "$work/second-build-elsewhere"
    status=0
    for deb in "$work"/first/*.deb; do
        if cmp "$deb" "$work/second-build-elsewhere/${deb##*/}"; then
            echo "package: ${deb##*/} is byte-identical"
        else
            echo "package: ${deb##*/} differs between the two builds" >&2
            status=1
        fi
    done
    exit "$status"
fi
