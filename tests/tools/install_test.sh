#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh BUILD_DIR: cmake --install into a scratch DESTDIR, then check
# that the program, the stand-in, the command-line tool, the desktop entry and
# the icons land where a desktop looks, that the entry names the icon and
# window class, that each program's manual page is gzip-compressed and renders
# with man(1), and that the copyright file and changelog are in the doc folder.
set -euo pipefail
build="$1"
dest="$(mktemp -d)"
trap 'rm -rf "${dest}"' EXIT

if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: desktop-file-validate is missing (Debian package desktop-file-utils)"
    exit 77
fi

DESTDIR="${dest}" cmake --install "${build}" --prefix /usr >/dev/null
root="${dest}/usr"
fail=0
for exe in bin/lmx23x6 bin/lmx23x6-standin bin/lmx23x6ctl; do
    [[ -x "${root}/${exe}" ]] || { echo "FAIL: ${exe} missing or not executable"; fail=1; }
done
for file in share/applications/lmx23x6.desktop \
            share/icons/hicolor/32x32/apps/lmx23x6.png \
            share/icons/hicolor/scalable/apps/lmx23x6.svg; do
    [[ -s "${root}/${file}" ]] || { echo "FAIL: ${file} missing or empty"; fail=1; }
done
entry="${root}/share/applications/lmx23x6.desktop"
if [[ -f "${entry}" ]]; then
    desktop-file-validate "${entry}" || { echo "FAIL: desktop-file-validate"; fail=1; }
    # The icon and the task-list grouping work only when these match the
    # installed names and the program's window class.
    for line in "Name=LMX23x6 Control" "Exec=lmx23x6" "Icon=lmx23x6" "StartupWMClass=lmx23x6"; do
        grep -qxF "${line}" "${entry}" || { echo "FAIL: no line \"${line}\""; fail=1; }
    done
fi
png="${root}/share/icons/hicolor/32x32/apps/lmx23x6.png"
if [[ -f "${png}" ]]; then
    # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
    size="$(od -An -tu1 -j16 -N8 "${png}" | tr -s ' ')"
    [[ "${size}" == " 0 0 0 32 0 0 0 32" ]] || { echo "FAIL: the 32x32 icon is not 32 x 32 (${size})"; fail=1; }
fi
for page in lmx23x6 lmx23x6-standin lmx23x6ctl; do
    gz="${root}/share/man/man1/${page}.1.gz"
    if [[ ! -s "${gz}" ]]; then
        echo "FAIL: share/man/man1/${page}.1.gz missing or empty"; fail=1; continue
    fi
    gzip -t "${gz}" || { echo "FAIL: ${page}.1.gz is not gzip"; fail=1; }
    # Debian wants no name or time stamp in the gzip header (gzip -n).
    [[ "$(od -An -tu1 -j3 -N5 "${gz}" | tr -s ' ')" == " 0 0 0 0 0" ]] \
        || { echo "FAIL: ${page}.1.gz carries a name or time stamp"; fail=1; }
    if command -v man >/dev/null; then
        warnings="$(MANWIDTH=80 man --warnings -l "${gz}" 2>&1 >/dev/null)"
        [[ -z "${warnings}" ]] || { echo "FAIL: man warns on ${page}: ${warnings}"; fail=1; }
        MANWIDTH=80 man -l "${gz}" 2>/dev/null | grep -q "^NAME" \
            || { echo "FAIL: man -l does not render ${page}"; fail=1; }
    fi
    if command -v lexgrog >/dev/null; then
        lexgrog "${gz}" | grep -qF "\"${page} - " || { echo "FAIL: lexgrog finds no whatis line in ${page}"; fail=1; }
    fi
done
doc="${root}/share/doc/lmx23x6"
[[ -s "${doc}/copyright" ]] || { echo "FAIL: share/doc/lmx23x6/copyright missing"; fail=1; }
if [[ -s "${doc}/changelog.gz" ]]; then
    zcat "${doc}/changelog.gz" | head -1 | grep -q "^lmx23x6 (" \
        || { echo "FAIL: changelog.gz does not start with a Debian changelog entry"; fail=1; }
else
    echo "FAIL: share/doc/lmx23x6/changelog.gz missing"; fail=1
fi
((fail == 0)) && echo "install layout OK"
exit "${fail}"
