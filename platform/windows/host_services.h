// On Windows the version and loader services are the system's own:
// GetVersionExA, GetSystemDirectoryA, LoadLibraryA, GetProcAddress and
// FreeLibrary from kernel32. Included through platform/windows_services.h only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static_assert(sizeof(OSVERSIONINFOA) == 148);
