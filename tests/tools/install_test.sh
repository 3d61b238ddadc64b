#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh BUILD_DIR: cmake --install into a scratch DESTDIR, then check
# that the program, the stand-in, the command-line tool, the desktop entry and
# the icons land where a desktop looks, that the entry names the icon and
# window class, that each program's manual page is gzip-compressed and renders
# with man(1), that the copyright file (machine-readable, with LICENSE's text)
# and changelog are in the doc folder, that the AppStream metadata validates
# and agrees with the desktop entry, and that bash finds the completion.
set -euo pipefail
build="$1"
dest="$(mktemp -d)"
trap 'rm -rf "${dest}"' EXIT

for tool in desktop-file-validate:desktop-file-utils appstreamcli:appstream python3:python3; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        echo "SKIP: ${tool%%:*} is missing (Debian package ${tool#*:})"
        exit 77
    fi
done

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

# The copyright file in Debian's machine-readable form: MIT for the whole
# tree, with the very text of LICENSE, and the GPL-3 of Qt Charts named.
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ -s "${doc}/copyright" ]]; then
    python3 - "${doc}/copyright" "${source}/LICENSE" <<'PY' || fail=1
import re, sys
text = open(sys.argv[1]).read()
licence = open(sys.argv[2]).read()
paragraphs = [p for p in text.split("\n\n") if p.strip()]
def fields(p):
    out, key = {}, None
    for line in p.split("\n"):
        if line.startswith(" ") and key:
            out[key].append(line[1:])
        else:
            key, _, value = line.partition(":")
            out[key] = [value.strip()]
    return out
header, *rest = map(fields, paragraphs)
errors = []
if header.get("Format") != ["https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"]:
    errors.append("the first paragraph has no DEP-5 Format field")
files = [p for p in rest if "Files" in p]
if [p["Files"][0] for p in files] != ["*"] or files[0]["License"][0] != "MIT":
    errors.append("not one Files: * paragraph under License: MIT")
# The panel links Qt Charts, which is GPL-3: the file must say so.
comment = " ".join(header.get("Comment", []))
if "Qt Charts" not in comment or "GPL-3" not in comment:
    errors.append("the header does not name Qt Charts and its GPL-3")
holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
if files and files[0].get("Copyright", [""])[0] != holder:
    errors.append(f"Copyright is not LICENSE's \"{holder}\"")
standalone = [p for p in rest if "Files" not in p and p.get("License", [""])[0] == "MIT"]
if len(standalone) != 1:
    errors.append("no stand-alone License: MIT paragraph with the text")
else:
    body = "\n".join("" if l == "." else l for l in standalone[0]["License"][1:])
    want = licence[licence.index("Permission"):].strip()
    if body.strip() != want:
        errors.append("the licence text differs from LICENSE")
for e in errors:
    print("FAIL: copyright:", e)
sys.exit(1 if errors else 0)
PY
fi

# AppStream: valid offline, launched by the installed desktop entry, the same
# categories as the entry, and every binary it provides installed.
metainfo=("${root}"/share/metainfo/*.metainfo.xml)
if [[ ${#metainfo[@]} -ne 1 || ! -s "${metainfo[0]}" ]]; then
    echo "FAIL: not one metainfo file in share/metainfo: ${metainfo[*]}"; fail=1
else
    appstreamcli validate --no-net "${metainfo[0]}" >/dev/null \
        || { appstreamcli validate --no-net "${metainfo[0]}"; echo "FAIL: appstreamcli validate"; fail=1; }
    python3 - "${metainfo[0]}" "${entry}" "${root}" <<'PY' || fail=1
import os, sys, xml.etree.ElementTree as ET
meta, entry, root = sys.argv[1:]
c = ET.parse(meta).getroot()
errors = []
cid = c.findtext("id")
if os.path.basename(meta) != f"{cid}.metainfo.xml":
    errors.append(f"the file is not named after its id {cid}")
launch = c.find("launchable[@type='desktop-id']")
if launch is None or not os.path.exists(f"{root}/share/applications/{launch.text}"):
    errors.append("the launchable is not the installed desktop entry")
line = next(l for l in open(entry) if l.startswith("Categories="))
want = [x for x in line.strip().split("=", 1)[1].split(";") if x]
got = [x.text for x in c.findall("categories/category")]
if got != want:
    errors.append(f"categories {got} are not the desktop entry's {want}")
binaries = [b.text for b in c.findall("provides/binary")]
if sorted(binaries) != sorted(os.listdir(f"{root}/bin")):
    errors.append(f"provides {binaries}, but bin holds {sorted(os.listdir(root + '/bin'))}")
for tag in ("summary", "description", "content_rating", "project_license"):
    if c.find(tag) is None:
        errors.append(f"no <{tag}>")
if c.findtext("project_license") != "MIT":
    errors.append("project_license is not MIT")
image = c.findtext("screenshots/screenshot[@type='default']/image") or ""
if not (image.startswith("https://") and image.endswith("/docs/panel.png")):
    errors.append(f"the default screenshot is not docs/panel.png over https: {image!r}")
for e in errors:
    print("FAIL: metainfo:", e)
sys.exit(1 if errors else 0)
PY
fi
[[ -s "${source}/docs/panel.png" ]] || { echo "FAIL: docs/panel.png, the screenshot, is missing"; fail=1; }

# Bash completion where bash-completion looks for it, and loadable.
completion="${root}/share/bash-completion/completions/lmx23x6ctl"
if [[ -s "${completion}" ]]; then
    bash -n "${completion}" || { echo "FAIL: the completion file is not valid bash"; fail=1; }
    loaded="$(bash --norc --noprofile -c 'complete() { echo "complete $*"; }; source "$1"' bash "${completion}")"
    [[ "${loaded}" == *" lmx23x6ctl" ]] \
        || { echo "FAIL: the completion file does not complete lmx23x6ctl (${loaded})"; fail=1; }
else
    echo "FAIL: share/bash-completion/completions/lmx23x6ctl missing or empty"; fail=1
fi

((fail == 0)) && echo "install layout OK"
exit "${fail}"
