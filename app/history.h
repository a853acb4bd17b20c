// The update history: one line per update attempt, appended to a plain text
// file a person can read:
//   time <TAB> drive position <TAB> identification <TAB> revision before
//   <TAB> revision after <TAB> ending <TAB> exit status
// The file is /var/lib/varnok/history for root, else
// $XDG_STATE_HOME/varnok/history (~/.local/state/varnok/history);
// VARNOK_HISTORY_FILE names another file.
#pragma once

#include <cstdint>
#include <string>

class TfrmMain;
enum class Ending : uint8_t;

struct HistoryState {
  bool DriveNoted = false;
  bool Recorded = false;  // the line of this run is written
  std::string Position;        // "adapter:target"
  std::string Identification;  // vendor and product
  std::string RevisionBefore;
  // Why the last line could not be written (empty when it was).
  std::string Problem;
};

extern HistoryState History;

void ResetHistory();

// The history file's path for this user and environment.
std::string HistoryPath();

// Notes the drive an attempt works on, as the drive list shows it.
void NoteAttemptedDrive(TfrmMain& form);

// Appends the line of the attempt that ends now; nothing when no update
// was started in this run.
void RecordAttempt(Ending ending);

// The line for these fields, without the newline; control characters in a
// drive's answers become '?' so the line stays one line.
std::string HistoryLine(const std::string& time, const std::string& position, const std::string& identification,
                        const std::string& before, const std::string& after, const std::string& ending, int status);

// Appends text with one write(), so lines of writers side by side never
// mix. A writer killed inside its write() may leave part of a line at the
// end; the next append cuts it away first, under an exclusive lock of the
// file. A lock held by someone else for over a second is not waited for:
// the text then starts on a line of its own and nothing is cut.
// False with a reason when the text was not appended.
bool AppendWhole(const std::string& path, const std::string& text, std::string& problem);
