#include "update/history.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "update/endings.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

#ifndef VARNOK_VERSION
#error "VARNOK_VERSION names the tool's version"
#endif

HistoryState History;

namespace {

std::string Clean(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "-";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Creates the folders of `path` that are missing.
void MakeParents(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), mode);
}

}  // namespace

void ResetHistory() { History = HistoryState{}; }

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

void NoteAttemptedDrive() {
  const uint8_t drive = DriveAccess.CurrentDrive;
  History.DriveNoted = true;
  History.Position = DriveAddress(drive);
  History.Identification = Evaluation.Drives[drive].Identification;
  History.RevisionBefore = Evaluation.Drives[drive].Revision;
  History.Manager = ManagerIdOf(DriveAccess.DriveTable[drive]);
}

void NoteRevisionAfter(const std::string& revision) { History.RevisionAfter = revision; }

namespace {

std::string LineOf(const std::string& time, const std::string& position, const std::string& identification,
                   const std::string& before, const std::string& after, const std::string& ending,
                   const std::string& status, const std::string& version, const std::string& manager) {
  return Clean(time) + '\t' + Clean(position) + '\t' + Clean(identification) + '\t' + Clean(before) + '\t' +
         Clean(after) + '\t' + Clean(ending) + '\t' + Clean(status) + '\t' + Clean(version) + '\t' + Clean(manager);
}

// The layer that answered this run: the drive's adapter's, else the first
// adapter that named itself (an attempt that found no drive).
std::string ManagerOfRun() {
  if (History.DriveNoted) return History.Manager;
  for (const std::string& name : DriveAccess.ManagerIds)
    if (!name.empty()) return name;
  return "-";
}

}  // namespace

std::string HistoryLine(const std::string& time, const std::string& position, const std::string& identification,
                        const std::string& before, const std::string& after, const std::string& ending, int status,
                        const std::string& version, const std::string& manager) {
  return LineOf(time, position, identification, before, after, ending, std::to_string(status), version, manager);
}

namespace {

// How a history line starts: "2026-12-13T12:30:00Z<TAB>" ('9' a digit).
constexpr char kLineStart[] = "9999-99-99T99:99:99Z\t";
constexpr size_t kLongestLine = 4096;

// True when `tail`, text after the last newline, is what a writer killed
// inside its write() leaves: the start of a history line.
bool LooksTorn(const char* tail, size_t length) {
  if (length == 0 || length > kLongestLine) return false;
  for (size_t i = 0; i < length && i + 1 < sizeof kLineStart; ++i) {
    const char want = kLineStart[i];
    if (want == '9' ? (tail[i] < '0' || tail[i] > '9') : tail[i] != want) return false;
  }
  return true;
}

// Cuts a torn history line away: a writer killed inside its write() can leave
// part of a line, since the kernel stops a write to a file between pages.
// Anything else after the last newline is not this program's to cut.
bool CutTornTail(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  const off_t start = info.st_size > static_cast<off_t>(kLongestLine + 1) ? info.st_size - kLongestLine - 1 : 0;
  std::string block(static_cast<size_t>(info.st_size - start), '\0');
  const ssize_t got = pread(fd, block.data(), block.size(), start);
  if (got != static_cast<ssize_t>(block.size())) {
    if (got >= 0) errno = EIO;
    return false;
  }
  const size_t newline = block.rfind('\n');
  if (newline == std::string::npos && start > 0) return true;  // a last line longer than any history line
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  if (!LooksTorn(block.data() + from, block.size() - from)) return true;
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

void RecordStart() {
  if (UpdateSequence.Starts == 0 || History.Started) return;
  History.Started = true;
  const bool noted = History.DriveNoted;
  const std::string line = LineOf(UtcNow(), noted ? History.Position : "-", noted ? History.Identification : "-",
                                  noted ? History.RevisionBefore : "-", "?", "started", "-", VARNOK_VERSION,
                                  ManagerOfRun()) +
                           '\n';
  History.Problem.clear();
  if (!AppendWhole(HistoryPath(), line, History.Problem))
    std::fprintf(stderr, "varnok: the update history was not written (%s)\n", History.Problem.c_str());
}

void RecordAttempt(Ending ending) {
  if (UpdateSequence.Starts == 0 || History.Recorded) return;
  History.Recorded = true;
  const EndingRow& row = EndingOf(ending);
  std::string after = "?";  // the flash may be half-written: the drive was not read again
  if (row.exitStatus >= 10 && row.exitStatus < 20) after = History.RevisionBefore;  // nothing written
  if (ending == Ending::AlreadyCurrent) after = History.RevisionBefore;
  // The drive's own answer after the commit; none where it did not give one.
  if ((ending == Ending::Updated || ending == Ending::DriveNotOnRelease) && !History.RevisionAfter.empty())
    after = History.RevisionAfter;
  const std::string line =
      HistoryLine(UtcNow(), History.DriveNoted ? History.Position : "-", History.DriveNoted ? History.Identification : "-",
                  History.DriveNoted ? History.RevisionBefore : "-", History.DriveNoted ? after : "-", row.name,
                  row.exitStatus, VARNOK_VERSION, ManagerOfRun()) +
      '\n';
  History.Problem.clear();
  if (!AppendWhole(HistoryPath(), line, History.Problem))
    std::fprintf(stderr, "varnok: the update history was not written (%s)\n", History.Problem.c_str());
}
