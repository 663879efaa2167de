# `cpack` in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr makes
# the Debian packages, one per install component (cmake/install.cmake), split
# as Debian splits a library:
#   libquorvane2       the shared library, named after its SONAME
#   libquorvane-dev    header, .so link, CMake package, pkg-config file
#   quorvane-tools     the programs, the udev rules, the FAQ, desktop entries,
#                      icons and manual pages
#   python3-quorvane   the Python module
# Their dependencies on other packages come from the binaries
# (dpkg-shlibdeps, package dpkg-dev); the ones between them are declared here.
set(QUORVANE_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.example>"
  CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that the install step sees the real prefix /usr
# (the .pc file is written with it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
if(TARGET quorvane_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps looks at each package alone: it finds libQuorvane, which
# the programs and the module need from libquorvane2, in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build keeps its debug information; the packages do not need it.
set(CPACK_STRIP_FILES ON)
# The packages depend on each other as the components do, at this version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set(package_common_text
  "The tracker is a small USB inertial motion tracker (magnetometer,\n\
accelerometer, gyroscope, temperature) that streams binary packets over a\n\
USB virtual serial port.")

# name component section summary text
function(quorvane_deb_package name component section summary text)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${package_common_text}\n.\n${text}" PARENT_SCOPE)
  # Every package carries its copyright and changelog (gzipped as Debian
  # wants) in /usr/share/doc/<name>; plain installations leave them out.
  install(FILES ${debian_dir}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# The changelog names this version, so that it always matches the packages.
configure_file(${debian_dir}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9n
  INPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
  RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on the Debian changelog: ${gzip_status}")
endif()

quorvane_deb_package(libquorvane2 library libs
  "motion tracker host library"
  "This package contains the shared library: tracker discovery, the\n\
command protocol, streaming and orientation estimation behind a flat C API.")
quorvane_deb_package(libquorvane-dev development libdevel
  "motion tracker host library - development files"
  "This package contains the C header, the CMake package (find_package(Quorvane))\n\
and the pkg-config file (quorvane) for building programs against the library.")
quorvane_deb_package(quorvane-tools tools utils
  "motion tracker configuration tool, mouse emulator and utilities"
  "This package contains the configuration tool (tracker_config), the mouse\n\
emulator (mouse_emulator), a console demo (tracker_demo), a tracker simulator\n\
(tracker_sim), the orientation replay (orientation_replay), the recorder to\n\
MCAP and CSV files (tracker_record), the bridge to an MQTT broker\n\
(tracker_bridge) and the udev rule that gives the logged-in user access to\n\
the tracker.")
if(TARGET quorvane_python)
  quorvane_deb_package(python3-quorvane python python
    "motion tracker host library - Python 3 module"
    "This package contains the Python 3 module quorvane: trackers as numpy\n\
arrays and the host orientation filter over recorded data.")
endif()

# The library: a shlibs file for packages built against it, and the loader's
# cache brought up to date after installing or removing it.
# (Only a shared object with a SONAME gets a shlibs line: the library.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
# CPack adds postinst and postrm scripts calling ldconfig to every package
# with a library below /usr/lib; the trigger above does that job, and Debian
# wants no such scripts. They are taken out of the finished package.
set(CPACK_POST_BUILD_SCRIPTS ${debian_dir}/drop_ldconfig_scripts.cmake)
set(CPACK_QUORVANE_LIBRARY_PACKAGE libquorvane2)
# The programs: udev reloads the tracker's rule after installing or removing.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${debian_dir}/postinst ${debian_dir}/postrm)
# The module's interpreter and numpy, which dpkg-shlibdeps can't see
# (python/install.cmake names them).
get_property(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS GLOBAL PROPERTY QUORVANE_PYTHON_DEB_DEPENDS)

# The .deb layout (multiarch library folder, the Python module's folder) is
# chosen when the build is configured: a build for another prefix would
# package the wrong one.
set(CPACK_QUORVANE_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${debian_dir}/cpack_check_prefix.cmake)
include(CPack)

cpack_add_component(library DISPLAY_NAME "Library")
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS library)
cpack_add_component(tools DISPLAY_NAME "Programs" DEPENDS library)
if(TARGET quorvane_python)
  cpack_add_component(python DISPLAY_NAME "Python module" DEPENDS library)
endif()
