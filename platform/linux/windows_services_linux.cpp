/*
 * Gives Linux the Windows-named host services: a version query that answers as the NT family, a
 * fixed system directory, and a loader built on dlopen, dlsym and dlclose. It also finds the
 * executable through /proc/self/exe, locates the installed release guide, quotes paths for the
 * shell, and lists the CD/DVD sg nodes this user may not open.
 */
#include "platform/windows_services.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>

const char kPathSeparator = '/';
const char* const kAspiLibraryName = "wnaspi32.so";

bool GetVersionExA(OSVERSIONINFOA* info) {
  // Only a structure whose size field matches is filled in.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
  // Linux takes the rule of the NT family: the layer is looked up beside the tool.
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return true;
}

uint32_t GetSystemDirectoryA(char* buffer, uint32_t size) {
  static const char kDir[] = "/usr/lib";
  const uint32_t length = sizeof kDir - 1;
  // A buffer that is too small gets the size needed with the terminator, 9 here. Otherwise the 8
  // characters are copied with their terminator, and 8 is returned.
  if (buffer == nullptr || size < length + 1) return length + 1;
  std::memcpy(buffer, kDir, length + 1);
  return length;
}

HMODULE LoadLibraryA(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  // RTLD_NOW resolves every symbol at load, so a library missing one fails here rather than at a
  // later call. RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

std::string LastLoadError() {
  // dlerror clears its message once read, so only the first call after a failure sees it.
  const char* error = dlerror();
  return error ? error : "";
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

bool FreeLibrary(HMODULE module) { return module != nullptr && dlclose(module) == 0; }

const char* const kUpdateProgramName = "varnok";

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so its returned length builds the string.
  return std::string(path, static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  const std::string p = ExecutablePath();
  const auto slash = p.rfind('/');
  // A program at "/varnok", or a path with no slash, gives an empty folder.
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string ReleaseGuidePath(const std::string& programDirectory) {
  // The package puts the program in <prefix>/lib/varnok.
  const std::string tail = "/lib/varnok";
  // The size check refuses "/lib/varnok" itself. "/usr/lib/varnok" gives
  // "/usr/share/doc/varnok/README.release", which is returned only if it is a regular file.
  if (programDirectory.size() <= tail.size() ||
      programDirectory.compare(programDirectory.size() - tail.size(), tail.size(), tail) != 0)
    return {};
  const std::string guide =
      programDirectory.substr(0, programDirectory.size() - tail.size()) + "/share/doc/varnok/README.release";
  struct stat status{};
  return stat(guide.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? guide : std::string();
}

std::string CommandWord(const std::string& path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-,:@%", c) != nullptr;
  });
  // Everything else goes inside single quotes, with each ' written as '\''. So "it's" becomes
  // 'it'\''s', and an empty path becomes ''.
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const char* const kDriveNodeClass = "/sys/class/scsi_generic";
const char* const kDriveNodeFolder = "/dev";

std::vector<std::string> DriveNodesWithoutAccess(const std::string& deviceClass, const std::string& deviceFolder) {
  std::vector<std::string> refused;
  DIR* folder = opendir(deviceClass.c_str());
  if (folder == nullptr) return refused;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // Skips ".", ".." and hidden entries. An entry whose type file is missing or unreadable is
    // also passed over.
    if (name.empty() || name[0] == '.') continue;
    std::ifstream typeFile(deviceClass + "/" + name + "/device/type");
    int type = -1;
    if (!(typeFile >> type) || type != 5) continue;  // 5: CD/DVD
    const std::string node = deviceFolder + "/" + name;
    // The kernel's own check for this user (groups and ACLs included); a
    // node that is not there is no drive this user was kept from.
    if (faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
      refused.push_back(node);
  }
  closedir(folder);
  // Sorted so the list is the same whatever order readdir gave.
  std::sort(refused.begin(), refused.end());
  return refused;
}
