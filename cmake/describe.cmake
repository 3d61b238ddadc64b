# SPDX-License-Identifier: MIT
# Works out the build's version, at every build (cmake -P, from
# cmake/version.cmake), and writes what carries it:
#   OUT_DIR/lmx_version.h    LMX_VERSION for the three programs
#   OUT_DIR/version.cmake    the same and its Debian form, for CPack
#   OUT_DIR/changelog        the package's changelog, its top entry carrying
#                            the Debian form
# Each file is rewritten only when its text changes, so a build after a new
# commit recompiles only what includes the header.
#
# The version, in order of preference:
#   1. git describe of the source tree: "1.2.0" on a tag v1.2.0 (or 1.2.0),
#      "1.2.0-5-gabc1234" five commits after it;
#   2. with no tag in the history, the project's version with the number of
#      commits and the commit, in git describe's form: "1.0.0-42-gabc1234";
#   3. without .git, what git archive wrote into cmake/archive-version.txt;
#   4. otherwise the project's version alone, with a warning.
#
# With -DDESCRIBE=TEXT it only prints the Debian form of TEXT (for the tests).
#
# Inputs: SOURCE_DIR, OUT_DIR, PROJECT_VERSION, MAINTAINER, CHANGELOG.

cmake_minimum_required(VERSION 3.25)

# The Debian form of a version in the forms above. A hyphen would split off a
# Debian revision, so:
#   1.2.0           -> 1.2.0
#   1.2.0-rc1       -> 1.2.0~rc1             (a pre-release sorts before 1.2.0)
#   1.2.0-5-gabc1234 -> 1.2.0+git5.gabc1234  (after 1.2.0, before 1.2.1, and
#                                             in order of the commit count)
#   1.2.0-gabc1234  -> 1.2.0+gabc1234        (an archive of an untagged tree)
function(lmx_debian_version text out)
    if(text MATCHES "^(.+)-([0-9]+)-g([0-9a-f]+)$")
        set(base "${CMAKE_MATCH_1}")
        set(suffix "+git${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
    elseif(text MATCHES "^(.+)-g([0-9a-f]+)$")
        set(base "${CMAKE_MATCH_1}")
        set(suffix "+g${CMAKE_MATCH_2}")
    else()
        set(base "${text}")
        set(suffix "")
    endif()
    string(REPLACE "-" "~" base "${base}")
    set(debian "${base}${suffix}")
    if(NOT debian MATCHES "^[0-9][A-Za-z0-9.+~]*$")
        message(FATAL_ERROR "version \"${text}\" has no Debian form (\"${debian}\")")
    endif()
    set(${out} "${debian}" PARENT_SCOPE)
endfunction()

if(DEFINED DESCRIBE)
    lmx_debian_version("${DESCRIBE}" debian)
    message("${debian}")
    return()
endif()

foreach(input SOURCE_DIR OUT_DIR PROJECT_VERSION MAINTAINER CHANGELOG)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "describe.cmake needs -D${input}=...")
    endif()
endforeach()

# Writes TEXT to FILE unless FILE already holds it, keeping its time stamp.
function(lmx_write_if_changed file text)
    if(EXISTS "${file}")
        file(READ "${file}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${file}" "${text}")
endfunction()

function(lmx_git out)
    execute_process(COMMAND git -C "${SOURCE_DIR}" ${ARGN}
                    OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
        set(${out} "${text}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

set(version "")
set(commit_date "")
find_program(GIT_EXECUTABLE git)
# Only this tree's own repository counts: a tarball unpacked inside some other
# repository must not take that one's version.
if(GIT_EXECUTABLE)
    lmx_git(top rev-parse --show-toplevel)
endif()
if(top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
endif()
if(top AND top STREQUAL source_real)
    lmx_git(shallow rev-parse --is-shallow-repository)
    if(shallow STREQUAL "true")
        message(WARNING "The git history is shallow: the tag and the commit count may be "
                        "missing from the version. Fetch the whole history (git fetch --unshallow).")
    endif()
    lmx_git(described describe --tags --match "v[0-9]*" --match "[0-9]*")
    if(described)
        string(REGEX REPLACE "^v" "" version "${described}")
    else()
        lmx_git(hash rev-parse --short HEAD)
        lmx_git(count rev-list --count HEAD)
        if(hash AND count)
            set(version "${PROJECT_VERSION}-${count}-g${hash}")
        endif()
    endif()
    lmx_git(commit_date log -1 --format=%cD HEAD)
endif()

if(NOT version AND EXISTS "${SOURCE_DIR}/cmake/archive-version.txt")
    # git archive fills in the $Format:...$ place holders (export-subst in
    # .gitattributes); in a checkout they stay as written and are skipped.
    file(STRINGS "${SOURCE_DIR}/cmake/archive-version.txt" lines)
    foreach(line IN LISTS lines)
        if(line MATCHES "^describe: ([0-9v].*)$")
            string(REGEX REPLACE "^v" "" archived "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^commit: ([0-9a-f]+)$")
            set(archived_hash "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^date: ([A-Z].*[0-9])$")
            set(commit_date "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(archived)
        set(version "${archived}")
    elseif(archived_hash)
        set(version "${PROJECT_VERSION}-g${archived_hash}")
    endif()
endif()

if(NOT version)
    message(WARNING "Neither git nor cmake/archive-version.txt names the commit: "
                    "the version is the project's, ${PROJECT_VERSION}, alone.")
    set(version "${PROJECT_VERSION}")
endif()
lmx_debian_version("${version}" debian_version)

file(MAKE_DIRECTORY "${OUT_DIR}")
lmx_write_if_changed("${OUT_DIR}/lmx_version.h"
"// Generated by cmake/describe.cmake at build time: do not edit.
#pragma once
#define LMX_VERSION \"${version}\"
")
lmx_write_if_changed("${OUT_DIR}/version.cmake"
"set(LMX_VERSION \"${version}\")
set(LMX_DEBIAN_VERSION \"${debian_version}\")
")

# The changelog's top entry: one whose version is "@DEBIAN_VERSION@" holds
# the notes since the last release and takes this build's version and the
# commit's date (a release replaces both with its own before it is tagged);
# one that already names this version is kept as written; below any other an
# entry for this build goes on top. Dated with the commit, the same commit
# makes the same package.
file(READ "${CHANGELOG}" changelog)
if(NOT commit_date)
    # No commit to date it by: the newest written date keeps the build
    # reproducible.
    string(REGEX MATCH "\n -- [^\n]*  ([A-Z][a-z][a-z], [^\n]+[0-9])\n" trailer "${changelog}")
    set(commit_date "${CMAKE_MATCH_1}")
endif()
set(DEBIAN_VERSION "${debian_version}")
set(DATE "${commit_date}")
string(CONFIGURE "${changelog}" changelog @ONLY)
if(NOT changelog MATCHES "^lmx23x6 \\(([^)]+)\\)")
    message(FATAL_ERROR "${CHANGELOG} does not start with a Debian changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL debian_version)
    set(changelog "lmx23x6 (${debian_version}) unstable; urgency=medium

  * Build of ${version}.

 -- ${MAINTAINER}  ${commit_date}

${changelog}")
endif()
lmx_write_if_changed("${OUT_DIR}/changelog" "${changelog}")
