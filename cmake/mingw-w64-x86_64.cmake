# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
set(VARNOK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The 64-bit Wine loader itself: the wine wrapper prefers a 32-bit loader when one is installed.
set(VARNOK_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
