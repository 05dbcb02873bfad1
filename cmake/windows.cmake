# Dependencies of the Windows cross build. RE2 and libbacktrace are built for
# the target by scripts/build-windows into one prefix outside the source tree
# (PERFPLUGIN_WINDOWS_DEPS, with include/ and lib/); GoogleTest is built here
# from the sources Debian ships in /usr/src/googletest, which also names its
# targets GTest::gtest, GTest::gmock and so on.
set(PERFPLUGIN_WINDOWS_DEPS "" CACHE PATH
    "Prefix holding RE2 and libbacktrace built for the target (scripts/build-windows makes it)")
if(NOT PERFPLUGIN_WINDOWS_DEPS OR NOT EXISTS "${PERFPLUGIN_WINDOWS_DEPS}/lib/libre2.a")
  message(FATAL_ERROR "PERFPLUGIN_WINDOWS_DEPS must name the prefix scripts/build-windows fills")
endif()

# Every program is linked statically: the executable is copied onto a host as
# it is, and the test programs run under Wine without the toolchain's DLLs.
add_link_options(-static)
# Text inside is UTF-8; the Win32 calls are the W forms, reached through the
# one pair of conversion functions.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

add_library(PkgConfig::RE2 STATIC IMPORTED)
set_target_properties(PkgConfig::RE2 PROPERTIES
  IMPORTED_LOCATION "${PERFPLUGIN_WINDOWS_DEPS}/lib/libre2.a"
  INTERFACE_INCLUDE_DIRECTORIES "${PERFPLUGIN_WINDOWS_DEPS}/include")

add_library(backtrace STATIC IMPORTED)
set_target_properties(backtrace PROPERTIES
  IMPORTED_LOCATION "${PERFPLUGIN_WINDOWS_DEPS}/lib/libbacktrace.a"
  INTERFACE_INCLUDE_DIRECTORIES "${PERFPLUGIN_WINDOWS_DEPS}/include")

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The test programs run under Wine (the toolchain's emulator) in a prefix of
# this build's own, made fresh by the first test and ended by the last, so a
# test run leaves no Wine server behind.
set(PERFPLUGIN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
# Wine maps a file name outside ASCII only under a UTF-8 locale (C or POSIX,
# the default of a machine without LANG, cannot make one), and the locale
# sets the ANSI code page (C.UTF-8: 1252, which holds "bïn" but not "日本").
# The program itself needs no locale: Windows hands it names as UTF-16.
set(PERFPLUGIN_WINE_ENVIRONMENT "WINEPREFIX=${PERFPLUGIN_WINE_PREFIX}" "WINEDEBUG=-all" "LC_ALL=C.UTF-8")
get_filename_component(wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
add_test(NAME wine_prefix_start COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}" wineboot -i)
# -k fails when the server has already gone; -w waits until it has.
add_test(NAME wine_prefix_stop
  COMMAND sh -c "\"$0\" -k; \"$0\" -w" "${wine_dir}/wineserver")
set_tests_properties(wine_prefix_start PROPERTIES
  FIXTURES_SETUP wine_prefix ENVIRONMENT "${PERFPLUGIN_WINE_ENVIRONMENT}")
set_tests_properties(wine_prefix_stop PROPERTIES
  FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${PERFPLUGIN_WINE_ENVIRONMENT}")
