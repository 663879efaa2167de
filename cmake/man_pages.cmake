# Manual pages of the programs (docs/man/<program>.1), installed gzipped as
# Debian wants them. gzip -n leaves the name and time out of the archive, so
# the same page always gives the same file.
find_program(QUORVANE_GZIP gzip)
if(NOT QUORVANE_GZIP)
  message(STATUS "Manual pages: not installed (needs gzip)")
  return()
endif()
set(man_pages)
foreach(program tracker_config mouse_emulator tracker_demo tracker_sim orientation_replay
    tracker_record tracker_bridge)
  if(TARGET ${program})
    set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    set(packed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${QUORVANE_GZIP} -9n < ${page} > ${packed}
      DEPENDS ${page}
      COMMENT "Manual page ${program}.1.gz"
      VERBATIM)
    list(APPEND man_pages ${packed})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# Each program's --help and its page name the same options and environment
# variables; the GUI programs answer --help without a display.
if(QUORVANE_BUILD_TESTS)
  find_program(QUORVANE_TEST_PYTHON NAMES python3)
  if(QUORVANE_TEST_PYTHON)
    foreach(program tracker_config mouse_emulator tracker_demo tracker_sim orientation_replay
        tracker_record tracker_bridge)
      if(TARGET ${program})
        add_test(NAME help_matches_man_${program}
          COMMAND ${QUORVANE_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/tests/install/help_matches_man.py
                  $<TARGET_FILE:${program}> ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
      endif()
    endforeach()
  endif()
endif()
