// Stand-ins for the few host services the tool was written against: the
// version query, the system directory and the dynamic loader. One
// implementation file per host, chosen by the build.
#pragma once

#include <cstdint>
#include <string>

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

// Folder of the running executable, without a trailing separator; empty if unknown.
std::string ExecutableDirectory();

// Path separator and the file name of an ASPI layer on this host.
extern const char kPathSeparator;
extern const char* const kAspiLibraryName;
