# Cross build of a native 64-bit Windows program with mingw-w64 (the POSIX
# thread model of Debian's g++-mingw-w64-x86-64-posix). The programs are
# linked statically, so varnosk.exe needs no DLL beyond those of Windows, and
# CTest runs the tests' .exe files under wine.
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARNOSK_BUILD_TESTS=ON

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNOSK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNOSK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNOSK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNOSK_MINGW_TRIPLE}-windres)

# Look for libraries and headers of the target only, programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOSK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go into the executable itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Run the built programs (the tests, test discovery) under wine. WINEPREFIX
# and WINEDEBUG are taken from the environment. Wine maps names on the
# build machine's disk through the locale, so a name outside ASCII needs a
# UTF-8 one: the programs run in C.UTF-8 whatever the caller has set (none
# at all on a fresh machine).
find_program(VARNOSK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VARNOSK_WINE)
  find_program(VARNOSK_WINE NAMES wine64 wine)
endif()
find_program(VARNOSK_ENV env)
if(VARNOSK_WINE AND VARNOSK_ENV)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOSK_ENV} LC_ALL=C.UTF-8 ${VARNOSK_WINE})
endif()
