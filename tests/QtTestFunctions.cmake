# Run as a script once a Qt Test binary is built: asks it for its test
# functions (-functions) and writes a CTest file with one entry per
# function, so that no one process lives long enough to meet Qt Test's
# watchdog, a hang is told by the function's name, and the functions run
# side by side.
#
#   cmake -DBINARY=path -DSETTINGS=file -DOUTPUT=file -P QtTestFunctions.cmake
#
# SETTINGS (written when the build is configured) sets SUITE, the entries'
# name before the function's; TIMEOUT, each entry's limit in seconds;
# TEST_ENV and TEST_HOMES (TestEntry.cmake); and, for each function that
# needs one, LOCKS_<function> (the resources it must not share). A
# function named there must exist: a renamed test keeps its lock or fails
# the build.

cmake_minimum_required(VERSION 3.25)
foreach(required BINARY SETTINGS OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "QtTestFunctions.cmake: ${required} is not set")
  endif()
endforeach()
include("${SETTINGS}")
include("${CMAKE_CURRENT_LIST_DIR}/TestEntry.cmake")

# The listing starts the application object, and a sanitizer's leak check
# at its exit has nothing to say about the tests.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND "${BINARY}" -functions
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} -functions failed (${result}):\n${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" found "${listing}")
set(functions)
foreach(entry IN LISTS found)
  string(REPLACE "()" "" function "${entry}")
  list(APPEND functions "${function}")
endforeach()
if(NOT functions)
  message(FATAL_ERROR "${BINARY} lists no test functions:\n${listing}")
endif()

get_cmake_property(variables VARIABLES)
foreach(variable IN LISTS variables)
  if(variable MATCHES "^LOCKS_(.+)$" AND NOT CMAKE_MATCH_1 IN_LIST functions)
    message(FATAL_ERROR "${SUITE}: ${variable} names no test function of ${BINARY}")
  endif()
endforeach()

set(text "# Made by QtTestFunctions.cmake from ${BINARY} -functions\n")
foreach(function IN LISTS functions)
  set(name "${SUITE}.${function}")
  pochifude_entry_environment(environment "${name}" ${TIMEOUT})
  string(APPEND text "file(MAKE_DIRECTORY [=[${environment_HOME}]=])\n"
                     "add_test([=[${name}]=] [=[${BINARY}]=] [=[${function}]=])\n"
                     "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TIMEOUT}"
                     " ENVIRONMENT [=[${environment}]=] SKIP_REGULAR_EXPRESSION [=[SKIP   : ]=])\n")
  if(DEFINED LOCKS_${function})
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES RESOURCE_LOCK [=[${LOCKS_${function}}]=])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${text}")
