# Cross build of the 32-bit Windows executable with mingw-w64. Test programs
# run under Wine's 32-bit loader, which needs a host that executes 32-bit
# programs (Debian's wine32:i386): scripts/test builds this tree's tests but
# does not run them.
set(mingw_triple i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-target.cmake)
