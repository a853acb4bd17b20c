/*
 * Keeps one run's update attempt in the global History and turns it into tab-separated lines that
 * it appends to the history file. NoteAttemptBegun must come first: until it has, RecordStart and
 * RecordAttemptEnd write nothing, and the Started and Recorded flags let each of them write at
 * most once. The Note functions fill the drive fields that the lines read, and a field that was
 * never noted becomes "-". A failed append leaves its reason in History.Problem and a message on
 * stderr.
 */
#include "update/history.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drive/discovery.h"

#ifndef VARNOK_VERSION
#error "VARNOK_VERSION names the tool's version"
#endif

HistoryState History;

namespace {

// Replaces bytes below 0x20 and DEL with '?', so a tab or newline in an answer cannot split a
// field or a line, then trims spaces at both ends. For example, "  AB\t " becomes "AB?", and an
// empty or all-space text becomes "-".
std::string Clean(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "-";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Uses the platform's reentrant UTC conversion: Windows takes its arguments the other way round.
// The 32-byte buffer holds the 20 characters this format yields.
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

void NoteAttemptBegun() { History.AttemptBegun = true; }

void NoteAttemptedDrive(const std::string& position, const std::string& identification,
                        const std::string& revision, const std::string& manager) {
  History.DriveNoted = true;
  History.Position = position;
  History.Identification = identification;
  History.RevisionBefore = revision;
  History.Manager = manager;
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
  // With no drive noted, the first adapter whose manager id is not empty names the layer.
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
  if (!History.AttemptBegun || History.Started) return;
  History.Started = true;
  const bool noted = History.DriveNoted;
  // The revision after is "?" because the flash is about to change, and the status stays "-" until
  // RecordAttemptEnd writes the attempt's own line.
  const std::string line = LineOf(UtcNow(), noted ? History.Position : "-", noted ? History.Identification : "-",
                                  noted ? History.RevisionBefore : "-", "?", "started", "-", VARNOK_VERSION,
                                  ManagerOfRun()) +
                           '\n';
  // Cleared first, so Problem holds only the reason this append failed.
  History.Problem.clear();
  if (!AppendWhole(HistoryPath(), line, History.Problem))
    std::fprintf(stderr, "varnok: the update history was not written (%s)\n", History.Problem.c_str());
}

void RecordAttemptEnd(const std::string& ending, int exitStatus, RevisionAfter revisionAfter) {
  if (!History.AttemptBegun || History.Recorded) return;
  History.Recorded = true;
  // Unknown keeps "?". Before copies RevisionBefore. Reported takes RevisionAfter, but an empty
  // RevisionAfter leaves "?".
  std::string after = "?";
  if (revisionAfter == RevisionAfter::Before) after = History.RevisionBefore;
  if (revisionAfter == RevisionAfter::Reported && !History.RevisionAfter.empty()) after = History.RevisionAfter;
  // With no drive noted, the revision after becomes "-" as well, like the other drive fields.
  const std::string line =
      HistoryLine(UtcNow(), History.DriveNoted ? History.Position : "-", History.DriveNoted ? History.Identification : "-",
                  History.DriveNoted ? History.RevisionBefore : "-", History.DriveNoted ? after : "-", ending,
                  exitStatus, VARNOK_VERSION, ManagerOfRun()) +
      '\n';
  History.Problem.clear();
  if (!AppendWhole(HistoryPath(), line, History.Problem))
    std::fprintf(stderr, "varnok: the update history was not written (%s)\n", History.Problem.c_str());
}
