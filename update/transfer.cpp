// The image transfer: the package's target model (and a drive in boot or
// safe mode) selects one of three procedures, and the transfer plan says what
// each writes and commits. The image goes chunk by chunk through the
// DataBuffer into the drive's flash, then the commit follows. With
// "/verify" every chunk is read back and compared before the commit.
#include <algorithm>

#include "update/endings.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "package/package.h"
#include "package/transfer_plan.h"
#include "update/history.h"
#include "update/progress.h"
#include "update/run.h"
#include "update/update_sequence.h"
#include "update/run_clock.h"
#include "update/view.h"

namespace {

TransferParametersT& Transfer() { return Package.TransferParameters; }

// A request the drive met with a reset's unit attention was not carried out:
// it is sent again, at most kResetResends times in a row, and then judged by
// its last outcome like any other.
template <typename Send>
bool SendDespiteResets(Send send) {
  for (int resend = 0;; ++resend) {
    if (send()) return true;
    if (resend == kResetResends || LastOutcome().kind != OutcomeKind::ResetAttention) return false;
  }
}

void SetBarRange() { View().SetProgressRange(0, static_cast<int>(Transfer().ProgressMax)); }

// Refuses the write on a low battery; otherwise notes the attempt in the
// history (a run killed from here on leaves that line) and blocks sleep.
StageEnd PrepareFlashWrite() {
  if (View().BatteryTooLow()) return RunEnd{Ending::LowBattery, {}};
  RecordStart();
  View().BeginFlashWrite();
  if (!History.Problem.empty()) ReportWarning("the update history is not written");
  return std::nullopt;
}

// Holds the medium and stops the disc before a drive in normal mode is
// written. NOT READY without medium ends the wait like success.
StageEnd HoldAndStop() {
  PreventMediumRemoval();
  for (int attempt = 1;; ++attempt) {
    if (StartStopUnit(0x00, 0)) return std::nullopt;
    const RequestOutcome outcome = LastOutcome();
    if (outcome.sense == SenseReport::NoMedium) return std::nullopt;
    if (attempt >= kHoldAndStopAttempts) return RunEnd{Ending::DriveNotReady, {}};
    // A request that never reached the drive says nothing of it: wait a tick.
    if (outcome.kind == OutcomeKind::NotSent || outcome.sense == SenseReport::BecomingReady) WaitTicks(1);
  }
}

// Each planned write stages its image bytes in the DataBuffer and sends
// them; a failed write ends the run.
StageEnd WritePlannedChunks(const TransferPlan& plan) {
  ReportChunksWritten(0, plan.writeCount);
  for (uint32_t i = 0; i < plan.writeCount; ++i) {
    const FlashWrite write = PlannedWrite(plan, i);
    CopyBytes(FirmwareImage(), static_cast<int32_t>(write.imageOffset), write.length, Channel.DataBuffer);
    // A write leaves the buffer as it was: a resend sends the same bytes.
    if (!SendDespiteResets([&] { return WriteFlash(write.address, write.length); }))
      return RunEnd{Ending::WriteFailed, {}};
    ReportChunksWritten(i + 1, plan.writeCount);
  }
  return std::nullopt;
}

// Reads every planned write back from the drive's flash and compares it with
// the image bytes that were sent. A difference, or a read the drive does not
// answer, ends the run before the commit, naming the flash address.
StageEnd VerifyPlannedChunks(const TransferPlan& plan) {
  ReportStage(Stage::Verifying);
  for (uint32_t i = 0; i < plan.writeCount; ++i) {
    const FlashWrite write = PlannedWrite(plan, i);
    const uint8_t* expected = FirmwareImage() + write.imageOffset;
    // The buffer starts as the image's complement: a byte the layer leaves
    // unfilled (a short read reported as complete) can never pass for the
    // image, as a byte of an alike chunk before it could.
    const auto read = [&] {
      std::transform(expected, expected + write.length, Channel.DataBuffer, [](uint8_t b) { return uint8_t(~b); });
      return ReadFlash(write.address, write.length);
    };
    if (!SendDespiteResets(read)) return RunEnd{Ending::VerifyFailed, VerifyFailedText(write.address, true)};
    const auto differs = std::mismatch(expected, expected + write.length, Channel.DataBuffer);
    if (differs.first != expected + write.length) {
      const auto at = static_cast<uint32_t>(differs.first - expected);
      return RunEnd{Ending::VerifyFailed, VerifyFailedText(write.address + at, false)};
    }
  }
  return std::nullopt;
}

}  // namespace

StageEnd TransferImage(const TransferPlan& plan) {
  if (StageEnd end = PrepareFlashWrite()) return end;
  if (plan.holdAndStop)
    if (StageEnd end = HoldAndStop()) return end;
  SetBarRange();
  if (StageEnd end = WritePlannedChunks(plan)) return end;
  if (App.VerifyMode)
    if (StageEnd end = VerifyPlannedChunks(plan)) return end;
  Transfer().TransferLength = plan.transferLengthAfter;
  ReportStage(Stage::Committing);
  // A mode-0 commit's outcome is not examined.
  const bool committed =
      SendDespiteResets([&] { return CommitFlash(plan.commitAddress, plan.commitLength, plan.commitMode); });
  if (!committed && plan.commitExamined) return RunEnd{Ending::CommitFailed, {}};
  return std::nullopt;
}
