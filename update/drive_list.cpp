/*
 * Builds the drive list by repeating the identification read on every drive of the DriveTable,
 * noting each answer or silence, and appending one line per drive with its adapter and target, its
 * name and revision or silence text, and a verdict. It moves DriveAccess.CurrentDrive as it goes
 * and leaves it at the last drive asked.
 */
#include "update/drive_list.h"

#include "drive/commands.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "update/evaluation.h"
#include "update/gates.h"

namespace {

// What UPDATE would do with a drive: the evaluation's reasons, then which
// drive this run takes, then (for that one) its parameter page.
std::string Verdict(uint8_t drive, int taken, const std::string& label) {
  // Refusals from the start-up evaluation come first, so a refused drive is never asked for its
  // parameter page.
  const std::string reason = RefusalReason(drive);
  if (!reason.empty()) return "no: " + reason;
  if (drive != taken) return "yes, but this run updates drive " + std::to_string(taken);
  if (Evaluation.BootModeDrive) return "yes: in boot or safe mode; the update writes " + label + " to it";
  // PageRefusesDrive works on the current drive, so that is pointed at this drive first.
  DriveAccess.CurrentDrive = drive;
  if (PageRefusesDrive())
    return "no: its parameter page marks it as not for this release";
  return "yes: the update writes " + label + " to it";
}

}  // namespace

std::string DriveListText() {
  const std::string label = VersionLabelText();
  std::string list = "Release " + label + "; drives found: " + std::to_string(DriveAccess.DriveCount) + "\n";
  const int taken = NextQueuedDrive();
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i) {
    DriveAccess.CurrentDrive = i;
    const bool answered = Inquiry(kInquiryLength);
    if (answered) NoteDriveAnswer(i); else NoteDriveSilence(i);
    const uint32_t address = DriveAccess.DriveTable[i];
    // The address word splits into two bytes: 0x0203 gives adapter 2, target 3.
    std::string line = std::to_string(i) + "  adapter " + std::to_string((address >> 8) & 0xFF) + " target " +
                       std::to_string(address & 0xFF) + "  ";
    const DriveAnswer& drive = Evaluation.Drives[i];
    if (drive.Answered)
      line += DriveName(i) + "  revision " + drive.Revision + "  ";
    else
      line += SilentDriveText(i) + "  ";
    line += answered ? Verdict(i, taken, label)
                    : drive.Busy ? "no: busy, another program holds it" : "no: it does not answer";
    list += line + "\n";
  }
  return list;
}
