# Sourced by the scripts that make Debian 12 roots with mmdebstrap: a fresh
# root fetches from where this machine does, with its apt sources as they
# are, in either format. Sets the arrays
#   sources       the source files, for mmdebstrap's last arguments
#   apt_options   options that this machine's apt needs as well: a machine
#                 whose sources need it (an archive snapshot) accepts
#                 expired release files, so a fresh root on them must too
# and returns 1 when this machine has no sources.
read_apt_sources() {
    local file valid=true
    sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] && sources+=("$file")
    done
    apt_options=()
    eval "$(apt-config shell valid Acquire::Check-Valid-Until)"
    [[ $valid == false ]] && apt_options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    ((${#sources[@]}))
}
