# What both mingw-w64 toolchain files share; they set VARNOK_MINGW_TRIPLE and
# VARNOK_WINE_NAMES first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix compilers use POSIX threads underneath std::thread.
set(CMAKE_C_COMPILER ${VARNOK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNOK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNOK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARNOK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) is linked into every
# program and library, so each runs with nothing beside it but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs the build runs (varnok-pack) and the tests run under Wine here.
find_program(VARNOK_WINE NAMES ${VARNOK_WINE_NAMES} PATHS /usr/lib/wine)
if(VARNOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOK_WINE})
endif()
# Test discovery runs each test program when the tests run, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
