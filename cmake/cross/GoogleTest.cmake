# Stands in for CMake's GoogleTest module in a cross-build (see the top-level
# CMakeLists.txt). Under an emulator (Wine) every start of a program costs
# seconds, so each test program runs once, as one test, instead of listing its
# tests at build time and being started once per test.
# A program registered more than once with a TEST_FILTER runs once per filter.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "DISCOVERY_TIMEOUT;WORKING_DIRECTORY;TEST_FILTER" "PROPERTIES;EXTRA_ARGS" ${ARGN})
  set(name ${target})
  set(filter)
  if(arg_TEST_FILTER)
    string(MAKE_C_IDENTIFIER "${arg_TEST_FILTER}" suffix)
    set(name ${target}_${suffix})
    set(filter --gtest_filter=${arg_TEST_FILTER})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${filter} ${arg_EXTRA_ARGS})
  if(arg_WORKING_DIRECTORY)
    set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
