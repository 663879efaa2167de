# tracker_record: its options and texts in the process, and the program
# itself against simulated trackers whose streams are logged as sent, with
# its files read back (threaded: the simulators serve from threads).
if(TARGET quorvane_recorder AND TARGET tracker_sim_core)
  quorvane_test_dir(test_recorder recorder quorvane_recorder quorvane_formats tracker_sim_core
    quorvane_mcap_check)
  target_compile_definitions(test_recorder PRIVATE
    TRACKER_RECORD_PATH="$<TARGET_FILE:tracker_record>")
  add_dependencies(test_recorder tracker_record)
endif()
