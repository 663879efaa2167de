# tracker_bridge: its texts (topics, URLs, payloads, commands, options) in
# the process, and the bridge against a real mosquitto started by the tests,
# with simulated trackers whose streams are logged as sent, and
# tracker_record --mqtt recording what bridges publish (threaded).
if(TARGET quorvane_bridge AND TARGET tracker_sim_core AND TARGET tracker_record)
  quorvane_test_dir(test_bridge bridge quorvane_bridge quorvane_recorder tracker_sim_core)
  target_include_directories(test_bridge PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/recorder)
  # The example needs Debian's paho (python3-paho-mqtt), which the system's
  # interpreter has whatever interpreter comes first on PATH.
  find_program(QUORVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT QUORVANE_SYSTEM_PYTHON)
    set(QUORVANE_SYSTEM_PYTHON python3)
  endif()
  target_compile_definitions(test_bridge PRIVATE
    TRACKER_BRIDGE_PATH="$<TARGET_FILE:tracker_bridge>"
    QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVANE_SYSTEM_PYTHON="${QUORVANE_SYSTEM_PYTHON}"
    TRACKER_RECORD_PATH="$<TARGET_FILE:tracker_record>")
  add_dependencies(test_bridge tracker_bridge tracker_record)
endif()
