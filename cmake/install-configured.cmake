# Run at install time (install(SCRIPT)): the files that name the programs' installed path, and
# the logrotate snippet, which belongs in /etc for a system install.
#
# CMAKE_INSTALL_PREFIX is the prefix of this install: /usr for the .deb (staged in DESTDIR),
# --prefix, or the tarball's staging directory; the tarball's programs are meant to lie where
# the sysop's guide unpacks it, VEXA_TARBALL_HOME.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
if("$ENV{VEXA_CPACK_GENERATOR}" STREQUAL "TGZ")
  set(VEXA_BINDIR "${VEXA_TARBALL_HOME}/${VEXA_BINDIR_NAME}")
else()
  set(VEXA_BINDIR "${prefix}/${VEXA_BINDIR_NAME}")
endif()
# Written straight into the destination: the build tree may not be the installer's to write.
set(docdir "$ENV{DESTDIR}${prefix}/${VEXA_DOCDIR_NAME}/examples")
set(unitdir "$ENV{DESTDIR}${prefix}/lib/systemd/system")
foreach(name vexapost.service vexapost.cron check.bat dosemu2.conf)
  message(STATUS "Installing: ${docdir}/${name}")
  # A batch file is DOS text: COMMAND.COM reads lines that end in CR LF.
  if(name STREQUAL "check.bat")
    set(newlines DOS)
  else()
    set(newlines UNIX)
  endif()
  configure_file("${VEXA_SOURCE_DIR}/examples/${name}.in" "${docdir}/${name}" @ONLY
                 NEWLINE_STYLE ${newlines})
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${docdir}/${name}")
endforeach()
message(STATUS "Installing: ${unitdir}/vexapost.service")
configure_file("${docdir}/vexapost.service" "${unitdir}/vexapost.service" COPYONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unitdir}/vexapost.service")
if(prefix STREQUAL "/usr")
  set(logrotate_dir "/etc/logrotate.d")
else()
  set(logrotate_dir "${prefix}/etc/logrotate.d")
endif()
# file(INSTALL) puts DESTDIR in front of the destination itself.
file(INSTALL "${VEXA_SOURCE_DIR}/packaging/logrotate" DESTINATION "${logrotate_dir}"
     RENAME vexarium)
