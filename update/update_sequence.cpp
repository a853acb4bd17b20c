// The gates before the transfer: the window is locked, the drive taken from
// the queue, its parameter page checked and patched, its revision compared
// with the package's, and the tray ejected.
#include "update/update_sequence.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <string>

#include "app/Main.h"
#include "app/application.h"
#include "app/endings.h"
#include "app/history.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/gates.h"
#include "update/progress.h"

UpdateSequenceState UpdateSequence;

namespace {


void LockWindow(TfrmMain& form) {
  form.Timer2->stop();
  form.Timer2Ticks = 0;
  form.bbFlash->setEnabled(false);
  form.bbExit->setEnabled(false);
  // The list shows which drive is written; a pick would redirect the requests.
  form.cbDrv->setEnabled(false);
  form.SetSystemMenu(false);
  App.BusyFlag = true;
}

// False once it has ended the run.
bool CheckParameterPage(TfrmMain& form) {
  if (PageRefusesDrive()) {
    FinishRun(form, Ending::DriveRefusedByPage);
    return false;
  }
  // Only a page that was read is written back: after a failed read the
  // buffer holds whatever an earlier request left there.
  if (!ReadParameterPage(kParameterPageLength, kParameterPageNumber)) return true;
  if (PatchByte6() != 0) Channel.DataBuffer[6] = PatchByte6();
  if (PatchByte5() != 0) Channel.DataBuffer[5] = PatchByte5();
  WriteParameterPage(kParameterPageLength, kParameterPageNumber);
  return true;
}

// A failed read keeps the values stored before.
void ReadDriveRevision() {
  if (!Inquiry(kInquiryLength)) return;
  Evaluation.DriveC1 = Channel.DataBuffer[32];
  Evaluation.DriveC2 = Channel.DataBuffer[33];
  UpdateSequence.DriveVersionNumber = VersionNumberOf(Channel.DataBuffer[34], Channel.DataBuffer[35]);
}

// Takes a picked drive out of the queue; the others keep their order.
void TakeFromQueue(uint8_t drive) {
  UpdateQueueT& queue = Evaluation.UpdateQueue;
  const auto end = queue.Entries + queue.Count;
  const auto at = std::find(queue.Entries, end, drive);
  if (at == end) return;
  std::copy(at + 1, end, at);
  --queue.Count;
}

void RefusePick(TfrmMain& form, uint8_t drive, const std::string& reason) {
  form.Timer2->stop();
  form.Timer2Ticks = 0;
  const std::string name = Evaluation.Drives[drive].Answered ? DriveName(drive) : "drive";
  // Refused boxes of the window are modal; the button is kept from a
  // second click all the same.
  form.bbFlash->setEnabled(false);
  const std::string text = "The drive you picked (" + name + " at " + DriveAddress(drive) + ") cannot take " + VersionLabelText() +
                           ": " + reason + ".\nNothing was written. Pick another drive, or click CANCEL.";
  ShowMessageBox(text.c_str(), kBoxCaption, MB_ICONINFORMATION);
  form.bbFlash->setEnabled(true);
}

void EjectTray(TfrmMain& form) {
  ReportStage(Stage::Ejecting);
  StartStopUnit(0x00, 0);
  StartStopUnit(0x02, 0);
  form.WaitTicks(3);
}

}  // namespace

void ResetUpdateSequence() { UpdateSequence = UpdateSequenceState{}; }

void RunUpdate(TfrmMain& form) {
  if (UpdateSequence.Starts > 0) return;
  // A picked drive the release cannot go to is refused before anything is
  // locked or sent: the person may pick another one, or CANCEL.
  if (Evaluation.Picked >= 0) {
    const std::string reason = RefusalReason(static_cast<uint8_t>(Evaluation.Picked));
    if (!reason.empty()) return RefusePick(form, static_cast<uint8_t>(Evaluation.Picked), reason);
  }
  ++UpdateSequence.Starts;
  LockWindow(form);
  ReportStage(Stage::CheckingDrive);

  int entry = -1;
  if (Evaluation.Picked >= 0) {
    entry = Evaluation.Picked;
    TakeFromQueue(static_cast<uint8_t>(entry));
  } else {
    UpdateQueueT& queue = Evaluation.UpdateQueue;
    if (queue.Count == 0) return FinishRun(form, Ending::NoMatchingDrive);
    entry = queue.Entries[--queue.Count];
  }
  form.cbDrv->setCurrentIndex(entry);
  const int position = form.cbDrv->currentIndex();
  // The list holds one entry per drive; anything else designates no drive.
  if (position < 0 || position >= DriveAccess.DriveCount) return FinishRun(form, Ending::NoMatchingDrive);
  DriveAccess.CurrentDrive = static_cast<uint8_t>(position);
  NoteAttemptedDrive(form);

  // A package no procedure covers would write nothing and report success.
  if (SelectProcedure(TargetModel(), Evaluation.BootModeDrive) == Procedure::None)
    return FinishRun(form, Ending::NoProcedure);

  if (!Evaluation.BootModeDrive && !CheckParameterPage(form)) return;

  ReadDriveRevision();
  switch (JudgeRevision(Evaluation.PackageRevision, Evaluation.DriveC2, UpdateSequence.DriveVersionNumber)) {
    case RevisionGate::WrongLetter: return FinishRun(form, Ending::DriveRefusedByLetter);
    case RevisionGate::NotNewer: return FinishRun(form, Ending::AlreadyCurrent);
    case RevisionGate::Passes: break;
  }

  EjectTray(form);
  if (!TransferImage(form)) return;
  CompleteUpdate(form);
}
