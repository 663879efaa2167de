# Parts of the build that need packages a plain build may lack (GoogleTest,
# Google Benchmark, Qt 6, pybind11): when one is missing the part is left
# out with one line that says so, unless QUORVANE_REQUIRE_ALL is on.

# quorvane_missing(WHAT CONSEQUENCE): WHAT was not found, so CONSEQUENCE.
function(quorvane_missing what consequence)
  if(QUORVANE_REQUIRE_ALL)
    message(FATAL_ERROR "${what} not found, and QUORVANE_REQUIRE_ALL is on")
  endif()
  message(STATUS "${what} not found: ${consequence}")
endfunction()

# quorvane_require(TARGET name WHAT): fails when target `name` was not made
# and QUORVANE_REQUIRE_ALL is on (the subdirectory has said why already).
function(quorvane_require kind name what)
  if(QUORVANE_REQUIRE_ALL AND NOT TARGET ${name})
    message(FATAL_ERROR "${what} can't be built, and QUORVANE_REQUIRE_ALL is on")
  endif()
endfunction()
