#include "update/evaluation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/identity.h"
#include "package/transfer_plan.h"
#include "update/endings.h"
#include "update/gates.h"
#include "update/run.h"
#include "update/run_clock.h"
#include "update/view.h"

EvaluationState Evaluation;
static_assert(std::size(decltype(EvaluationState::Findings){}) == kDriveTableSize);
static_assert(sizeof EvaluationState::Drives / sizeof(DriveAnswer) == kDriveTableSize);

namespace {

// Stands in the list for a drive that did not answer its INQUIRY, so that
// list positions stay the drives' DriveTable indices.
const char* const kSilentDriveText = "(drive did not answer)";

std::string TextAt(int offset, int length) {
  const char* start = reinterpret_cast<const char*>(Channel.DataBuffer) + offset;
  return std::string(start, strnlen(start, length));
}

bool InMarkerSet(char letter, const char* set) { return letter != 0 && std::strchr(set, letter) != nullptr; }

// Boot or safe mode, judged on whatever the last INQUIRY left in the buffer.
// The release's first letter says which mark its drives show. An RPX-650
// or RPX-660 whose update was cut off may come back with either, and there
// is no release that only such drives report the letter of: a release for
// these models looks for both.
bool BufferShowsBootMode() {
  const char first = Evaluation.PackageRevision.FirstLetter;
  const uint8_t* data = Channel.DataBuffer;
  if (ModelGroupOf(TargetModel()) == ModelGroup::Group3) return DriveModeOf(data) != DriveMode::Normal;
  if (InMarkerSet(first, "BDLP")) return std::memcmp(data + 20, "SAFE", 4) == 0;
  if (InMarkerSet(first, "AEHMN")) return std::memcmp(data + 32, "BOOT", 4) == 0;
  return false;
}

void AppendToQueue(uint8_t drive) {
  UpdateQueueT& queue = Evaluation.UpdateQueue;
  if (queue.Count < kUpdateQueueSize) {
    queue.Entries[queue.Count++] = drive;
    if (drive < std::size(Evaluation.Findings)) Evaluation.Findings[drive] = DriveFinding::Queued;
  }
}

void IdentifyDrives() {
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    const bool answered = Inquiry(kInquiryLength);
    if (answered) NoteDriveAnswer(i); else NoteDriveSilence(i);
    ListDriveEntry(i);
    // A silent drive still counts towards the run's mode, as the buffer
    // tells, but only a drive's own answer puts that drive in boot mode.
    const bool bootMode = BufferShowsBootMode();
    if (bootMode) Evaluation.BootModeDrive = true;
    Evaluation.Drives[i].InBootMode = answered && bootMode;
  }
}

void SelectLastDrive() {
  const uint8_t last = DriveAccess.DriveCount - 1;
  DriveAccess.CurrentDrive = last;
  SelectListed(last);
  if (Inquiry(kInquiryLength)) {
    NoteDriveAnswer(last);
    View().ShowRevision(RevisionText());
  }
  View().ShowControls();
}

// Ends the run when the drive's flash does not fit a boot-mode transfer of
// this package.
StageEnd DeriveTransferParameters() {
  if (Evaluation.BootModeDrive && IsCaseAModel(TargetModel())) {
    // The size that matters is that of the drive the update takes: the last
    // one in boot mode.
    for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i)
      if (Evaluation.Drives[i].InBootMode) DriveAccess.CurrentDrive = i;
    Evaluation.FlashSizeDrive = DriveAccess.CurrentDrive;
    // A size that cannot be read counts as a wrong one.
    Package.FlashSize = ReadFlashSize() ? ReadBigEndian32(Channel.DataBuffer) : 0;
    if (Package.FlashSize != kAcceptedFlashSize) return RunEnd{Ending::IncompatibleFlash, {}};
  }
  // The same derivation as the package check's, which judged its plan.
  DerivePackageParameters(Evaluation.BootModeDrive);
  return std::nullopt;
}

void FillUpdateQueue() {
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    DriveFinding& finding = Evaluation.Findings[i];
    if (Evaluation.BootModeDrive) {
      // The release is for drives that need it; a working drive beside one
      // is never written. A drive silent at start is not known to need it.
      if (Evaluation.Drives[i].InBootMode)
        AppendToQueue(i);
      else
        finding = Evaluation.Drives[i].Answered ? DriveFinding::NotInBootMode : DriveFinding::NoAnswer;
      continue;
    }
    finding = DriveFinding::NoDriveInfo;
    if (!ReadDriveInfo()) continue;
    Evaluation.DriveInfoByte0 = Channel.DataBuffer[0];
    // A drive whose revision cannot be read is not offered: its letters
    // would be another drive's.
    finding = DriveFinding::NoAnswer;
    if (!Inquiry(kInquiryLength)) continue;
    NoteDriveAnswer(i);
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

// Status 13 as a damaged package: this program must not write a real drive.
// The text names the guide the installed program came with (a build tree
// has none: the sources have theirs).
std::string DemonstrationImageText() {
  const std::string guide = ReleaseGuidePath(ExecutableDirectory());
  return "This program carries a demonstration image, not a firmware release: it updates emulated drives only.\n"
         "A release for real drives is built from the vendor's image: see " +
         (guide.empty() ? std::string("release/README.md in the sources") : guide) + ".";
}

StageEnd Evaluate() {
  View().ShowTitle(kWindowTitle);
  // Nobody picks in an unattended run: the evaluation's choice stands.
  if (App.AutoMode) View().Lock();

  // A damaged package is refused before any drive is touched.
  const std::string fault = CheckPackageInUse();
  if (!fault.empty()) {
    View().ShowNoDrive(false);
    return RunEnd{Ending::DamagedPackage,
                  "The firmware package of this program is damaged (" + fault + ").\nPlease contact your vendor!"};
  }

  View().ShowRelease(VersionLabelText());
  Evaluation.PackageRevision = DecodeVersionLabel();

  // A demonstration image goes to emulated drives only: another layer is
  // let go right after its adapters answer, before any drive is asked.
  DriveAccess.EmulatedLayerOnly = CarriesStandinImage(Package.Block);
  LoadAspi();
  if (DriveAccess.LayerRefused) {
    View().ShowNoDrive(false);
    return RunEnd{Ending::DamagedPackage, DemonstrationImageText()};
  }
  if (DriveAccess.DriveCount == 0) {
    View().ShowNoDrive(true);
    // A missing layer, or drives this user may not open: the box says no
    // more than "no device", so the reason goes under it and on stderr.
    const std::string hint = NoDriveHint();
    if (!hint.empty() && !App.Headless) std::fprintf(stderr, "varnok: %s\n", hint.c_str());
    ShowMessageBox("You don't have administrator right to process.\n or No device is recognized!", kBoxCaption,
                   MB_ICONINFORMATION, hint);
    return std::nullopt;
  }

  IdentifyDrives();
  SelectLastDrive();
  if (StageEnd end = DeriveTransferParameters()) return end;
  FillUpdateQueue();
  View().ShowDriveNote(DriveNoteText(Evaluation.Selected));
  StartCountdown();
  return std::nullopt;
}

}  // namespace

void ResetEvaluation() { Evaluation = EvaluationState{}; }

std::string RevisionText() { return TextAt(32, 4); }

void StartupEvaluation() {
  if (const StageEnd end = Evaluate()) FinishRun(*end);
  Evaluation.Finished = true;
  // The window is not shown yet: start once the message loop runs.
  if (Evaluation.AutoStartPending && !App.TerminateRequested) View().StartUpdateSoon();
}

void ListDriveEntry(int position) {
  View().ListDrive(position, DriveEntryText(static_cast<uint8_t>(position)));
  if (position == Evaluation.Listed) ++Evaluation.Listed;
}

void SelectListed(int position) {
  Evaluation.Selected = position >= 0 && position < Evaluation.Listed ? position : -1;
  View().SelectDrive(position);
}

void PickDrive(int position) {
  // The list shows it selected, whatever comes of it.
  Evaluation.Selected = position >= 0 && position < Evaluation.Listed ? position : -1;
  // During a request or the update the channel and CurrentDrive belong to
  // them; a pick then changes nothing.
  if (App.BusyFlag || Channel.RequestInFlight || App.AutoMode) return;
  if (position < 0 || position >= DriveAccess.DriveCount) return;
  const auto drive = static_cast<uint8_t>(position);
  Evaluation.Picked = position;
  DriveAccess.CurrentDrive = drive;
  if (Inquiry(kInquiryLength)) {
    NoteDriveAnswer(drive);
    View().ShowRevision(RevisionText());
  }
  View().ShowRelease(RefusalReason(drive).empty() ? VersionLabelText() : "-");
  View().ShowDriveNote(DriveNoteText(position));
}

int NextQueuedDrive() {
  const UpdateQueueT& queue = Evaluation.UpdateQueue;
  return queue.Count > 0 ? queue.Entries[queue.Count - 1] : -1;
}

int TakeDriveToUpdate() {
  UpdateQueueT& queue = Evaluation.UpdateQueue;
  const auto end = queue.Entries + queue.Count;
  if (Evaluation.Picked >= 0) {
    const auto at = std::find(queue.Entries, end, Evaluation.Picked);
    if (at != end) {
      std::copy(at + 1, end, at);
      --queue.Count;
    }
    return Evaluation.Picked;
  }
  const int next = NextQueuedDrive();
  if (next >= 0) --queue.Count;
  return next;
}

void NoteDriveAnswer(uint8_t drive) {
  if (drive >= std::size(Evaluation.Drives)) return;
  DriveAnswer& answer = Evaluation.Drives[drive];
  const char* data = reinterpret_cast<const char*>(Channel.DataBuffer);
  answer.Answered = true;
  answer.Identification.assign(data + 8, strnlen(data + 8, 24));
  answer.Revision.assign(data + 32, strnlen(data + 32, 4));
  answer.Busy = false;
  answer.BusyNode.clear();
}

void NoteDriveSilence(uint8_t drive) {
  if (drive >= std::size(Evaluation.Drives)) return;
  DriveAnswer& answer = Evaluation.Drives[drive];
  answer.Busy = DriveWasBusy();
  answer.BusyNode = answer.Busy ? BusyDriveNode() : std::string();
}

std::string SilentDriveText(uint8_t drive) {
  const DriveAnswer* answer = drive < std::size(Evaluation.Drives) ? &Evaluation.Drives[drive] : nullptr;
  if (answer == nullptr || !answer->Busy) return kSilentDriveText;
  return answer->BusyNode.empty() ? "(busy: another program holds it)"
                                  : "(busy: " + answer->BusyNode + " is held by another program)";
}

std::string DriveEntryText(uint8_t drive) {
  if (drive >= DriveAccess.DriveCount) return {};
  const DriveAnswer& answer = Evaluation.Drives[drive];
  const std::string text = answer.Answered ? answer.Identification + answer.Revision : SilentDriveText(drive);
  return text + "  (" + DriveAddress(drive) + ")";
}

std::string DriveName(uint8_t drive) {
  if (drive >= std::size(Evaluation.Drives) || !Evaluation.Drives[drive].Answered) return {};
  const std::string& id = Evaluation.Drives[drive].Identification;
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  return trimmed(id.substr(0, 8)) + " " + trimmed(id.size() > 8 ? id.substr(8) : std::string());
}

std::string DriveAddress(uint8_t drive) {
  const uint32_t address = drive < kDriveTableSize ? DriveAccess.DriveTable[drive] : 0;
  return std::to_string((address >> 8) & 0xFF) + ":" + std::to_string(address & 0xFF);
}

std::string RefusalReason(uint8_t drive) {
  if (drive >= DriveAccess.DriveCount) return "there is no such drive";
  switch (Evaluation.Findings[drive]) {
    case DriveFinding::NotExamined: return "not examined (an earlier drive was chosen)";
    case DriveFinding::NoDriveInfo: return "its drive information could not be read";
    case DriveFinding::NoAnswer: return "it does not answer";
    case DriveFinding::NotIdentified: return "not a drive this release is made for";
    case DriveFinding::NotInBootMode:
      // The update program takes both, a drive in boot or safe mode first.
      if (UpdateCommandIsThisProgram())
        return "it works normally, and this run takes the drive in boot or safe mode first; update it in the next run";
      return "it works normally; this release is only for drives in boot or safe mode (" + UpdateCommand() +
             " updates it)";
    case DriveFinding::Queued: break;
  }
  if (Evaluation.BootModeDrive) {
    if (Evaluation.FlashSizeDrive >= 0 && Evaluation.FlashSizeDrive != drive)
      return "its flash size was not checked (this run checked drive " + std::to_string(Evaluation.FlashSizeDrive) + ")";
    return {};
  }
  const RevisionLetters& release = Evaluation.PackageRevision;
  const std::string& revision = Evaluation.Drives[drive].Revision;
  if (revision.size() < 4) return "its revision could not be read";
  const auto version = VersionNumberOf(static_cast<uint8_t>(revision[2]), static_cast<uint8_t>(revision[3]));
  switch (JudgeRevision(release, static_cast<uint8_t>(revision[1]), version)) {
    case RevisionGate::WrongLetter:
      return std::string("its revision's second letter '") + revision[1] + "' is not the release's '" +
             release.SecondLetter + "'";
    case RevisionGate::NotNewer: return "already as new as " + VersionLabelText() + " or newer";
    case RevisionGate::Passes: break;
  }
  return {};
}

std::string DriveNoteText(int position) {
  if (position < 0 || position >= DriveAccess.DriveCount) return {};
  const auto drive = static_cast<uint8_t>(position);
  const std::string reason = RefusalReason(drive);
  if (reason.empty()) return {};
  std::string note = "This drive cannot take " + VersionLabelText() + ": " + reason + ".";
  // Without a pick UPDATE takes the evaluation's choice, not the entry shown.
  const int next = NextQueuedDrive();
  if (Evaluation.Picked < 0 && next >= 0 && next != drive) {
    const auto taken = static_cast<uint8_t>(next);
    const std::string name = Evaluation.Drives[taken].Answered ? DriveName(taken) : "the drive";
    note += " Without a pick, UPDATE takes " + name + " at " + DriveAddress(taken) + ".";
  }
  return note;
}
