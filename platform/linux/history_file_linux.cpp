// The history file on Linux: where it lives for root and for a user, and
// appending to it whole under a lock of the file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/history_file.h"

namespace {

// Creates the folders of `path` that are missing.
void MakeParents(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), mode);
}

}  // namespace

std::string HistoryPath() {
  if (const char* named = std::getenv("VARNOK_HISTORY_FILE"); named && *named) return named;
  if (geteuid() == 0) return "/var/lib/varnok/history";
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return std::string(state) + "/varnok/history";
  std::string home;
  if (const char* set = std::getenv("HOME"); set && *set == '/') {
    home = set;
  } else if (const passwd* account = getpwuid(geteuid()); account && account->pw_dir && *account->pw_dir == '/') {
    home = account->pw_dir;
  } else {
    return {};  // no home of this user's: no place that is surely the user's own
  }
  return home + "/.local/state/varnok/history";
}

namespace {

// Cuts a torn history line away: a writer killed inside its write() can leave
// part of a line, since the kernel stops a write to a file between pages.
// Anything else after the last newline is not this program's to cut.
bool CutTornTail(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  const off_t start = info.st_size > static_cast<off_t>(kLongestHistoryLine + 1) ? info.st_size - kLongestHistoryLine - 1 : 0;
  std::string block(static_cast<size_t>(info.st_size - start), '\0');
  const ssize_t got = pread(fd, block.data(), block.size(), start);
  if (got != static_cast<ssize_t>(block.size())) {
    if (got >= 0) errno = EIO;
    return false;
  }
  const size_t newline = block.rfind('\n');
  if (newline == std::string::npos && start > 0) return true;  // a last line longer than any history line
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  if (!LooksLikeTornHistoryLine(block.data() + from, block.size() - from)) return true;
  return ftruncate(fd, start + static_cast<off_t>(from)) == 0;
}

bool EndsInsideALine(int fd) {
  struct stat info {};
  char last = '\n';
  return fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

// Writers take turns; the lock of a killed writer goes with it. Anyone who
// can read the file can also hold its lock, so a lock not had within about
// a second is not waited for.
bool TakeTurn(int fd) {
  for (int tries = 0; tries < 100; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    usleep(10000);
  }
  return false;
}

}  // namespace

bool AppendWhole(const std::string& path, const std::string& text, std::string& problem) {
  auto fail = [&](const std::string& why, int fd) {
    problem = path.empty() ? why : path + ": " + why;
    if (fd >= 0) close(fd);
    return false;
  };
  if (path.empty()) return fail("no home folder for this user", -1);
  MakeParents(path, 0755);
  // No link is followed, and a device or pipe is not waited on.
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return fail(errno == ELOOP ? "a link, not a file" : std::strerror(errno), -1);
  struct stat info {};
  if (fstat(fd, &info) != 0) return fail(std::strerror(errno), fd);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file", fd);
  if (info.st_uid != geteuid()) return fail("owned by another user", fd);
  if (geteuid() == 0 && (info.st_mode & S_IWOTH)) return fail("writable by others", fd);
  // Without the lock nothing is cut, since another writer may be appending
  // at this moment; the line still goes in whole, on a line of its own.
  std::string out = text;
  if (TakeTurn(fd)) {
    if (!CutTornTail(fd)) return fail(std::strerror(errno), fd);
  }
  if (EndsInsideALine(fd)) out.insert(out.begin(), '\n');
  const ssize_t written = write(fd, out.data(), out.size());
  const int error = errno;
  if (written == static_cast<ssize_t>(out.size())) {
    close(fd);
    return true;
  }
  if (written > 0) {
    // Part of the line went in: take it out again, unless someone appended
    // behind it meanwhile (only without the lock).
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= written && fstat(fd, &info) == 0 && info.st_size == end) ftruncate(fd, end - written);
    return fail("no room for the whole line", fd);
  }
  return fail(std::strerror(error), fd);
}

