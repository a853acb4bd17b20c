// Read first by every update source in the window's own build of the core:
// the system header comes once, and its box flag macros go, so the core's
// constants of the same names stay plain names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef MB_OK
#undef MB_ICONSTOP
#undef MB_ICONINFORMATION
