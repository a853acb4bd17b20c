// The start-up evaluation: lists the drives, detects boot or safe mode,
// derives the transfer parameters and fills the UpdateQueue.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"

constexpr int kUpdateQueueSize = 8;

struct UpdateQueueT {
  uint8_t Count = 0;
  uint8_t Entries[kUpdateQueueSize] = {};  // DriveTable indices, taken last in, first out
};

// What the evaluation found out about one drive of the DriveTable.
enum class DriveFinding : uint8_t {
  NotExamined,     // an earlier drive ended the search, or the run ended first
  NoDriveInfo,     // its drive information could not be read
  NoAnswer,        // its INQUIRY failed
  NotIdentified,   // the identity check skipped it
  NotInBootMode,   // works normally while the release is for drives in boot or safe mode
  Queued,          // in the UpdateQueue
};

// What a drive said about itself in its last INQUIRY that succeeded. The
// list, the history and the headless list all read it here.
struct DriveAnswer {
  bool Answered = false;
  bool InBootMode = false;     // its own answer at start reported boot or safe mode
  std::string Identification;  // vendor (8) and product (16), as reported
  std::string Revision;        // 4 characters
  bool Busy = false;           // its last INQUIRY found it held by another program
  std::string BusyNode;        // that drive's node, when the layer named it
};

struct EvaluationState {
  UpdateQueueT UpdateQueue;
  bool BootModeDrive = false;
  RevisionLetters PackageRevision{};  // the package's L1, L2 and VersionNumber
  uint8_t DriveC1 = 0;                // first and second revision letter of the
  uint8_t DriveC2 = 0;                // last drive read, as the drive reported them
  uint8_t DriveInfoByte0 = 0;         // first byte of the drive information
  DriveFinding Findings[8] = {};     // by DriveTable index
  DriveAnswer Drives[8];              // by DriveTable index
  int Picked = -1;                    // the list position the person picked; -1 before any pick
  // The drive list as the display shows it: its entries, and the one
  // selected (-1 for none; a position the list does not hold selects none).
  int Listed = 0;
  int Selected = -1;
  int FlashSizeDrive = -1;            // the drive whose flash size was read, where one was
  bool Finished = false;
  bool AutoStartPending = false;      // the automatic start came before the end
};

extern EvaluationState Evaluation;

// Back to the start state. For tests.
void ResetEvaluation();

// Runs once, while the view (the main window or the console) is being built.
void StartupEvaluation();

// The display's drive list, kept here as the display shows it: drive
// `position`'s entry added when it is the next one, replaced when it exists;
// the entry shown as selected.
void ListDriveEntry(int position);
void SelectListed(int position);

// The person picked entry `position` of the drive list (-1: none): notes the
// pick, shows the picked drive's revision, and "-" as the revision after the
// update when the release cannot go to it.
void PickDrive(int position);

// The drive the UpdateQueue gives next: its last entry; -1 when it is empty.
int NextQueuedDrive();
// The drive UPDATE takes, out of the UpdateQueue: the person's pick (the
// other entries keep their order), else the next queued drive; -1 when there
// is neither.
int TakeDriveToUpdate();

// Keeps the INQUIRY data in the DataBuffer as the answer of this drive.
void NoteDriveAnswer(uint8_t drive);
// Notes whether a drive that did not answer was held by another program.
void NoteDriveSilence(uint8_t drive);
// "(drive did not answer)", or the busy drive's text with its node.
std::string SilentDriveText(uint8_t drive);

// The drive list's entry for a drive: identification and revision, then the
// drive's address (adapter:target), so two drives alike can be told apart.
std::string DriveEntryText(uint8_t drive);

// Vendor and product without their padding, "VEM RPX-650 DVD-RW"; empty
// for a drive that never answered.
std::string DriveName(uint8_t drive);
// "adapter:target".
std::string DriveAddress(uint8_t drive);

// Why the release cannot go to this drive, from what the evaluation found
// and the drive's last revision read; empty when it can. The parameter page
// is not read here: the update checks it.
std::string RefusalReason(uint8_t drive);

// The selected drive's note while no update runs: "This drive cannot take
// RA7D: " and its RefusalReason; while nothing is picked and UPDATE would
// take another drive, which one. Empty for a drive the release can go to.
std::string DriveNoteText(int position);

// The revision field of INQUIRY data as it stands in the DataBuffer.
std::string RevisionText();
