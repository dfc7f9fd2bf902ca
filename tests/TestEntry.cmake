# What every CTest entry runs with, for tests/CMakeLists.txt and for
# QtTestFunctions.cmake alike. Needs TEST_ENV (what all entries share) and
# TEST_HOMES (the folder that holds each entry's own folders).
#
# Each entry's folders lie under a short path of its own, named by a hash
# of the entry: fontconfig leaks a buffer once a path of its configuration
# passes about 110 bytes, which an entry's name in a deep build tree does.
# Qt Test's watchdog (QTEST_FUNCTION_TIMEOUT) is set just inside the
# entry's limit: in this Qt it measures the process's whole run of tests.
#
# pochifude_entry_environment(out name timeout): sets ${out} to the entry's
# environment and ${out}_HOME to its folder.
function(pochifude_entry_environment out name timeout)
  string(MD5 hash "${name}")
  string(SUBSTRING "${hash}" 0 10 hash)
  set(home "${TEST_HOMES}/${hash}")
  math(EXPR watchdog "(${timeout} - 10) * 1000")
  set(${out} "${TEST_ENV};XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;XDG_CONFIG_HOME=${home}/config;QTEST_FUNCTION_TIMEOUT=${watchdog}"
      PARENT_SCOPE)
  set(${out}_HOME "${home}" PARENT_SCOPE)
endfunction()
