// The start-up evaluation: lists the drives, detects boot or safe mode,
// derives the transfer parameters and fills the UpdateQueue.
#pragma once

#include <cstdint>

#include "package/package.h"

class QObject;
class QString;
class TfrmMain;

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
  Queued,          // in the UpdateQueue
};

struct EvaluationState {
  UpdateQueueT UpdateQueue;
  uint8_t BootModeDrive = 0;
  RevisionLetters PackageRevision{};  // the package's L1, L2 and VersionNumber
  uint8_t DriveC1 = 0;                // first and second revision letter of the
  uint8_t DriveC2 = 0;                // last drive read, as the drive reported them
  uint8_t DriveInfoByte0 = 0;         // first byte of the drive information
  DriveFinding Findings[8] = {};     // by DriveTable index
  bool Finished = false;
  bool AutoStartPending = false;      // the automatic start came before the end
};

extern EvaluationState Evaluation;

// Back to the start state. For tests.
void ResetEvaluation();

// Runs once, while the main window is being built.
void StartupEvaluation(TfrmMain& form);

// The drive list's change handler: shows the revision of the picked drive.
void ShowSelectedDriveRevision(TfrmMain& form);

// The automatic start of the update: at once when the evaluation is over,
// otherwise as soon as it is.
void StartUpdateWhenEvaluated(TfrmMain& form, QObject* sender);

// Text fields of INQUIRY data as they stand in the DataBuffer.
QString IdentificationText();
QString RevisionText();
