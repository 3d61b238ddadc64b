# SPDX-License-Identifier: MIT
# Shared by scripts/run, scripts/test and scripts/bench: source it, do not run it.
# Installs the Debian packages of the named groups (see scripts/packages) when
# any is missing, then configures and builds a CMake tree.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ensure_packages GROUP...: apt-get installs what scripts/packages lists for
# those groups and dpkg does not report as installed.
ensure_packages() {
    local wanted=() missing=() group pkg
    for group in "$@"; do
        while read -r g pkg _; do
            [[ -z "${g}" || "${g}" == \#* ]] && continue
            [[ "${g}" == "${group}" ]] && wanted+=("${pkg}")
        done < "${ROOT}/scripts/packages"
    done
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "${pkg}" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("${pkg}")
    done
    ((${#missing[@]} == 0)) && return 0
    local sudo=()
    [[ "$(id -u)" -ne 0 ]] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build_tree DIR [cmake args...]: configure once, then an incremental build.
build_tree() {
    local dir="$1"
    shift
    if [[ ! -f "${dir}/build.ninja" ]]; then
        cmake -S "${ROOT}" -B "${dir}" -G Ninja "$@"
    fi
    cmake --build "${dir}"
}
