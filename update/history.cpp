#include "update/history.h"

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
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}


}  // namespace

void ResetHistory() { History = HistoryState{}; }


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
