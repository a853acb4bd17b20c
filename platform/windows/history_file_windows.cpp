// The history file on Windows: one file for the machine under ProgramData,
// appended whole under a lock of the file.
#include <cstdlib>

#include "platform/history_file.h"
#include "platform/windows_services.h"

namespace {

// Where writers take turns: one byte far past any history's end. Windows'
// locks keep others from reading or writing the bytes they cover, so the
// file's own bytes stay free for readers and for a writer that did not get
// its turn.
constexpr DWORD kTurnOffsetHigh = 0x40000000;

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// Creates the folders of `path` that are missing.
void MakeParents(const std::string& path) {
  for (size_t separator = path.find_first_of("\\/", 1); separator != std::string::npos;
       separator = path.find_first_of("\\/", separator + 1)) {
    const std::string folder = path.substr(0, separator);
    if (folder.empty() || folder.back() == ':') continue;  // "C:" is no folder to make
    CreateDirectoryA(folder.c_str(), nullptr);
  }
}

bool SizeOf(HANDLE file, LONGLONG& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file, &value)) return false;
  size = value.QuadPart;
  return true;
}

bool ReadAt(HANDLE file, LONGLONG at, char* data, DWORD length) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  return ReadFile(file, data, length, &got, &where) && got == length;
}

bool CutTo(HANDLE file, LONGLONG size) {
  LARGE_INTEGER to{};
  to.QuadPart = size;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Cuts a torn history line away: what a writer killed inside its write may
// leave. Anything else after the last newline is not this program's to cut.
bool CutTornTail(HANDLE file) {
  LONGLONG size = 0;
  if (!SizeOf(file, size)) return false;
  const LONGLONG start = size > static_cast<LONGLONG>(kLongestHistoryLine + 1) ? size - kLongestHistoryLine - 1 : 0;
  std::string block(static_cast<size_t>(size - start), '\0');
  if (!block.empty() && !ReadAt(file, start, block.data(), static_cast<DWORD>(block.size()))) return false;
  const size_t newline = block.rfind('\n');
  if (newline == std::string::npos && start > 0) return true;  // a last line longer than any history line
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  if (!LooksLikeTornHistoryLine(block.data() + from, block.size() - from)) return true;
  return CutTo(file, start + static_cast<LONGLONG>(from));
}

bool EndsInsideALine(HANDLE file) {
  LONGLONG size = 0;
  char last = '\n';
  return SizeOf(file, size) && size > 0 && ReadAt(file, size - 1, &last, 1) && last != '\n';
}

// Writers take turns; the lock of a killed writer goes with its process.
// Anyone who can read the file can also hold its lock, so a lock not had
// within about a second is not waited for.
bool TakeTurn(HANDLE file) {
  for (int tries = 0; tries < 100; ++tries) {
    OVERLAPPED where{};
    where.OffsetHigh = kTurnOffsetHigh;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return false;
    Sleep(10);
  }
  return false;
}

}  // namespace

std::string HistoryPath() {
  if (const char* named = std::getenv("VARNOK_HISTORY_FILE"); named && *named) return named;
  // The machine's own data folder: updating a drive needs an administrator,
  // and every administrator reads the same history.
  char folder[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("ProgramData", folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) return {};
  return std::string(folder, n) + "\\varnok\\history";
}

bool AppendWhole(const std::string& path, const std::string& text, std::string& problem) {
  HANDLE file = INVALID_HANDLE_VALUE;
  auto fail = [&](const std::string& why) {
    problem = path.empty() ? why : path + ": " + why;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  };
  if (path.empty()) return fail("no ProgramData folder on this system");
  MakeParents(path);
  // A link (symbolic link or junction) in the file's place is opened as
  // itself, not followed, and then refused.
  file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(SystemMessage(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail(SystemMessage(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("a link, not a file");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file) != FILE_TYPE_DISK)
    return fail("not a regular file");
  // Without the turn nothing is cut, since another writer may be appending
  // at this moment; the line still goes in whole, on a line of its own.
  std::string out = text;
  if (TakeTurn(file) && !CutTornTail(file)) return fail(SystemMessage(GetLastError()));
  if (EndsInsideALine(file)) out.insert(out.begin(), '\n');
  LONGLONG before = 0;
  SizeOf(file, before);
  // One write at the file's end, wherever another writer has put it by now.
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFF;
  atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  const bool wrote = WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, &atEnd);
  const DWORD error = GetLastError();
  if (wrote && written == out.size()) {
    CloseHandle(file);
    return true;
  }
  if (written > 0) {
    // Part of the line went in: take it out again, unless someone appended
    // meanwhile (only without the turn).
    LONGLONG after = 0;
    if (SizeOf(file, after) && after == before + static_cast<LONGLONG>(written)) CutTo(file, before);
    return fail("no room for the whole line");
  }
  return fail(SystemMessage(error));
}
