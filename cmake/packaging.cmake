# SPDX-License-Identifier: MIT
# Install rules for the program and a Debian package built by CPack
# (scripts/deb). The stand-in module and the desktop files install from their
# own folders.

include(GNUInstallDirs)
install(TARGETS lmx23x6 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME lmx23x6)
set(CPACK_PACKAGE_VENDOR "${LMX_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${LMX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for LMX23x6 PLL synthesizer modules")
# Debian shows the summary as the first line and this as the text below it.
set(CPACK_PACKAGE_DESCRIPTION
    "A one-window desktop panel that works out the R, N and function registers\n"
    "of an LMX23x6 frequency-synthesizer module from the reference, output and\n"
    "comparison frequencies, and sends them to the module over a serial port.\n"
    "It also works offline. Includes lmx23x6ctl, which programs the module from\n"
    "scripts, and lmx23x6-standin, a stand-in module on a pseudo-terminal for\n"
    "trying both without hardware.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the Qt libraries the binaries link; the platform
# plugins are loaded at run time, so they are named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-symbola")
# The port mapper, through which VISA and lxi find the VXI-11 server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "rpcbind")

# The version is read when cpack runs, from what the last build wrote
# (cmake/version.cmake), so the package always carries the version that its
# programs print, even after a commit without a new cmake run.
set(CPACK_PACKAGE_VERSION "${LMX_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${LMX_DEBIAN_VERSION}")
set(LMX_CPACK_PROJECT_CONFIG ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${LMX_CPACK_PROJECT_CONFIG} CONTENT [[
include("@LMX_VERSION_DIR@/version.cmake")
set(CPACK_PACKAGE_VERSION "${LMX_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${LMX_DEBIAN_VERSION}")
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${LMX_CPACK_PROJECT_CONFIG})

include(CPack)
