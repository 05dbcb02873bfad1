# plugin_module(<name> SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
#               [DEPS ...] [TESTS ...] [POSIX_TESTS ...] [WINDOWS_TESTS ...]
#               [TEST_DEPS ...])
#
# One static library per module directory, with the project root on the
# include path, so headers are included as "pluginlib/json/json.h".
# Where the code really differs by platform, the module has one header and
# one source per platform: POSIX_SOURCES are built for Linux, WINDOWS_SOURCES
# for the Windows cross build. Likewise POSIX_TESTS (about Linux itself:
# /proc, fork, signals) and WINDOWS_TESTS (the Windows counterparts).
# All tests become one GoogleTest executable <name>_test registered with CTest.
function(plugin_module name)
  cmake_parse_arguments(M ""  ""
    "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;DEPS;TESTS;POSIX_TESTS;WINDOWS_TESTS;TEST_DEPS" ${ARGN})
  if(WIN32)
    list(APPEND M_SOURCES ${M_WINDOWS_SOURCES})
    list(APPEND M_TESTS ${M_WINDOWS_TESTS})
  else()
    list(APPEND M_SOURCES ${M_POSIX_SOURCES})
    list(APPEND M_TESTS ${M_POSIX_TESTS})
  endif()
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name}_test)
    plugin_test_properties(${name})
  endif()
endfunction()

# plugin_test_properties(<test>)
#
# What every registered test gets: its own scratch directory, and in the
# Windows build the build's Wine prefix (made by the wine_prefix fixture).
function(plugin_test_properties test)
  set(env "TEST_TMPDIR=${CMAKE_CURRENT_BINARY_DIR}")
  if(WIN32)
    list(APPEND env ${PERFPLUGIN_WINE_ENVIRONMENT})
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
endfunction()
