// Linux stand-ins for the Windows version and loader services: the same names
// and records, backed by the dynamic loader. Included through
// platform/windows_services.h only.
#pragma once

#include <cstdint>

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;  // the caller sets it to sizeof(OSVERSIONINFOA), 148
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

using HMODULE = void*;

// True and the version filled in; false when the size field is wrong.
bool GetVersionExA(OSVERSIONINFOA* info);
// Length of the system directory copied into buffer (without a trailing
// separator), or the size needed when the buffer is too small.
uint32_t GetSystemDirectoryA(char* buffer, uint32_t size);
// A handle to the loaded library, or null when it cannot be loaded.
HMODULE LoadLibraryA(const char* path);
// The address of an export, or null when the library has none of that name.
void* GetProcAddress(HMODULE module, const char* name);
// True when the library was released.
bool FreeLibrary(HMODULE module);
