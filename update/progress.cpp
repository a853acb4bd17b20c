/*
 * Holds the global Progress of an update and turns it into display text. Each Report function
 * updates the state and calls the Changed callback when one is set; ReportStage calls it only when
 * the stage actually differs. StatusLineText builds on StageText, adding a caution while the flash
 * changes and then the collected warnings.
 */
#include "update/progress.h"

#include <cctype>

ProgressState Progress;

namespace {

void Changed() {
  // With no callback set, changes go unnoticed by any display.
  if (Progress.Changed) Progress.Changed();
}

}  // namespace

void ResetProgress() { Progress = ProgressState{}; }

void ReportStage(Stage stage) {
  if (stage == Progress.CurrentStage) return;
  Progress.CurrentStage = stage;
  Changed();
}

void ReportChunksWritten(uint32_t written, uint32_t total) {
  // A chunk report also moves the stage to Writing, and it notifies even when the counts are
  // unchanged.
  Progress.CurrentStage = Stage::Writing;
  Progress.ChunksWritten = written;
  Progress.ChunksTotal = total;
  Changed();
}

void ReportWarning(const std::string& warning) {
  Progress.Warnings.push_back(warning);
  Changed();
}

void ReportEnd(int exitStatus, const std::string& name, const std::string& text) {
  // The first ending stands: later ones are ignored, and a run still Idle has nothing to end.
  if (Progress.CurrentStage == Stage::Idle || Progress.CurrentStage == Stage::Ended) return;
  Progress.CurrentStage = Stage::Ended;
  Progress.ExitStatus = exitStatus;
  Progress.EndingName = name;
  // With no text, the ending's name serves as its text.
  Progress.EndingText = text.empty() ? name : text;
  Changed();
}

bool FlashChanging(Stage stage) {
  return stage == Stage::Writing || stage == Stage::Verifying || stage == Stage::Committing ||
         stage == Stage::WaitingForDrive;
}

int PercentWritten(uint32_t written, uint32_t total) {
  // A total of 0 gives 0 rather than dividing by zero.
  if (total == 0) return 0;
  // Widened to 64 bits so that written times 100 cannot overflow. For example, 3 of 8 chunks gives
  // 300 / 8 = 37.
  return static_cast<int>(uint64_t{written} * 100 / total);
}

namespace {

constexpr const char* kCaution = "Do not switch off the computer or close the lid.";

// "writing the firmware" as "Writing the firmware.".
std::string Sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + '.';
}

}  // namespace

std::string StatusLineText(const ProgressState& progress) {
  const std::string stage = StageText(progress);
  if (stage.empty()) return {};
  std::string text = Sentence(stage);
  if (FlashChanging(progress.CurrentStage)) text += std::string("\n") + kCaution;
  std::string warnings;
  // All warnings share one line, each written as its own sentence and separated by a space: "low
  // power" becomes "Low power.".
  for (const std::string& warning : progress.Warnings) warnings += (warnings.empty() ? "" : " ") + Sentence(warning);
  if (!warnings.empty()) text += "\n" + warnings;
  return text;
}

std::string StageText(const ProgressState& progress) {
  switch (progress.CurrentStage) {
    case Stage::Idle:
    case Stage::Ended:
      return {};
    case Stage::CheckingDrive:
      return "checking the drive";
    case Stage::Ejecting:
      return "ejecting the tray";
    case Stage::Writing:
      return "writing the firmware: " + std::to_string(progress.ChunksWritten) + " of " +
             std::to_string(progress.ChunksTotal) + " chunks (" +
             std::to_string(PercentWritten(progress.ChunksWritten, progress.ChunksTotal)) + " %)";
    case Stage::Verifying:
      return "reading the written firmware back";
    case Stage::Committing:
      return "committing the firmware";
    case Stage::WaitingForDrive:
      return "waiting for the drive to restart";
  }
  // Reached only for a value outside the enumerators.
  return {};
}
