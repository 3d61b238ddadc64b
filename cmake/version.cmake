# SPDX-License-Identifier: MIT
# One version for the programs and the package, from git describe (see
# cmake/describe.cmake). It is worked out again at every build, not only when
# CMake configures, so a new commit or tag reaches --version on the next
# build; only the files that include lmx_version.h recompile.
#
# Programs link lmx_version and include "lmx_version.h" for LMX_VERSION.

set(LMX_VERSION_DIR ${PROJECT_BINARY_DIR}/version)
set(LMX_VERSION_ARGS
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUT_DIR=${LMX_VERSION_DIR}
    -DPROJECT_VERSION=${PROJECT_VERSION}
    -DMAINTAINER=${LMX_MAINTAINER}
    -DCHANGELOG=${PROJECT_SOURCE_DIR}/resources/debian/changelog.in)

# Once now, so the files exist for whoever reads them while configuring.
execute_process(COMMAND ${CMAKE_COMMAND} ${LMX_VERSION_ARGS} -P ${PROJECT_SOURCE_DIR}/cmake/describe.cmake
                COMMAND_ERROR_IS_FATAL ANY)
# Read, not included: an included file would make every build, which writes
# it, run CMake again.
file(STRINGS ${LMX_VERSION_DIR}/version.cmake version_lines)
foreach(line IN LISTS version_lines)
    if(line MATCHES "^set\\((LMX_[A-Z_]+) \"(.*)\"\\)$")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()
message(STATUS "Version: ${LMX_VERSION} (Debian: ${LMX_DEBIAN_VERSION})")

# A target that is always out of date; its files are byproducts, which Ninja
# checks again after it runs, so an unchanged header rebuilds nothing.
add_custom_target(lmx_version_files
    COMMAND ${CMAKE_COMMAND} ${LMX_VERSION_ARGS} -P ${PROJECT_SOURCE_DIR}/cmake/describe.cmake
    BYPRODUCTS ${LMX_VERSION_DIR}/lmx_version.h ${LMX_VERSION_DIR}/version.cmake
               ${LMX_VERSION_DIR}/changelog
    COMMENT "Checking the version (git describe)"
    VERBATIM)

add_library(lmx_version INTERFACE)
target_include_directories(lmx_version INTERFACE ${LMX_VERSION_DIR})
add_dependencies(lmx_version lmx_version_files)
