// How far an update has come, for whoever shows it: the window's status
// line, the lines a headless run prints on stderr, the notification at the
// end. The update reports here; the application listens through one hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Stage : uint8_t {
  Idle,  // no update runs
  CheckingDrive,
  Ejecting,
  Writing,
  Verifying,
  Committing,
  WaitingForDrive,
  Ended,
};

struct ProgressState {
  Stage CurrentStage = Stage::Idle;
  uint32_t ChunksWritten = 0;
  uint32_t ChunksTotal = 0;
  // What the person should know before the drive is written (no sleep
  // inhibitor, no history); kept until the run ends.
  std::vector<std::string> Warnings;
  // Once the run has ended: its exit status, its name as docs/endings.md gives
  // it, and the text of its box (the name where it has none).
  int ExitStatus = 0;
  std::string EndingName;
  std::string EndingText;
  // Called after every report; the application sets it.
  void (*Changed)() = nullptr;
};

extern ProgressState Progress;

// Back to Idle, the hook included. For tests.
void ResetProgress();

void ReportStage(Stage stage);
// Enters the writing stage when not in it yet.
void ReportChunksWritten(uint32_t written, uint32_t total);
void ReportWarning(const std::string& warning);
// Reported only for a run whose update had begun (a stage was reported).
void ReportEnd(int exitStatus, const std::string& name, const std::string& text);

// From the first write to the end the drive's flash is changing: a power
// cut there may leave it unusable.
bool FlashChanging(Stage stage);

// Chunks written of total as a whole percent, rounded down (0 for no chunks).
int PercentWritten(uint32_t written, uint32_t total);

// What the update is doing, in lower case without a final period:
// "checking the drive", "writing the firmware: 12 of 52 chunks (23 %)".
// Empty for Idle and Ended.
std::string StageText(const ProgressState& progress);

// The status line under the bar, in rows: the stage as a sentence, the
// caution while the flash changes, the warnings as sentences on one row.
// Empty when no update runs.
std::string StatusLineText(const ProgressState& progress);
