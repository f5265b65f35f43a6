# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE).
# The .deb is staged through DESTDIR, so that the install sees its real prefix, /usr; the
# tarball tells the install its kind, whose examples name the tarball's place in the guide.
set(ENV{VEXA_CPACK_GENERATOR} "${CPACK_GENERATOR}")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
endif()
