#include "update/evaluation.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <iterator>

#include "app/Main.h"
#include "app/application.h"
#include "app/endings.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/identity.h"

EvaluationState Evaluation;
static_assert(std::size(EvaluationState{}.Findings) == kDriveTableSize);

namespace {

constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kRequiredFlashSize = 0x200000;
// Stands in the list for a drive that did not answer its INQUIRY, so that
// list positions stay the drives' DriveTable indices.
const char* const kSilentDriveText = "(drive did not answer)";

QString TextAt(int offset, int length) {
  const char* start = reinterpret_cast<const char*>(Channel.DataBuffer) + offset;
  return QString::fromLatin1(start, static_cast<int>(strnlen(start, length)));
}

bool InMarkerSet(char letter, const char* set) { return letter != 0 && std::strchr(set, letter) != nullptr; }

// Boot or safe mode, judged on whatever the last INQUIRY left in the buffer.
void TestForBootMode() {
  const char first = Evaluation.PackageRevision.FirstLetter;
  const uint8_t* data = Channel.DataBuffer;
  if (InMarkerSet(first, "BDLP")) {
    if (std::memcmp(data + 20, "SAFE", 4) == 0) Evaluation.BootModeDrive = 1;
  } else if (InMarkerSet(first, "AEHMN")) {
    if (std::memcmp(data + 32, "BOOT", 4) == 0) Evaluation.BootModeDrive = 1;
  }
}

void AppendToQueue(uint8_t drive) {
  UpdateQueueT& queue = Evaluation.UpdateQueue;
  if (queue.Count < kUpdateQueueSize) {
    queue.Entries[queue.Count++] = drive;
    if (drive < std::size(Evaluation.Findings)) Evaluation.Findings[drive] = DriveFinding::Queued;
  }
}

// A drive that did not answer: busy (another program holds it, named where
// the layer names it) or silent.
QString SilentDriveText() {
  if (!DriveWasBusy()) return QString::fromLatin1(kSilentDriveText);
  const std::string node = BusyDriveNode();
  return QString::fromStdString(node.empty() ? "(busy: another program holds it)"
                                             : "(busy: " + node + " is held by another program)");
}

void IdentifyDrives(TfrmMain& form) {
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    const bool answered = Inquiry(kInquiryLength);
    form.cbDrv->addItem(answered ? IdentificationText() : SilentDriveText());
    TestForBootMode();
  }
}

void SelectLastDrive(TfrmMain& form) {
  const uint8_t last = DriveAccess.DriveCount - 1;
  DriveAccess.CurrentDrive = last;
  form.cbDrv->setCurrentIndex(last);
  if (Inquiry(kInquiryLength)) form.labBefore->setText(RevisionText());
  form.pCtrl->show();
}

// False when the drive's flash does not fit a boot-mode transfer of this
// package; the run then ends.
bool DeriveTransferParameters(TfrmMain& form) {
  if (Evaluation.BootModeDrive == 1 && IsCaseAModel(TargetModel())) {
    // A size that cannot be read counts as a wrong one.
    Package.FlashSize = ReadFlashSize() ? ReadBigEndian32(Channel.DataBuffer) : 0;
    if (Package.FlashSize != kRequiredFlashSize) {
      FinishRun(form, Ending::IncompatibleFlash);
      return false;
    }
    DetectImageLayout();
    ReadImageHeader();
  } else if (Evaluation.BootModeDrive == 1) {
    ReadVersionRecord();
  } else {
    ReadVersionRecord();
    DetectImageLayout();
  }
  return true;
}

void FillUpdateQueue() {
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    if (Evaluation.BootModeDrive == 1) {
      AppendToQueue(i);
      continue;
    }
    DriveFinding& finding = Evaluation.Findings[i];
    finding = DriveFinding::NoDriveInfo;
    if (!ReadDriveInfo()) continue;
    Evaluation.DriveInfoByte0 = Channel.DataBuffer[0];
    // A drive whose revision cannot be read is not offered: its letters
    // would be another drive's.
    finding = DriveFinding::NoAnswer;
    if (!Inquiry(kInquiryLength)) continue;
    Evaluation.DriveC1 = Channel.DataBuffer[32];
    Evaluation.DriveC2 = Channel.DataBuffer[33];
    const IdentityVerdict verdict = CheckDriveIdentity(Evaluation.DriveC1, Evaluation.DriveInfoByte0,
                                                       static_cast<uint8_t>(Evaluation.PackageRevision.FirstLetter));
    finding = DriveFinding::NotIdentified;
    if (verdict == IdentityVerdict::Skip) continue;
    AppendToQueue(i);
    if (verdict == IdentityVerdict::AppendAndStop) break;
  }
}

void Evaluate(TfrmMain& form) {
  form.setWindowTitle(QStringLiteral("Firmware Update Tool ver 5.4_C3 for Norvik"));
  if (App.AutoMode) {
    form.bbFlash->setEnabled(false);
    form.bbExit->setEnabled(false);
  }

  // A damaged package is refused before any drive is touched.
  const std::string fault = Package.Block ? CheckPackage(Package.Block) : "no firmware package";
  if (!fault.empty()) {
    form.cbDrv->hide();
    FinishRun(form, Ending::DamagedPackage,
              "The firmware package of this program is damaged (" + fault + ").\nPlease contact your vendor!");
    return;
  }

  form.labUpdate->setText(QString::fromStdString(VersionLabelText()));
  Evaluation.PackageRevision = DecodeVersionLabel();

  LoadAspi();
  if (DriveAccess.DriveCount == 0) {
    form.cbDrv->hide();
    form.pCtrl->hide();
    ShowMessageBox("You don't have administrator right to process.\n or No device is recognized!", "VuDizud",
                   MB_ICONINFORMATION);
    return;
  }

  IdentifyDrives(form);
  SelectLastDrive(form);
  if (!DeriveTransferParameters(form)) return;
  FillUpdateQueue();
  form.SetTimer2Running(true);
}

}  // namespace

void ResetEvaluation() { Evaluation = EvaluationState{}; }

QString IdentificationText() { return TextAt(8, 28); }
QString RevisionText() { return TextAt(32, 4); }

void StartupEvaluation(TfrmMain& form) {
  Evaluate(form);
  Evaluation.Finished = true;
  if (Evaluation.AutoStartPending && !App.TerminateRequested) {
    // The window is not shown yet: start once the message loop runs.
    QMetaObject::invokeMethod(&form, [&form] { form.bbFlashClick(form.Timer2); }, Qt::QueuedConnection);
  }
}

void ShowSelectedDriveRevision(TfrmMain& form) {
  // During a request or the update the channel and CurrentDrive belong to
  // them; a pick then changes nothing.
  if (App.BusyFlag == 1 || Channel.RequestInFlight) return;
  const int position = form.cbDrv->currentIndex();
  if (position < 0 || position >= DriveAccess.DriveCount) return;
  DriveAccess.CurrentDrive = static_cast<uint8_t>(position);
  if (Inquiry(kInquiryLength)) form.labBefore->setText(RevisionText());
}

void StartUpdateWhenEvaluated(TfrmMain& form, QObject* sender) {
  if (App.TerminateRequested) return;  // the run is ending: no update any more
  if (!Evaluation.Finished) {
    Evaluation.AutoStartPending = true;
    return;
  }
  form.bbFlashClick(sender);
}
