#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# completion_test.sh BUILD_DIR: installs the build into a scratch DESTDIR and
# runs lmx23x6ctl's completion in a real bash with bash-completion loaded,
# which finds the file itself where the package puts it. Checks commands,
# options per command, fixed values, and port numbers taken from
# "lmx23x6ctl ports"; and that the options after each command and the fixed
# values are the ones the tool itself takes.
set -euo pipefail
build="$1"
loader=/usr/share/bash-completion/bash_completion
if [[ ! -r "${loader}" ]]; then
    echo "SKIP: ${loader} is missing (Debian package bash-completion)"
    exit 77
fi
dest="$(mktemp -d)"
trap 'rm -rf "${dest}"' EXIT
DESTDIR="${dest}" cmake --install "${build}" --prefix /usr >/dev/null

# Two mapped ports, so the machine's own ports are not all the test sees.
export LMX23X6_COM7=/dev/null LMX23X6_COM12=/dev/zero
export PATH="${dest}/usr/bin:${PATH}"
# bash-completion looks in XDG_DATA_DIRS/bash-completion/completions.
export XDG_DATA_DIRS="${dest}/usr/share"

# completions LINE...: for each line (the cursor at its end), the words
# offered, sorted, on one line each. Words are split as readline does, with
# "=" a word of its own.
completions() {
    bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        for line in "$@"; do
            COMP_LINE=${line}
            COMP_POINT=${#line}
            read -r -a COMP_WORDS <<<"${line//=/ = }"
            [[ ${line} == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMPREPLY=()
            __load_completion lmx23x6ctl || { echo "NO COMPLETION LOADED"; continue; }
            registered=$(complete -p lmx23x6ctl)
            function=${registered#*-F }
            function=${function%% *}
            "${function}" lmx23x6ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}" | sort -u | paste -sd " "
        done' bash "$@"
}

# Saved setups in a folder of the test's own, saved by the tool itself.
export XDG_CONFIG_HOME="${dest}/config"
for name in bench band-low band-high; do
    lmx23x6ctl setup save "${name}" --fref 10 --fcomp 250 --fout 1000 2>/dev/null
done

ports="$(lmx23x6ctl ports | cut -f1 | sort -u | paste -sd ' ')"
ports_from_1="$(lmx23x6ctl ports | cut -f1 | grep '^1' | sort -u | paste -sd ' ')"
devices="$(lmx23x6ctl ports | cut -f2 | sort -u | paste -sd ' ')"

# line | words offered
cases=(
    "lmx23x6ctl |check log loop monitor plan ports serve set setup sweep"
    "lmx23x6ctl s|serve set setup sweep"
    "lmx23x6ctl setup |delete export import list save show"
    "lmx23x6ctl setup show |band-high band-low bench"
    "lmx23x6ctl setup delete band|band-high band-low"
    "lmx23x6ctl setup export bench --|"
    "lmx23x6ctl --port 1 set --setup |band-high band-low bench"
    "lmx23x6ctl sweep --setup=be|bench"
    "lmx23x6ctl setup import - --|--name --replace"
    "lmx23x6ctl setup save x --f|--fcomp --force --fout --fref"
    "lmx23x6ctl setup list --|--json"
    "lmx23x6ctl -|--device --dry-run --help --json --port --version --wait"
    "lmx23x6ctl ports |"
    "lmx23x6ctl monitor --|--device --port"
    "lmx23x6ctl log --|--follow --json --since"
    "lmx23x6ctl log --since |"
    "lmx23x6ctl serve --|--chip --device --listen --loop --port"
    "lmx23x6ctl loop |design save show"
    "lmx23x6ctl loop show --|--json --loop"
    "lmx23x6ctl loop design --order |2 3"
    "lmx23x6ctl loop --c|--c1 --c2 --c3 --charge-pump"
    "lmx23x6ctl set --ld-pin |dld ndiv none rdiv"
    "lmx23x6ctl set --ld-pin=r|rdiv"
    "lmx23x6ctl set --charge-pump o|off on"
    "lmx23x6ctl sweep --charge-pump=|off on"
    "lmx23x6ctl plan --chip |any lmx2306 lmx2316 lmx2326"
    "lmx23x6ctl set --chip lmx23|lmx2306 lmx2316 lmx2326"
    "lmx23x6ctl plan --|--charge-pump --chip --fcomp --fout --fref --json --loop"
    "lmx23x6ctl sweep --ch|--charge-pump --check --chip"
    "lmx23x6ctl --dry-run set --fref 10 --f|--fcomp --force --fout"
    "lmx23x6ctl plan --fcomp 200 --fc|--fcomp"
    "lmx23x6ctl set --fcomp 200 --fc|"
    "lmx23x6ctl --port 3 set --de|"
    "lmx23x6ctl set --fref |"
    "lmx23x6ctl --port |${ports}"
    "lmx23x6ctl --port=1|${ports_from_1}"
    "lmx23x6ctl monitor --device /dev/nu|/dev/null"
    "lmx23x6ctl monitor --device=/dev/ze|/dev/zero"
)
lines=()
for row in "${cases[@]}"; do lines+=("${row%%|*}"); done
mapfile -t got < <(completions "${lines[@]}")

fail=0
for i in "${!cases[@]}"; do
    want="${cases[i]#*|}"
    if [[ "${got[i]-}" != "${want}" ]]; then
        echo "FAIL: \"${lines[i]}\" offers \"${got[i]-}\", expected \"${want}\""
        fail=1
    fi
done
# The two mapped ports must be among those offered: the numbers really come
# from the tool, not from a fixed list.
[[ " ${ports} " == *" 7 "* && " ${ports} " == *" 12 "* ]] \
    || { echo "FAIL: lmx23x6ctl ports does not list the mapped ports 7 and 12: ${ports}"; fail=1; }
[[ " ${devices} " == *" /dev/zero "* ]] || { echo "FAIL: ports lists no /dev/zero"; fail=1; }

# The options offered after each command are exactly those the tool takes
# with it: each option --help names is tried with each command, and the tool
# says when one does not go with it. Each is given twice, so the tool always
# stops at a usage error (exit 64) and never opens a port. --help and
# --version end the reading wherever they stand, so they are offered before
# a command only.
options=($(lmx23x6ctl --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u))
valued=" $(lmx23x6ctl --help | grep -o -- '--[a-z][a-z0-9-]* [A-Za-z0-9]' | cut -d' ' -f1 | paste -sd' ') "
commands=(ports set plan sweep monitor log check serve "setup list" "setup show" "setup save"
    "setup delete" "setup export" "setup import" loop "loop design" "loop save" "loop show")
lines=()
for command in "${commands[@]}"; do lines+=("lmx23x6ctl ${command} --"); done
mapfile -t offered < <(completions "${lines[@]}")
for i in "${!commands[@]}"; do
    command="${commands[i]}"
    takes=()
    for option in "${options[@]}"; do
        [[ ${option} == --help || ${option} == --version ]] && continue
        given=("${option}")
        [[ ${valued} == *" ${option} "* ]] && given+=(0)
        status=0
        # A sub-command is two words.
        said="$(timeout 10 lmx23x6ctl ${command} "${given[@]}" "${given[@]}" 2>&1 >/dev/null)" || status=$?
        if ((status != 64)); then
            echo "FAIL: lmx23x6ctl ${command} ${given[*]} ${given[*]} exits ${status}, not 64: ${said}"
            fail=1
        elif ! grep -qE -- "(does not go with|unknown option)" <<<"${said}"; then
            takes+=("${option}")
        fi
    done
    [[ "${offered[i]-}" == "${takes[*]-}" ]] \
        || { echo "FAIL: after ${command}, completion offers \"${offered[i]-}\"; the tool takes \"${takes[*]-}\""; fail=1; }
done
# The fixed values are the ones the tool names when it refuses another.
for row in "--chip|plan --fref 10 --fout 100" \
           "--ld-pin|set --dry-run --fref 10 --fcomp 200 --fout 100" \
           "--charge-pump|set --dry-run --fref 10 --fcomp 200 --fout 100"; do
    option="${row%%|*}"
    said="$(timeout 10 lmx23x6ctl ${row#*|} "${option}" bogus 2>&1 >/dev/null || true)"
    values="$(sed -n 's/.* takes \(.*\), not "bogus".*/\1/p' <<<"${said}" | sed 's/,* or /, /; s/, / /g' \
        | tr ' ' '\n' | sort | paste -sd' ')"
    got="$(completions "lmx23x6ctl ${row#*|} ${option} ")"
    [[ -n "${values}" && "${got}" == "${values}" ]] \
        || { echo "FAIL: ${option} completes \"${got}\"; the tool takes \"${values}\" (${said})"; fail=1; }
done

((fail == 0)) && echo "completion OK: ${#cases[@]} lines"
exit "${fail}"
