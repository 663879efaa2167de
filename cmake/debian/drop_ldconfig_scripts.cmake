# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): takes
# the postinst and postrm scripts that CPack writes for ldconfig out of the
# library's package, whose ldconfig trigger (cmake/debian/triggers) already
# refreshes the loader's cache. Other packages keep their scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_QUORVANE_LIBRARY_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/drop-ldconfig-scripts")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(NOT EXISTS "${tree}/DEBIAN/${script}")
      continue()
    endif()
    file(READ "${tree}/DEBIAN/${script}" text)
    # Only CPack's own script, which does nothing but call ldconfig.
    string(REGEX REPLACE "#[^\n]*\n|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \n\t]" ""
      rest "${text}")
    if(NOT rest STREQUAL "")
      message(FATAL_ERROR "${name}: ${script} does more than call ldconfig:\n${text}")
    endif()
    file(REMOVE "${tree}/DEBIAN/${script}")
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
