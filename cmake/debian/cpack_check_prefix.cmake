# Read by cpack: the Debian packages install under /usr, and their layout
# (the multiarch library folder, the Python module's folder) follows the
# prefix the build was configured with.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_QUORVANE_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian packages need a build configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr (this one is for ${CPACK_QUORVANE_CONFIGURED_PREFIX}).")
endif()
