# Installation (GNU directory layout) and the packages CPack makes from it: a .deb for Debian and
# Raspberry Pi OS, and a .tar.gz whose one top directory is dropped into a BBS tree as it is.
install(TARGETS VEXALIST VEXAPOST RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/VEXALIST.1 man/VEXAPOST.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/sysop-guide.md docs/node-files.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/VEXAPOST.INI examples/check.bat examples/vexapost.service
              examples/vexapost.timer examples/vexapost.cron examples/dosemu2.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME vexarium)
set(CPACK_PACKAGE_VENDOR "Vexarium")
set(CPACK_PACKAGE_CONTACT "Vexarium developers <vexarium@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload logger and bulletin maker doors for PCExpress BBSes")
set(CPACK_PACKAGE_DESCRIPTION
    "VEXALIST records each upload of a PCExpress BBS in an upload log, refusing a second\n\
upload of the same name into the same conference. VEXAPOST writes ANSI and plain\n\
bulletins of a conference's uploads of today and yesterday. Both run as doors of a DOS\n\
BBS inside dosemu2, as a timed event from cron or systemd, or under a native Linux BBS\n\
that lends them the caller's socket.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes Depends from what the programs link; statically linked they need none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's package is for the target, not for the machine that built it.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

# The tarball: vexarium-<version>-Linux-<machine>/bin/VEXALIST and so on, relative paths only.
set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
