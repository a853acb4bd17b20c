// Windows: the loader services are kernel32's; only the executable's folder
// and the layer's file name are ours.
#include "platform/windows_services.h"

const char kPathSeparator = '\\';
const char* const kAspiLibraryName = "wnaspi32.dll";

std::string ExecutableDirectory() {
  char path[32768];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated name would point into some other folder: no folder at all is safer.
  if (n == 0 || n >= sizeof path) return {};
  const std::string p(path, n);
  const auto separator = p.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : p.substr(0, separator);
}
