// After the commit: wait for the drive to restart, read its identification
// again into the drive list, and end the run.
#include <cstring>

#include "update/endings.h"
#include "update/history.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/gates.h"
#include "update/progress.h"
#include "update/update_sequence.h"
#include "update/run_clock.h"
#include "update/view.h"

namespace {

constexpr int kInquiryRetries = 3;

void WaitWhileUnitAttention() {
  for (int attempt = 1; attempt <= kUnitAttentionAttempts; ++attempt) {
    if (TestUnitReady()) return;
    // A request that never reached the drive reports no sense and tells
    // nothing; the identification read below decides.
    if (LastOutcome().sense != SenseReport::UnitAttention) return;
  }
}

void ShowNewIdentification() {
  const int drive = DriveAccess.CurrentDrive;
  NoteDriveAnswer(drive);
  ListDriveEntry(drive);
  SelectListed(drive);
  View().FocusDriveList();
  View().ShowRevision(RevisionText());
}

// After a failed identification read: false when the drive stays
// unreachable. A drive that answered with another failure is back.
bool DriveCameBack() {
  const OutcomeKind kind = LastOutcome().kind;
  const bool unreachable = kind == OutcomeKind::NotSent || kind == OutcomeKind::Unreachable;
  WaitTicks(1);
  if (!unreachable) return true;
  for (int retry = 0; retry < kInquiryRetries; ++retry)
    if (Inquiry(kInquiryLength)) return true;
  return false;
}

}  // namespace

bool RunsRelease(const uint8_t* inquiry, const std::string& label, bool bootMode) {
  if (label.size() != 4) return false;
  if (std::memcmp(inquiry + 33, label.data() + 1, 3) != 0) return false;
  // A drive still in boot or safe mode does not run the new code, whatever
  // revision it reports.
  if (DriveModeOf(inquiry) != DriveMode::Normal) return false;
  // A release for drives in boot or safe mode marks that in its first
  // letter, which the restarted drive does not carry.
  return bootMode || inquiry[32] == static_cast<uint8_t>(label[0]);
}

RunEnd CompleteUpdate() {
  ReportStage(Stage::WaitingForDrive);
  WaitTicks(5);
  // The bar's range as the transfer set it.
  const int maximum = static_cast<int>(Package.TransferParameters.ProgressMax);
  View().SetProgressPosition(maximum * 4 / 5);
  WaitWhileUnitAttention();
  View().SetProgressPosition(maximum);

  bool answered = Inquiry(kInquiryLength);
  if (answered) {
    ShowNewIdentification();
  } else if (!DriveCameBack()) {
    return {Ending::DriveNotBack, {}};
  } else {
    // A retry that succeeded left its data; a failure of another kind
    // (a unit attention that outlasted the wait among them) left none.
    answered = LastOutcome().kind == OutcomeKind::Good;
  }
  StopCountdown();
  // Only the drive's own answer tells that it runs the release.
  if (!answered) return {Ending::DriveNotBack, {}};
  const std::string revision(reinterpret_cast<const char*>(Channel.DataBuffer) + 32, 4);
  NoteRevisionAfter(revision);
  if (!RunsRelease(Channel.DataBuffer, VersionLabelText(), Evaluation.BootModeDrive))
    return {Ending::DriveNotOnRelease,
            NotOnReleaseText(revision, DriveModeName(DriveModeOf(Channel.DataBuffer)), VersionLabelText())};
  return {Ending::Updated, {}};
}
