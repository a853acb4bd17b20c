#include "app/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/Main.h"
#include "app/endings.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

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
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/varnok/history";
}

void NoteAttemptedDrive(TfrmMain&) {
  const uint8_t drive = DriveAccess.CurrentDrive;
  History.DriveNoted = true;
  History.Position = DriveAddress(drive);
  History.Identification = Evaluation.Drives[drive].Identification;
  History.RevisionBefore = Evaluation.Drives[drive].Revision;
}

std::string HistoryLine(const std::string& time, const std::string& position, const std::string& identification,
                        const std::string& before, const std::string& after, const std::string& ending, int status) {
  return Clean(time) + '\t' + Clean(position) + '\t' + Clean(identification) + '\t' + Clean(before) + '\t' +
         Clean(after) + '\t' + Clean(ending) + '\t' + std::to_string(status);
}

namespace {

// Cuts a torn last line away: a writer killed inside its write() can leave
// part of a line, since the kernel stops a write to a file between pages.
bool CutTornTail(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  off_t end = info.st_size;
  char block[4096];
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t got = pread(fd, block, static_cast<size_t>(end - start), start);
    if (got != end - start) {
      if (got >= 0) errno = EIO;
      return false;
    }
    for (ssize_t i = got; i > 0; --i)
      if (block[i - 1] == '\n') return start + i == info.st_size || ftruncate(fd, start + i) == 0;
    end = start;
  }
  return info.st_size == 0 || ftruncate(fd, 0) == 0;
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
  MakeParents(path, 0755);
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  // Without the lock nothing is cut, since another writer may be appending
  // at this moment; the line still goes in whole, on a line of its own.
  std::string out = text;
  if (TakeTurn(fd)) {
    if (!CutTornTail(fd)) {
      problem = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
  } else if (EndsInsideALine(fd)) {
    out.insert(out.begin(), '\n');
  }
  const ssize_t written = write(fd, out.data(), out.size());
  const int error = errno;
  close(fd);
  if (written == static_cast<ssize_t>(out.size())) return true;
  problem = path + ": " + (written < 0 ? std::strerror(error) : "short write");
  return false;
}

void RecordAttempt(Ending ending) {
  if (UpdateSequence.Starts == 0 || History.Recorded) return;
  History.Recorded = true;
  const EndingRow& row = EndingOf(ending);
  std::string after = "?";  // the flash may be half-written: the drive was not read again
  if (row.exitStatus >= 10 && row.exitStatus < 20) after = History.RevisionBefore;  // nothing written
  if (ending == Ending::AlreadyCurrent) after = History.RevisionBefore;
  if (ending == Ending::Updated && History.DriveNoted) after = Evaluation.Drives[DriveAccess.CurrentDrive].Revision;
  const std::string line =
      HistoryLine(UtcNow(), History.DriveNoted ? History.Position : "-", History.DriveNoted ? History.Identification : "-",
                  History.DriveNoted ? History.RevisionBefore : "-", History.DriveNoted ? after : "-", row.name,
                  row.exitStatus) + '\n';
  History.Problem.clear();
  if (!AppendWhole(HistoryPath(), line, History.Problem))
    std::fprintf(stderr, "varnok: the update history was not written (%s)\n", History.Problem.c_str());
}
