// The gates before the transfer: the window is locked, the drive taken from
// the queue, its parameter page checked and patched, its revision compared
// with the package's, and the tray ejected.
#include "update/update_sequence.h"

#include <exception>
#include <string>

#include "update/endings.h"
#include "update/history.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/gates.h"
#include "update/progress.h"
#include "update/run.h"
#include "update/run_clock.h"
#include "update/view.h"

UpdateSequenceState UpdateSequence;

namespace {


void LockWindow() {
  StopCountdown();
  // The list shows which drive is written; a pick would redirect the requests.
  View().Lock();
  View().SetSystemMenu(false);
  App.BusyFlag = true;
}

StageEnd CheckParameterPage() {
  if (PageRefusesDrive()) return RunEnd{Ending::DriveRefusedByPage, {}};
  // Only a page that was read is written back: after a failed read the
  // buffer holds whatever an earlier request left there.
  if (!ReadParameterPage(kParameterPageLength, kParameterPageNumber)) return std::nullopt;
  if (PatchByte6() != 0) Channel.DataBuffer[6] = PatchByte6();
  if (PatchByte5() != 0) Channel.DataBuffer[5] = PatchByte5();
  WriteParameterPage(kParameterPageLength, kParameterPageNumber);
  return std::nullopt;
}

// A failed read keeps the values stored before. True when the drive's
// answer (or, without one, its answer at start) shows boot or safe mode.
bool ReadDriveRevision() {
  const uint8_t drive = DriveAccess.CurrentDrive;
  if (!Inquiry(kInquiryLength)) return Evaluation.Drives[drive].InBootMode;
  Evaluation.DriveC1 = Channel.DataBuffer[32];
  Evaluation.DriveC2 = Channel.DataBuffer[33];
  UpdateSequence.DriveVersionNumber = VersionNumberOf(Channel.DataBuffer[34], Channel.DataBuffer[35]);
  return DriveModeOf(Channel.DataBuffer) != DriveMode::Normal;
}

void RefusePick(uint8_t drive, const std::string& reason) {
  StopCountdown();
  const std::string name = Evaluation.Drives[drive].Answered ? DriveName(drive) : "drive";
  // Refused boxes of the window are modal; the button is kept from a
  // second click all the same.
  View().EnableUpdate(false);
  const std::string text = "The drive you picked (" + name + " at " + DriveAddress(drive) + ") cannot take " + VersionLabelText() +
                           ": " + reason + ".\nNothing was written. Pick another drive, or click CANCEL.";
  ShowMessageBox(text.c_str(), kBoxCaption, MB_ICONINFORMATION);
  View().EnableUpdate(true);
  // The next key goes to the list, where the next pick is made: UPDATE had
  // it before the box, and handed it on to CANCEL while disabled.
  View().FocusDriveList();
}

void EjectTray() {
  ReportStage(Stage::Ejecting);
  StartStopUnit(0x00, 0);
  StartStopUnit(0x02, 0);
  WaitTicks(3);
}

// The gates, then the transfer and the completion: the ending the run
// reached.
RunEnd UpdateStages() {
  const int entry = TakeDriveToUpdate();
  if (entry < 0) return {Ending::NoMatchingDrive, {}};
  SelectListed(entry);
  const int position = Evaluation.Selected;
  // The list holds one entry per drive; anything else designates no drive.
  if (position < 0 || position >= DriveAccess.DriveCount) return {Ending::NoMatchingDrive, {}};
  const auto drive = static_cast<uint8_t>(position);
  DriveAccess.CurrentDrive = drive;
  NoteAttemptedDrive(DriveAddress(drive), Evaluation.Drives[drive].Identification, Evaluation.Drives[drive].Revision,
                     ManagerIdOf(DriveAccess.DriveTable[drive]));

  // A package no procedure covers would write nothing and report success.
  const TransferPlan plan = PlanTransfer(Evaluation.BootModeDrive);
  if (plan.procedure == Procedure::None) return {Ending::NoProcedure, {}};

  if (!Evaluation.BootModeDrive)
    if (StageEnd end = CheckParameterPage()) return *end;

  // A drive in boot or safe mode does not run the firmware its revision
  // names ("BOOT", or the release's own label over code that does not
  // start): the revision gates would refuse it, or call it current, and
  // leave it as it is. A boot-mode run takes it whatever it reports.
  const bool inBootMode = ReadDriveRevision();
  if (!(Evaluation.BootModeDrive && inBootMode)) {
    switch (JudgeRevision(Evaluation.PackageRevision, Evaluation.DriveC2, UpdateSequence.DriveVersionNumber)) {
      case RevisionGate::WrongLetter: return {Ending::DriveRefusedByLetter, {}};
      case RevisionGate::NotNewer: return {Ending::AlreadyCurrent, {}};
      case RevisionGate::Passes: break;
    }
  }

  EjectTray();
  if (StageEnd end = TransferImage(plan)) return *end;
  return CompleteUpdate();
}

void RunGuarded() {
  if (UpdateSequence.Starts > 0) return;
  // A picked drive the release cannot go to is refused before anything is
  // locked or sent: the person may pick another one, or CANCEL.
  if (Evaluation.Picked >= 0) {
    const std::string reason = RefusalReason(static_cast<uint8_t>(Evaluation.Picked));
    if (!reason.empty()) return RefusePick(static_cast<uint8_t>(Evaluation.Picked), reason);
  }
  ++UpdateSequence.Starts;
  NoteAttemptBegun();
  LockWindow();
  ReportStage(Stage::CheckingDrive);
  const RunEnd end = UpdateStages();
  FinishRun(end);
  // Updated: the drive is free again. Any other ending leaves the run busy
  // until the program ends.
  if (end.ending == Ending::Updated) App.BusyFlag = false;
}

}  // namespace

void ResetUpdateSequence() { UpdateSequence = UpdateSequenceState{}; }

void RunUpdate() {
  try {
    RunGuarded();
  } catch (const std::exception& error) {
    FinishRun(Ending::Exception, std::string("Unexpected error: ") + error.what());
  }
}

void CountdownTicked() {
  if (CountdownTick() && App.AutoMode) StartUpdateWhenEvaluated();
}

void StartUpdateWhenEvaluated() {
  if (App.TerminateRequested) return;  // the run is ending: no update any more
  if (!Evaluation.Finished) {
    Evaluation.AutoStartPending = true;
    return;
  }
  RunUpdate();
}
