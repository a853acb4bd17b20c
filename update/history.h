// The update history: one line per update attempt, appended to a plain text
// file a person can read:
//   time <TAB> drive position <TAB> identification <TAB> revision before
//   <TAB> revision after <TAB> ending <TAB> exit status <TAB> tool version
//   <TAB> the layer's manager name
// The last two came later: a reader takes lines without them as well.
// The file is /var/lib/varnok/history for root, else
// $XDG_STATE_HOME/varnok/history (~/.local/state/varnok/history, the home
// folder taken from the account when HOME is unset); VARNOK_HISTORY_FILE
// names another file. An attempt that reaches the flash writes a "started"
// line first, so a run killed halfway still leaves its trace.
#pragma once

#include <cstdint>
#include <string>

#include "platform/history_file.h"  // HistoryPath, AppendWhole

struct HistoryState {
  bool AttemptBegun = false;  // an update began in this run
  bool DriveNoted = false;
  bool Started = false;   // the "started" line of this run is written
  bool Recorded = false;  // the ending's line of this run is written
  std::string Position;        // "adapter:target"
  std::string Identification;  // vendor and product
  std::string RevisionBefore;
  std::string RevisionAfter;  // as the drive reported it after the commit
  std::string Manager;        // the layer's name for the drive's adapter
  // Why the last line could not be written (empty when it was).
  std::string Problem;
};

extern HistoryState History;

void ResetHistory();

// Notes that an update began in this run: from now on its ending gets a line.
void NoteAttemptBegun();

// Notes the drive an attempt works on: its address as the drive list shows
// it ("adapter:target"), its identification and revision as it reported
// them, and the layer's name for its adapter.
void NoteAttemptedDrive(const std::string& position, const std::string& identification,
                        const std::string& revision, const std::string& manager);

// Notes the revision the drive reports after the commit.
void NoteRevisionAfter(const std::string& revision);

// Appends the "started" line of an attempt that is about to write the
// drive's flash; once per run.
void RecordStart();

// What an attempt's line gives as the revision after it.
enum class RevisionAfter : uint8_t {
  Unknown,   // "?": the flash may be half-written, and the drive was not read again
  Before,    // nothing was written: the revision the drive had
  Reported,  // the drive's own answer after the commit ("?" where it gave none)
};

// Appends the line of the attempt that ends now, with the ending's name and
// exit status, once per run; nothing when no update began in this run.
void RecordAttemptEnd(const std::string& ending, int exitStatus, RevisionAfter after);

// The line for these fields, without the newline; control characters in a
// drive's or a layer's answers become '?' so the line stays one line.
std::string HistoryLine(const std::string& time, const std::string& position, const std::string& identification,
                        const std::string& before, const std::string& after, const std::string& ending, int status,
                        const std::string& version, const std::string& manager);
