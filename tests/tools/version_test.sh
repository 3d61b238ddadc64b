#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# version_test.sh BUILD_DIR: the three programs' --version (the panel, the
# stand-in, lmx23x6ctl) name this tree's commit as git describes it, all alike,
# and the package built from the tree (cpack, into a scratch folder) carries
# the same version in its control file, its changelog and its programs.
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if ! command -v dpkg-shlibdeps >/dev/null; then
    echo "SKIP: dpkg-shlibdeps is missing (Debian package dpkg-dev), cpack needs it"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
fail=0

# What git says, worked out here rather than read from the build.
project="$(sed -n 's/^project(lmx23x6 VERSION \([0-9.]*\) .*/\1/p' "${source}/CMakeLists.txt")"
if git -C "${source}" rev-parse --git-dir >/dev/null 2>&1; then
    if described="$(git -C "${source}" describe --tags --match 'v[0-9]*' --match '[0-9]*' 2>/dev/null)"; then
        want="${described#v}"
    else
        want="${project}-$(git -C "${source}" rev-list --count HEAD)-g$(git -C "${source}" rev-parse --short HEAD)"
    fi
else
    echo "SKIP: the source tree has no .git to compare with"
    exit 77
fi
built="$(sed -n 's/^set(LMX_VERSION "\(.*\)")$/\1/p' "${build}/version/version.cmake")"
if [[ "${built}" != "${want}" ]]; then
    echo "FAIL: the build is of ${built}, but the tree is now ${want}: build again before testing"
    exit 1
fi
debian="$(cmake -DDESCRIBE="${want}" -P "${source}/cmake/describe.cmake" 2>&1)"

# program path-in-tree: each prints "<program> <version>".
programs=(
    "lmx23x6ctl tools/ctl/lmx23x6ctl"
    "lmx23x6-standin tools/standin/lmx23x6-standin"
    "lmx23x6 app/lmx23x6"
)
# The panel prints its version without a display; none is offered, so one
# that tried to open a window would fail here rather than pass unseen.
unset DISPLAY WAYLAND_DISPLAY
for row in "${programs[@]}"; do
    name="${row%% *}"
    got="$(timeout 10 "${build}/${row#* }" --version)"
    [[ "${got}" == "${name} ${want}" ]] \
        || { echo "FAIL: ${name} --version prints \"${got}\", expected \"${name} ${want}\""; fail=1; }
done

(cd "${work}" && cpack -G DEB -B "${work}/out" --config "${build}/CPackConfig.cmake" >"${work}/cpack.log" 2>&1) \
    || { cat "${work}/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=("${work}"/out/lmx23x6_*.deb)
[[ "$(basename "${deb[0]}")" == "lmx23x6_${debian}_$(dpkg --print-architecture).deb" ]] \
    || { echo "FAIL: the package is named $(basename "${deb[0]}"), not for ${debian}"; fail=1; }
control="$(dpkg-deb -f "${deb[0]}" Version)"
[[ "${control}" == "${debian}" ]] \
    || { echo "FAIL: the package's Version is ${control}, expected ${debian} (from ${want})"; fail=1; }
dpkg-deb -x "${deb[0]}" "${work}/root"
top="$(zcat "${work}/root/usr/share/doc/lmx23x6/changelog.gz" | head -1)"
[[ "${top}" == "lmx23x6 (${debian}) "* ]] \
    || { echo "FAIL: the changelog's top entry is \"${top}\", not for ${debian}"; fail=1; }
for row in "${programs[@]}"; do
    name="${row%% *}"
    got="$(timeout 10 "${work}/root/usr/bin/${name}" --version)"
    [[ "${got}" == "${name} ${want}" ]] \
        || { echo "FAIL: the packaged ${name} --version prints \"${got}\""; fail=1; }
done
((fail == 0)) && echo "version ${want} (Debian ${debian}) everywhere"
exit "${fail}"
