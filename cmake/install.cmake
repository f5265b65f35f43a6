# Installation (GNU directory layout) and the packages CPack makes from it: a .deb for Debian and
# Raspberry Pi OS, and a .tar.gz whose one top directory is dropped into a BBS tree as it is.
install(TARGETS VEXALIST VEXAPOST vexarium RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog gzip'd as Debian wants them (-n: no name or time stamp inside,
# so that two builds of one source give the same bytes).
set(VEXA_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/copyright ${VEXA_PACKAGING_DIR}/copyright @ONLY)
configure_file(packaging/changelog ${VEXA_PACKAGING_DIR}/changelog @ONLY)
set(vexa_gzipped)
foreach(source man/VEXALIST.1 man/VEXAPOST.1 man/vexarium.1 ${VEXA_PACKAGING_DIR}/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${VEXA_PACKAGING_DIR}/${name}.gz)
  if(IS_ABSOLUTE ${source})
    set(input ${source})
  else()
    set(input ${CMAKE_SOURCE_DIR}/${source})
  endif()
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9n -c ${input} > ${output}
                     DEPENDS ${input} VERBATIM)
  list(APPEND vexa_gzipped ${output})
endforeach()
add_custom_target(vexa_gzipped_docs ALL DEPENDS ${vexa_gzipped})
install(FILES ${VEXA_PACKAGING_DIR}/VEXALIST.1.gz ${VEXA_PACKAGING_DIR}/VEXAPOST.1.gz
              ${VEXA_PACKAGING_DIR}/vexarium.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/sysop-guide.md docs/node-files.md docs/several-hosts.md ${VEXA_PACKAGING_DIR}/copyright
              ${VEXA_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/VEXAPOST.INI examples/vexapost.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME vexarium)
install(FILES packaging/sysusers.conf DESTINATION lib/sysusers.d RENAME vexarium.conf)
install(FILES packaging/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME vexarium.conf)
install(FILES examples/vexapost.timer DESTINATION lib/systemd/system)

# Whatever names the programs' path is written at install time, from the prefix the install
# really uses: cmake --install --prefix, the .deb's /usr and the tarball's place each get
# lines that run there.
install(CODE "
  set(VEXA_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(VEXA_BINDIR_NAME \"${CMAKE_INSTALL_BINDIR}\")
  set(VEXA_DOCDIR_NAME \"${CMAKE_INSTALL_DOCDIR}\")
  set(VEXA_TARBALL_HOME \"/srv/bbs/${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}\")
")
install(SCRIPT cmake/install-configured.cmake)

# The contact address stands in the package's Maintainer field, its changelog and copyright.
set(CPACK_PACKAGE_NAME vexarium)
set(CPACK_PACKAGE_VENDOR "The Vexarium developers")
set(CPACK_PACKAGE_CONTACT "${VEXA_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload logger and bulletin maker doors for PCExpress BBSes")
# Wrapped below 80 columns, as Debian's tools show it.
set(CPACK_PACKAGE_DESCRIPTION
    "VEXALIST records each upload of a PCExpress BBS in an upload log, refusing\n\
a second upload of the same name into the same conference. VEXAPOST writes\n\
ANSI and plain bulletins of a conference's uploads of today and yesterday.\n\
Both run as doors of a DOS BBS inside dosemu2, as a timed event from cron or\n\
systemd, or under a native Linux BBS that lends them the caller's socket.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes Depends from what the programs link; statically linked they need none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts dh_installsystemd, dh_installsysusers and dh_installtmpfiles would
# write: the bbs account and the BBS tree's modes at configure, the timer stopped at removal
# and every link an enable made taken away at purge. The logrotate snippet is the sysop's to
# change.
set(vexa_maintainer_scripts)
foreach(script postinst prerm postrm)
  configure_file(packaging/${script} ${VEXA_PACKAGING_DIR}/${script} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND vexa_maintainer_scripts ${VEXA_PACKAGING_DIR}/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${vexa_maintainer_scripts} ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A cross build's package is for the target, not for the machine that built it.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

# The tarball: vexarium-<version>-Linux-<machine>/bin/VEXALIST and so on, relative paths only.
set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-options.cmake)
include(CPack)
