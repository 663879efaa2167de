# What `cmake --install` puts where: the library with its header, the
# programs, and on Linux the udev rule, the FAQ, the desktop entries and the
# manual pages; the CMake package and the pkg-config file for programs built
# against the library. Tests, benchmarks and fuzz targets have no install
# rules.
#
# Every file belongs to one component, and each component becomes one Debian
# package (cmake/debian_package.cmake):
#   library      the shared library as the loader needs it (libquorvane2)
#   development  header, .so link, CMake package, pkg-config file (libquorvane-dev)
#   tools        the programs and what they read at run time (quorvane-tools)
#   python       the Python module (python3-quorvane, python/install.cmake)
include(CMakePackageConfigHelpers)

install(TARGETS Quorvane EXPORT QuorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

# The programs find the library relative to themselves, so an installation
# under any prefix runs without LD_LIBRARY_PATH.
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(program tracker_config mouse_emulator tracker_demo tracker_sim orientation_replay
    tracker_record tracker_bridge)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # udev reads rules from lib/udev/rules.d under /usr (not from a
  # multiarch library folder). Only the tracker's rule is active by default:
  # the uinput rule lets every program of the logged-in user create input
  # devices, so it is shipped beside the FAQ for the user to copy to
  # /etc/udev/rules.d/ on purpose.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/udev/70-quorvane-tracker.rules
    DESTINATION lib/udev/rules.d COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/FAQ.txt
    ${PROJECT_SOURCE_DIR}/resources/udev/71-quorvane-uinput.rules
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane COMPONENT tools)
  foreach(program tracker_config mouse_emulator)
    if(TARGET ${program})
      string(REPLACE "_" "-" entry "quorvane-${program}")
      install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${entry}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
      foreach(size 32x32 48x48 128x128)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}/apps/${entry}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT tools)
      endforeach()
    endif()
  endforeach()
  include(${PROJECT_SOURCE_DIR}/cmake/man_pages.cmake)
endif()

# find_package(Quorvane 2.0) gives Quorvane::Quorvane; any 2.x satisfies it.
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${cmake_package_dir}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake DESTINATION ${cmake_package_dir}
  COMPONENT development)

# The .pc file is written when it is installed, with the prefix it is
# installed to (`--prefix` included), so that pkg-config prints plain
# absolute paths such as -I/usr/include rather than paths through the .pc
# file's own folder.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The prefix stays a placeholder here; the install step fills it in.
set(pc_prefix "@pc_prefix@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc.in @ONLY)
install(CODE "
  set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" pc_prefix \"\${pc_prefix}\")
  configure_file(\"${PROJECT_BINARY_DIR}/quorvane.pc.in\"
    \"${PROJECT_BINARY_DIR}/pkgconfig-staging/quorvane.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${pkgconfig_dir}\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/pkgconfig-staging/quorvane.pc\")"
  COMPONENT development)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(${PROJECT_SOURCE_DIR}/cmake/debian_package.cmake)
endif()
