#!/usr/bin/env bash
# install_test.sh BUILD_DIR: cmake --install into a scratch DESTDIR, then check
# that the program, the stand-in, the desktop entry and the icons land where a
# desktop looks, and that the entry names the icon and window class.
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
for exe in bin/lmx23x6 bin/lmx23x6-standin; do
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
((fail == 0)) && echo "install layout OK"
exit "${fail}"
