// Every way a run can end: what the person is told, whether the system menu
// comes back, and the exit status a script reads. docs/endings.md lists the same
// table; a test keeps the two alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The caption of the tool's information boxes.
constexpr const char* kBoxCaption = "VuDizud";

enum class Ending : uint8_t {
  // The drive holds the new firmware, or never needed it, or the person
  // stopped before anything was sent.
  Updated,
  AlreadyCurrent,
  Closed,
  SecondCopy,
  // Refusals: nothing was written to the drive's flash.
  NoMatchingDrive,
  DriveRefusedByPage,
  DriveRefusedByLetter,
  DamagedPackage,
  IncompatibleFlash,
  NoProcedure,
  DriveNotReady,
  LowBattery,
  // Failures during the transfer: the flash may be half-written.
  WriteFailed,
  CommitFailed,
  DriveNotBack,
  // Another copy of the tool decided this run: nothing was done.
  AnotherCopyRunning,
  OneCopyCheckFailed,
  // The command line holds an argument the tool does not know; nothing ran.
  UsageError,
  // The drive answers after the commit, but not with the release's revision.
  DriveNotOnRelease,
  // The flash read back before the commit differs from the image, or the
  // drive refused the read: nothing was committed.
  VerifyFailed,
  Exception,
};

struct EndingRow {
  Ending ending;
  int exitStatus;
  const char* name;     // as docs/endings.md names it
  const char* text;     // the box, or nullptr for none
  const char* caption;  // nullptr: a box without caption
  unsigned flags;
  bool informational;       // left out in AutoMode
  bool restoresSystemMenu;  // ends by AbortRun rather than EndRun
};

const EndingRow& EndingOf(Ending ending);
// Every row, in the order of the enum.
const EndingRow* EndingTable(int& count);

// How a stage of the run ended it: the ending, and the text of its box
// where the message carries details (empty: the row's own text).
struct RunEnd {
  Ending ending;
  std::string text;
};
// A stage's result: nullopt while the run goes on.
using StageEnd = std::optional<RunEnd>;

// Appends the attempt's line to the update history with this ending's name
// and status, and the revision after it the ending implies; once per run,
// nothing when no update began.
void RecordAttempt(Ending ending);

// Asks the application to end with this ending's exit status, releases the
// ASPI layer and the sleep inhibitor, and records an update attempt in the
// history. Nothing else is undone: the window stays locked.
void EndRun(Ending ending);
// Puts the system menu back, then EndRun.
void AbortRun(Ending ending);
// The command that takes an RPX-650 in whatever state an update left it:
// the update program beside this one (this program itself where there is
// none), quoted for the host's prompt where needed, with "/au".
std::string UpdateCommand();
// True when that command runs this program (false in the recovery release).
bool UpdateCommandIsThisProgram();
// What a person should do after a run that ended with this status, shown
// under the box's text: nothing for 0 and 2, "nothing was written" for 10
// to 19 (in the recovery release, with the command for a drive in normal
// mode), and for 20 to 29 the command that finishes the update (the flash
// may be half-written).
std::string GuidanceOf(int exitStatus);
// The ending's box (its row's text, or `text` where given) with the
// guidance for its status under it.
void ShowEndingBox(Ending ending, const std::string& text = {});

// The one end of a run: records the attempt in the history, shows the
// ending's box (unless it is informational and AutoMode is set), then
// AbortRun or EndRun as the ending says. `text` replaces the row's text
// where the message carries details.
void FinishRun(Ending ending, const std::string& text = {});
inline void FinishRun(const RunEnd& end) { FinishRun(end.ending, end.text); }

// The box of DriveNotOnRelease: the revision the drive reports (control
// characters as '?'), the mode it is in ("safe mode"; empty for normal) and
// the release's label.
std::string NotOnReleaseText(const std::string& revision, const std::string& mode, const std::string& label);

// The box of VerifyFailed: the first flash address whose byte differs from
// the image, or the start of the read the drive did not answer.
std::string VerifyFailedText(uint32_t address, bool readFailed);
