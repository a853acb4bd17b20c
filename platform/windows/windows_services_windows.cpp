// Windows: the loader services are kernel32's; only the executable's folder
// and the layer's file name are ours.
#include "platform/windows_services.h"

const char kPathSeparator = '\\';
const char* const kAspiLibraryName = "wnaspi32.dll";

const char* const kUpdateProgramName = "varnok.exe";

std::string ExecutablePath() {
  char path[32768];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated name would point into some other folder: no name at all is safer.
  if (n == 0 || n >= sizeof path) return {};
  return std::string(path, n);
}

std::string ExecutableDirectory() {
  const std::string p = ExecutablePath();
  const auto separator = p.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : p.substr(0, separator);
}

std::string ReleaseGuidePath(const std::string& programDirectory) {
  if (programDirectory.empty()) return {};
  const std::string guide = programDirectory + "\\README.txt";
  const DWORD attributes = GetFileAttributesA(guide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? guide : std::string();
}

std::string CommandWord(const std::string& path) {
  // cmd and the shell both take a double-quoted path whole; a path cannot
  // hold a double quote.
  return path.find_first_of(" &()^%!;,=") == std::string::npos ? path : "\"" + path + "\"";
}

std::string LastLoadError() {
  const DWORD code = GetLastError();
  if (code == 0) return {};
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The system's ASPI layer decides who may reach a drive; there is nothing
// of ours to look at.
const char* const kDriveNodeClass = "";
const char* const kDriveNodeFolder = "";

std::vector<std::string> DriveNodesWithoutAccess(const std::string&, const std::string&) { return {}; }
