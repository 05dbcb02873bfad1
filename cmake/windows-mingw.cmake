# Cross build of the 64-bit Windows executable with mingw-w64. Test programs
# run under Wine's 64-bit loader: ctest starts every .exe through the
# emulator.
set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-target.cmake)
