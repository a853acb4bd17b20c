// The image transfer: the package's target model (and a drive in boot or
// safe mode) selects one of three procedures. Each copies the image chunk by
// chunk into the DataBuffer, writes it into the drive's flash and commits it.
#include <QProgressBar>

#include "app/Main.h"
#include "app/desktop_session.h"
#include "app/endings.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

namespace {

constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscNotReady = 0x04, kAscqBecomingReady = 0x01;

TransferParametersT& Transfer() { return Package.TransferParameters; }

void SetBarRange(TfrmMain& form) { form.SetProgressRange(0, static_cast<int>(Transfer().ProgressMax)); }

// Stages `length` image bytes from `imageOffset` and writes them to flash
// address `address`; a failed write ends the run.
bool WriteChunk(TfrmMain& form, uint32_t imageOffset, uint32_t address, uint32_t length) {
  CopyBytes(FirmwareImage(), static_cast<int32_t>(imageOffset), length, Channel.DataBuffer);
  if (WriteFlash(address, length)) return true;
  FinishRun(form, Ending::WriteFailed);
  return false;
}

// Whole chunks of the raw data area; a short rest is not written.
bool WriteWholeChunks(TfrmMain& form) {
  const TransferParametersT& t = Transfer();
  const uint32_t chunks = t.TransferLength / t.ChunkSize;
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint32_t address = t.TransferStart + i * t.ChunkSize;
    if (!WriteChunk(form, kRawDataStart + address, address, t.ChunkSize)) return false;
  }
  return true;
}

// A headered image from its first byte, the length made even; the last
// chunk may be short.
bool WriteHeaderedImage(TfrmMain& form) {
  TransferParametersT& t = Transfer();
  if (t.TransferLength & 1) ++t.TransferLength;
  for (uint32_t j = 0; t.TransferLength > 0; ++j) {
    const uint32_t address = t.TransferStart + j * t.ChunkSize;
    const uint32_t length = t.TransferLength > t.ChunkSize ? t.ChunkSize : t.TransferLength;
    if (!WriteChunk(form, address, address, length)) return false;
    t.TransferLength -= length;
  }
  return true;
}

// The commit of procedures 1 and 3: mode 2 is examined, mode 0 is not.
bool CommitWrittenImage(TfrmMain& form) {
  const TransferParametersT& t = Transfer();
  if (CommitVariant() == kCommitVariantMode2) {
    if (CommitFlash(0, t.TransferLength, 2)) return true;
    FinishRun(form, Ending::CommitFailed);
    return false;
  }
  CommitFlash(t.TransferStart, t.TransferLength - t.TransferStart, 0);
  return true;
}

bool ProcedureOne(TfrmMain& form) {
  SetBarRange(form);
  return WriteWholeChunks(form) && CommitWrittenImage(form);
}

// Holds the medium and stops the disc before a drive in normal mode is
// written. NOT READY without medium ends the wait like success.
bool HoldAndStop(TfrmMain& form) {
  PreventMediumRemoval();
  for (int attempt = 1;; ++attempt) {
    if (StartStopUnit(0x00, 0)) return true;
    const bool sent = Channel.LastRequestSent;
    const uint8_t key = Channel.SenseCopy[2] & 0x0F, asc = Channel.SenseCopy[12], ascq = Channel.SenseCopy[13];
    if (sent && key == kSenseNotReady && asc == kAscMediumNotPresent) return true;
    if (attempt >= kHoldAndStopAttempts) {
      FinishRun(form, Ending::DriveNotReady);
      return false;
    }
    // A request that never reached the drive says nothing of it: wait a tick.
    if (!sent || (key == kSenseNotReady && asc == kAscNotReady && ascq == kAscqBecomingReady)) form.WaitTicks(1);
  }
}

bool ProcedureTwo(TfrmMain& form) {
  if (Evaluation.BootModeDrive == 0 && !HoldAndStop(form)) return false;
  SetBarRange(form);
  TransferParametersT& t = Transfer();
  if (Package.ImageLayout == kLayoutHeadered) {
    const uint32_t written = t.TransferLength + (t.TransferLength & 1);
    if (!WriteHeaderedImage(form)) return false;
    // In normal mode the commit covers exactly the bytes written; a drive in
    // boot mode takes the header's code and the header itself.
    t.TransferLength = Evaluation.BootModeDrive ? Package.HeaderCodeSize + kImageHeaderSize
                                                : t.TransferStart + written;
  } else if (Package.ImageLayout == kLayoutRaw) {
    if (!WriteWholeChunks(form)) return false;
  }
  CommitFlash(t.TransferStart, t.TransferLength - t.TransferStart, 0);
  return true;
}

bool ProcedureThree(TfrmMain& form) {
  SetBarRange(form);
  Transfer().TransferLength = kGroup3TransferLength;
  return WriteWholeChunks(form) && CommitWrittenImage(form);
}

}  // namespace

Procedure SelectProcedure(const std::string& targetModel, uint8_t bootMode) {
  const ModelGroup group = ModelGroupOf(targetModel);
  if (group == ModelGroup::Group1) return Procedure::One;
  if (group == ModelGroup::Group2 || bootMode == 1) return Procedure::Two;
  if (group == ModelGroup::Group3) return Procedure::Three;
  return Procedure::None;
}

bool TransferImage(TfrmMain& form) {
  if (!PrepareFlashWrite(form)) return false;
  switch (SelectProcedure(TargetModel(), Evaluation.BootModeDrive)) {
    case Procedure::One:
      return ProcedureOne(form);
    case Procedure::Two:
      return ProcedureTwo(form);
    case Procedure::Three:
      return ProcedureThree(form);
    case Procedure::None:
      break;
  }
  FinishRun(form, Ending::NoProcedure);
  return false;
}
