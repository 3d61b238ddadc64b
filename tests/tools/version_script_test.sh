#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# version_script_test.sh: cmake/describe.cmake, which names every build, run
# on scratch git histories: no tag, on a tag, after a tag, a pre-release tag,
# a git archive of a tagged and an untagged tree, a copy without .git, and a
# copy inside some other repository. Checks the version, its Debian form,
# that dpkg orders the Debian forms as the history goes, and the changelog's
# top entry.
set -euo pipefail
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for tool in git dpkg; do
    command -v "${tool}" >/dev/null || { echo "SKIP: ${tool} is missing"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.org GIT_COMMITTER_NAME=t \
    GIT_COMMITTER_EMAIL=t@example.org GIT_COMMITTER_DATE="Wed, 16 Dec 2026 16:00:00 +0000" \
    GIT_AUTHOR_DATE="Wed, 16 Dec 2026 16:00:00 +0000" GIT_CONFIG_GLOBAL=/dev/null
fail=0

# A tree with what describe.cmake reads, as git would check it out.
make_tree() {
    mkdir -p "$1/cmake" "$1/resources/debian"
    cp "${source}/cmake/describe.cmake" "${source}/cmake/archive-version.txt" "$1/cmake/"
    cp "${source}/.gitattributes" "$1/"
    printf '%s\n' "lmx23x6 (@DEBIAN_VERSION@) unstable; urgency=medium" "" "  * Next." "" \
        " -- @MAINTAINER@  @DATE@" "" "lmx23x6 (1.0.0) unstable; urgency=medium" "" \
        "  * First." "" " -- @MAINTAINER@  Wed, 16 Dec 2026 15:00:00 +0000" \
        >"$1/resources/debian/changelog.in"
}
# describe DIR: runs the script as the build does; prints "version|debian".
describe() {
    rm -rf "${work}/out"
    cmake -DSOURCE_DIR="$1" -DOUT_DIR="${work}/out" -DPROJECT_VERSION=1.0.0 \
        "-DMAINTAINER=M <m@example.org>" -DCHANGELOG="$1/resources/debian/changelog.in" \
        -P "$1/cmake/describe.cmake" 2>"${work}/warnings"
    sed -n 's/^set(LMX_VERSION "\(.*\)")$/\1/p; s/^set(LMX_DEBIAN_VERSION "\(.*\)")$/\1/p' \
        "${work}/out/version.cmake" | paste -sd '|'
}
check() { # name got want
    [[ "$2" == "$3" ]] || { echo "FAIL: $1: got \"$2\", expected \"$3\""; fail=1; }
}
commit() { git -C "${repo}" commit -q --allow-empty -m "$1"; }
hash() { git -C "${repo}" rev-parse --short HEAD; }

repo="${work}/repo"
make_tree "${repo}"
git -C "${repo}" init -q
git -C "${repo}" add -A
commit one
commit two
commit three
debians=()
row() { # name want_version want_debian [tree]
    local got
    got="$(describe "${4:-${repo}}")"
    check "$1" "${got}" "$2|$3"
    debians+=("$3")
}
row "no tag: project version, commit count and commit" "1.0.0-3-g$(hash)" "1.0.0+git3.g$(hash)"
commit four
row "no tag, one more commit" "1.0.0-4-g$(hash)" "1.0.0+git4.g$(hash)"
git -C "${repo}" tag 1.0.1-rc1
row "a pre-release tag sorts before its release" "1.0.1-rc1" "1.0.1~rc1"
commit five
git -C "${repo}" tag -a v1.0.1 -m release
row "on a tag v1.0.1" "1.0.1" "1.0.1"
# Twelve commits after it: dpkg compares 12 with 2 as numbers.
commit six
commit seven
row "two commits after the tag" "1.0.1-2-g$(hash)" "1.0.1+git2.g$(hash)"
for i in $(seq 10); do commit "more ${i}"; done
row "twelve commits after the tag" "1.0.1-12-g$(hash)" "1.0.1+git12.g$(hash)"
git -C "${repo}" tag unrelated-name
row "a tag that is no version is passed over" "1.0.1-12-g$(hash)" "1.0.1+git12.g$(hash)"
unset "debians[-1]"
git -C "${repo}" tag v1.1.0
row "on the next release" "1.1.0" "1.1.0"
for i in $(seq 1 $((${#debians[@]} - 1))); do
    dpkg --compare-versions "${debians[i - 1]}" lt "${debians[i]}" \
        || { echo "FAIL: dpkg does not order ${debians[i - 1]} before ${debians[i]}"; fail=1; }
done

# The changelog's top entry carries the version and the commit's date.
top="$(head -1 "${work}/out/changelog")"
check "the placeholder entry takes the version" "${top}" "lmx23x6 (1.1.0) unstable; urgency=medium"
grep -qx " -- M <m@example.org>  Wed, 16 Dec 2026 16:00:00 +0000" "${work}/out/changelog" \
    || { echo "FAIL: the top entry is not signed with the maintainer and the commit's date"; fail=1; }
# A written top entry for another version gets an entry for this build above.
sed -i '1,6d' "${repo}/resources/debian/changelog.in"
git -C "${repo}" commit -q -am "written changelog"
describe "${repo}" >/dev/null
check "an entry for the build above a written one" "$(grep -c '^lmx23x6 (' "${work}/out/changelog")|$(head -1 "${work}/out/changelog")" \
    "2|lmx23x6 (1.1.0+git1.g$(hash)) unstable; urgency=medium"
command -v dpkg-parsechangelog >/dev/null && {
    dpkg-parsechangelog -l "${work}/out/changelog" -S Version >/dev/null 2>"${work}/parse" \
        && [[ ! -s "${work}/parse" ]] || { echo "FAIL: dpkg-parsechangelog: $(cat "${work}/parse")"; fail=1; }
}

# git archive fills in cmake/archive-version.txt (export-subst).
mkdir "${work}/tagged"
git -C "${repo}" archive v1.1.0 | tar -x -m -C "${work}/tagged"
row "an archive of a tag, no .git" "1.1.0" "1.1.0" "${work}/tagged"
mkdir "${work}/untagged"
git -C "${repo}" tag -d v1.1.0 v1.0.1 1.0.1-rc1 unrelated-name >/dev/null
git -C "${repo}" archive HEAD | tar -x -m -C "${work}/untagged"
row "an archive with no tag in its history" "1.0.0-g$(hash)" "1.0.0+g$(hash)" "${work}/untagged"

# A copy without .git and without archive data: the project's version, and a
# warning that says so.
make_tree "${work}/plain"
row "no .git, no archive data" "1.0.0" "1.0.0" "${work}/plain"
grep -q "alone" "${work}/warnings" || { echo "FAIL: no warning for a version without a commit"; fail=1; }
# The same copy inside some other repository must not take its version.
mv "${work}/plain" "${repo}/plain"
row "inside another repository" "1.0.0" "1.0.0" "${repo}/plain"

# Versions with no Debian form stop the build rather than make a bad package.
cmake -DDESCRIBE="1.0_beta" -P "${source}/cmake/describe.cmake" >/dev/null 2>&1 \
    && { echo "FAIL: 1.0_beta was given a Debian form"; fail=1; }

((fail == 0)) && echo "version script OK"
exit "${fail}"
