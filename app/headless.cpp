#include "app/headless.h"

#include <QByteArray>
#include <QComboBox>
#include <cstdio>
#include <cstring>

#include "app/Main.h"
#include "app/application.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

namespace {

constexpr uint32_t kInquiryLength = 36;

bool IsSet(const char* value) { return value != nullptr && *value != 0; }

std::string Field(int offset, int length) {
  const char* start = reinterpret_cast<const char*>(Channel.DataBuffer) + offset;
  std::string text(start, strnlen(start, length));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Why the release may or may not go to a drive the evaluation queued. The
// INQUIRY data of the drive are in the DataBuffer.
std::string QueuedVerdict(uint8_t drive, uint8_t taken, const std::string& label) {
  if (Evaluation.BootModeDrive == 1)
    return drive == taken ? "yes: in boot or safe mode; the update writes " + label + " to it"
                          : "yes, but this run updates drive " + std::to_string(taken);
  const RevisionLetters& release = Evaluation.PackageRevision;
  const uint8_t second = Channel.DataBuffer[33];
  if (second != static_cast<uint8_t>(release.SecondLetter))
    return std::string("no: its revision's second letter '") + static_cast<char>(second) + "' is not the release's '" +
           release.SecondLetter + "'";
  if (release.VersionNumber <= VersionNumberOf(Channel.DataBuffer[34], Channel.DataBuffer[35]))
    return "no: already as new as " + label + " or newer";
  if (drive != taken) return "yes, but this run updates drive " + std::to_string(taken);
  if (ReadParameterPage(kParameterPageLength, kParameterPageNumber) && RefusedByPage(Channel.DataBuffer[7]))
    return "no: its parameter page marks it as not for this release";
  return "yes: the update writes " + label + " to it";
}

}  // namespace

bool RunsHeadless(const char* display, const char* waylandDisplay, const char* platform) {
  if (IsSet(platform) && std::strcmp(platform, "offscreen") == 0) return true;
  return !IsSet(display) && !IsSet(waylandDisplay);
}

void DecideHeadless() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  App.Headless = RunsHeadless(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), platform);
  // Without a display no other platform could even start.
  if (App.Headless) qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::string MessageBoxLine(const ShownMessage& message) {
  std::string text = message.Text;
  for (char& c : text)
    if (c == '\n') c = ' ';
  return message.HasCaption && !message.Caption.empty() ? message.Caption + ": " + text : text;
}

void PrintMessageBox(const ShownMessage& message) {
  std::fprintf(stderr, "%s\n", MessageBoxLine(message).c_str());
  std::fflush(stderr);
}

std::string DriveListText(TfrmMain& form) {
  const std::string label = VersionLabelText();
  std::string list = "Release " + label + "; drives found: " + std::to_string(DriveAccess.DriveCount) + "\n";
  const UpdateQueueT& queue = Evaluation.UpdateQueue;
  const int taken = queue.Count > 0 ? queue.Entries[queue.Count - 1] : -1;
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    const bool answered = Inquiry(kInquiryLength);
    const bool busy = !answered && DriveWasBusy();
    const uint32_t address = DriveAccess.DriveTable[i];
    std::string line = std::to_string(i) + "  adapter " + std::to_string((address >> 8) & 0xFF) + " target " +
                       std::to_string(address & 0xFF) + "  ";
    if (answered)
      line += Field(8, 8) + " " + Field(16, 16) + "  revision " + Field(32, 4) + "  ";
    else
      line += form.cbDrv->itemText(i).toStdString() + "  ";
    switch (answered ? Evaluation.Findings[i] : DriveFinding::NoAnswer) {
      case DriveFinding::Queued: line += QueuedVerdict(i, static_cast<uint8_t>(taken), label); break;
      case DriveFinding::NotExamined: line += "no: not examined (an earlier drive was chosen)"; break;
      case DriveFinding::NoDriveInfo: line += "no: its drive information could not be read"; break;
      case DriveFinding::NoAnswer: line += busy ? "no: busy, another program holds it" : "no: it does not answer"; break;
      case DriveFinding::NotIdentified: line += "no: not a drive this release is made for"; break;
    }
    list += line + "\n";
  }
  return list;
}
