#include "update/endings.h"

#include <cstdio>
#include <filesystem>

#include "drive/discovery.h"
#include "platform/windows_services.h"
#include "update/history.h"
#include "update/progress.h"
#include "update/run.h"
#include "update/view.h"

namespace {

// Exit statuses: 0 where the drive is as the person wanted it; 2 for a
// command line the tool does not understand (nothing ran); 10-19 for a
// refusal that wrote nothing to the flash; 20-29 where the flash may be
// half-written and the drive needs attention.
constexpr EndingRow kEndings[] = {
    {Ending::Updated, 0, "updated",
     "The device update has completed successfully.\nPlease re-boot your computer.", kBoxCaption,
     MB_ICONINFORMATION, true, false},
    {Ending::AlreadyCurrent, 0, "already current",
     "You can't do updating because current F/W is already latest version.", kBoxCaption, MB_ICONINFORMATION,
     true, false},
    {Ending::Closed, 0, "closed before any update", nullptr, nullptr, MB_OK, false, false},
    {Ending::SecondCopy, 0, "second copy", nullptr, nullptr, MB_OK, false, false},
    {Ending::NoMatchingDrive, 10, "no matching drive", "The device does not match with the FW!", nullptr, MB_OK,
     false, false},
    {Ending::DriveRefusedByPage, 11, "drive refused by its parameter page", "FW does not match with device !!",
     kBoxCaption, MB_ICONINFORMATION, false, true},
    {Ending::DriveRefusedByLetter, 12, "drive refused by its revision letter", nullptr, nullptr, MB_OK, false,
     false},
    {Ending::DamagedPackage, 13, "damaged firmware package",
     "The firmware package of this program is damaged.\nPlease contact your vendor!", nullptr, MB_OK, false,
     false},
    {Ending::IncompatibleFlash, 14, "incompatible flash size",
     "The FW is incompatible, please contact your vendor!", nullptr, MB_OK, false, false},
    {Ending::NoProcedure, 15, "no transfer procedure for the drive model",
     "This program has no way to update its drive model.\nNothing was written. Please contact your vendor!",
     nullptr, MB_OK, false, true},
    {Ending::DriveNotReady, 16, "drive did not get ready",
     "The drive did not get ready for the update.\nNothing was written. Please contact your vendor!", nullptr,
     MB_OK, false, true},
    {Ending::LowBattery, 17, "battery too low",
     "The computer runs on battery with less than 25 % charge.\nConnect the power supply and start the update "
     "again.\nNothing was written.",
     nullptr, MB_OK, false, true},
    {Ending::WriteFailed, 20, "flash write failed", "Error 911!\nPlease contact your vendor!", nullptr, MB_OK,
     false, true},
    {Ending::CommitFailed, 21, "commit failed", "Error 972!!!\nPlease contact your vendor immediately!", nullptr,
     MB_OK, false, true},
    {Ending::DriveNotBack, 22, "drive did not come back",
     "Flash may error, please close this window and restart your system!", nullptr, MB_OK, false, true},
    {Ending::AnotherCopyRunning, 18, "another copy is running",
     "Another copy of VEM Varnok is running; this run changed nothing.", nullptr, MB_ICONSTOP, false, false},
    // The text names what failed: the private folder, or the first copy.
    {Ending::OneCopyCheckFailed, 19, "no private folder, or the first copy does not answer", nullptr, nullptr,
     MB_ICONSTOP, false, false},
    {Ending::UsageError, 2, "unknown command-line argument", nullptr, nullptr, MB_OK, false, false},
    {Ending::DriveNotOnRelease, 24, "drive does not run the release",
     "The drive does not report the new firmware.\nThe new firmware may not be in place. Run the update again, or "
     "contact your vendor!",
     nullptr, MB_OK, false, true},
    // The text names the flash address (VerifyFailedText).
    {Ending::VerifyFailed, 25, "verify failed", nullptr, nullptr, MB_OK, false, true},
    {Ending::Exception, 23, "unexpected error", nullptr, nullptr, MB_OK, false, false},
};

static_assert(sizeof kEndings / sizeof kEndings[0] == static_cast<size_t>(Ending::Exception) + 1);

// Refusals: nothing was written to the drive's flash.
bool WroteNothing(int exitStatus) { return exitStatus >= 10 && exitStatus <= 19; }

}  // namespace

const EndingRow& EndingOf(Ending ending) { return kEndings[static_cast<size_t>(ending)]; }

const EndingRow* EndingTable(int& count) {
  count = static_cast<int>(sizeof kEndings / sizeof kEndings[0]);
  return kEndings;
}

std::string UpdateCommand() {
  const std::string own = ExecutablePath();
  std::string program = own.empty() ? std::string(kUpdateProgramName) : own;
  const std::string folder = ExecutableDirectory();
  if (!folder.empty()) {
    const std::string beside = folder + kPathSeparator + kUpdateProgramName;
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) program = beside;
  }
  return CommandWord(program) + " /au";
}

bool UpdateCommandIsThisProgram() {
  const std::string own = ExecutablePath();
  return !own.empty() && UpdateCommand() == CommandWord(own) + " /au";
}

std::string GuidanceOf(int exitStatus) {
  if (WroteNothing(exitStatus)) {
    std::string text = "Nothing was written to the drive: its firmware is as it was.";
    // The recovery release takes drives in boot or safe mode only.
    if (!UpdateCommandIsThisProgram()) text += " A drive in normal mode is updated by " + UpdateCommand() + ".";
    return text;
  }
  // Whatever an update cut off left (the old firmware, boot or safe mode,
  // the new firmware), the update program takes the drive from there.
  if (exitStatus >= 20 && exitStatus <= 29)
    return "The drive's flash may be half-written. Do not switch off or restart the computer yet: first run " +
           UpdateCommand() +
           " with the same rights as this program; it takes the drive in whatever state this run left it. If it "
           "does not bring the drive back, contact your vendor.";
  return {};
}

void ShowEndingBox(Ending ending, const std::string& text) {
  const EndingRow& row = EndingOf(ending);
  ShowMessageBox(text.empty() ? row.text : text.c_str(), row.caption, row.flags, GuidanceOf(row.exitStatus));
}

std::string NotOnReleaseText(const std::string& revision, const std::string& mode, const std::string& label) {
  std::string shown;
  for (char c : revision) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  const std::string in = mode.empty() ? std::string() : " in " + mode;
  return "The drive reports firmware " + shown + in + ", not " + label +
         ".\nThe new firmware may not be in place. Run the update again, or contact your vendor!";
}

std::string VerifyFailedText(uint32_t address, bool readFailed) {
  char at[16];
  std::snprintf(at, sizeof at, "0x%06X", static_cast<unsigned>(address));
  return std::string("Verification failed at flash address ") + at +
         (readFailed ? ": the drive did not return its flash." : ": the drive's flash differs from the image.") +
         "\nThe new firmware was not committed. Please contact your vendor!";
}

void RecordAttempt(Ending ending) {
  const EndingRow& row = EndingOf(ending);
  RevisionAfter after = RevisionAfter::Unknown;
  if (ending == Ending::AlreadyCurrent || WroteNothing(row.exitStatus)) after = RevisionAfter::Before;
  if (ending == Ending::Updated || ending == Ending::DriveNotOnRelease) after = RevisionAfter::Reported;
  RecordAttemptEnd(row.name, row.exitStatus, after);
}

void EndRun(Ending ending) {
  // A request from outside ended the run before any update: whatever was
  // under way when it came (a start-up box) ends with it.
  if (EndRequests.EndedRun) return;
  App.ExitStatus = EndingOf(ending).exitStatus;
  View().EndProgram();
  ReleaseAspi();
  View().EndFlashWrite();
  RecordAttempt(ending);
}

void AbortRun(Ending ending) {
  View().SetSystemMenu(true);
  EndRun(ending);
}

void FinishRun(Ending ending, const std::string& text) {
  View().TakeEndRequests();
  if (EndRequests.EndedRun) return;
  // A request from now on confirms the box, and the ending goes on with
  // its own status.
  EndRequests.EndingReached = true;
  const EndingRow& row = EndingOf(ending);
  const char* shown = text.empty() ? row.text : text.c_str();
  ReportEnd(row.exitStatus, row.name, shown ? shown : "");
  // In the history before the box waits for OK: a run killed meanwhile, or
  // a power cut, still leaves how it ended.
  RecordAttempt(ending);
  if (shown != nullptr && !(row.informational && App.AutoMode)) ShowEndingBox(ending, text);
  if (row.restoresSystemMenu)
    AbortRun(ending);
  else
    EndRun(ending);
}
