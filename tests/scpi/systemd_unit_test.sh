#!/bin/bash
# SPDX-License-Identifier: MIT
# The SCPI service template as systemd reads it: systemd-analyze verify on an
# instance of it whose ExecStart names the program built here (verify wants
# the program to exist), and the options the service relies on. Exit 77 (a
# loud skip) when systemd-analyze is missing.
set -euo pipefail
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (Debian package systemd)" >&2
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for option in DynamicUser=yes SupplementaryGroups=dialout NoNewPrivileges=yes \
    ProtectSystem=strict 'ExecStart=/usr/bin/lmx23x6ctl serve --port %i'; do
    grep -q "^$option" "$unit" || { echo "FAIL: $unit lacks $option" >&2; exit 1; }
done
grep -q '^\[Install\]' "$unit" || { echo "FAIL: $unit has no [Install] section" >&2; exit 1; }
# Every family of devices that has port numbers (as --help gives them: ttyS0
# is 1, ttyUSB0 101, ...) may be opened by the service.
families=$("$program" --help | tr -s ' \n' '  ' | grep -o 'tty[A-Z]*0 [0-9]*' | sed 's/0 .*//' | sort -u)
[[ $(wc -w <<<"$families") -ge 4 ]] || { echo "FAIL: no port families in --help: $families" >&2; exit 1; }
for family in $families; do
    grep -q "^DeviceAllow=char-$family rw" "$unit" ||
        { echo "FAIL: $unit lacks DeviceAllow=char-$family rw" >&2; exit 1; }
done

sed "s|/usr/bin/lmx23x6ctl|$program|" "$unit" > "$scratch/lmx23x6-scpi@.service"
ln -s "lmx23x6-scpi@.service" "$scratch/lmx23x6-scpi@1.service"
# verify prints every problem it finds, and exits 0 on some of them: any
# output about the unit is a failure.
output=$(cd "$scratch" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
    "$scratch/lmx23x6-scpi@1.service" 2>&1) || { echo "$output" >&2; exit 1; }
if grep -q "lmx23x6-scpi" <<<"$output"; then
    echo "$output" >&2
    exit 1
fi
echo "systemd-analyze verify: no complaints"
