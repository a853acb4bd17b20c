// After the commit: wait for the drive to restart, read its identification
// again into the drive list, and end the run.
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <cstring>

#include "app/Main.h"
#include "app/application.h"
#include "app/endings.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

namespace {

constexpr uint32_t kInquiryLength = 36;
constexpr uint8_t kUnitAttention = 0x06;
constexpr int kInquiryRetries = 3;

// Sense byte 2 is compared whole: a drive reporting more than the bare key
// has left the unit-attention state as far as this wait is concerned.
void WaitWhileUnitAttention() {
  for (int attempt = 1; attempt <= kUnitAttentionAttempts; ++attempt) {
    if (TestUnitReady()) return;
    // A request that never reached the drive tells nothing; the
    // identification read below decides.
    if (!Channel.LastRequestSent || Channel.SenseCopy[2] != kUnitAttention) return;
  }
}

void ShowNewIdentification(TfrmMain& form) {
  const int drive = DriveAccess.CurrentDrive;
  NoteDriveAnswer(drive);
  form.cbDrv->setItemText(drive, DriveEntryText(drive));
  form.cbDrv->setCurrentIndex(drive);
  form.cbDrv->setFocus();
  form.labBefore->setText(RevisionText());
}

// After a failed identification read: false when the drive stays
// unreachable. A drive that answered with another failure is back.
bool DriveCameBack(TfrmMain& form) {
  const uint8_t status = LoadSrbStatus(Channel.CommandBlock);
  const bool unreachable = !Channel.LastRequestSent || status == SS_ABORTED || status == SS_INVALID_HA;
  form.WaitTicks(1);
  if (!unreachable) return true;
  for (int retry = 0; retry < kInquiryRetries; ++retry)
    if (Inquiry(kInquiryLength)) return true;
  return false;
}

}  // namespace

void CompleteUpdate(TfrmMain& form) {
  form.WaitTicks(5);
  const int maximum = form.ProgressMaximum();
  form.SetProgressPosition(maximum * 4 / 5);
  WaitWhileUnitAttention();
  form.SetProgressPosition(maximum);

  if (Inquiry(kInquiryLength)) {
    ShowNewIdentification(form);
  } else if (!DriveCameBack(form)) {
    return FinishRun(form, Ending::DriveNotBack);
  }
  form.Timer2->stop();
  FinishRun(form, Ending::Updated);
  App.BusyFlag = 0;
}
