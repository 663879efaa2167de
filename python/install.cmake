# Installs the module and its type stub where the interpreter it was built
# for looks for modules under the install prefix, so that `import quorvane`
# works without PYTHONPATH: /usr/lib/python3/dist-packages for /usr and
# /usr/local/lib/python3.X/dist-packages for /usr/local on Debian,
# PREFIX/lib/python3.X/site-packages elsewhere. The interpreter's own install
# schemes say which; QUORVANE_PYTHON_INSTALL_DIR (relative to the prefix)
# overrides them.
set(QUORVANE_PYTHON_INSTALL_DIR "" CACHE STRING
  "Folder of the installed Python module, relative to the install prefix (empty: ask the interpreter)")
set(python_install_dir "${QUORVANE_PYTHON_INSTALL_DIR}")
if(NOT python_install_dir)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/python_install_dir.py ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE python_install_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT python_install_dir)
    message(FATAL_ERROR "Python module: ${Python3_EXECUTABLE} did not name its module folder "
      "for ${CMAKE_INSTALL_PREFIX}; set QUORVANE_PYTHON_INSTALL_DIR")
  endif()
endif()
message(STATUS "Python module: installs to ${CMAKE_INSTALL_PREFIX}/${python_install_dir}")

# Relocatable like the programs: the module finds libQuorvane relative to
# itself, and keeps no path into the build tree.
file(RELATIVE_PATH module_to_lib ${CMAKE_INSTALL_PREFIX}/${python_install_dir}
  ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(quorvane_python PROPERTIES INSTALL_RPATH "$ORIGIN/${module_to_lib}")
install(TARGETS quorvane_python LIBRARY DESTINATION ${python_install_dir} COMPONENT python)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/quorvane.pyi DESTINATION ${python_install_dir}
  COMPONENT python)

# The Debian package's dependencies that dpkg-shlibdeps can't see: the
# interpreter version the module was built for, and numpy.
math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
set_property(GLOBAL PROPERTY QUORVANE_PYTHON_DEB_DEPENDS
  "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor}), python3-numpy")
