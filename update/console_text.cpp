/*
 * Turns message boxes and progress states into stderr lines for runs without a display.
 * HeadlessProgress, shared by every function here, holds the stage printed last, the tenth of the
 * writing logged last and the length of an unfinished terminal line. PrintProgress hands writing
 * updates to PrintWriting and prints every other stage once; EndOpenLine must close an open
 * writing line before any other output, or the two would share a screen line.
 */
#include "update/console_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

HeadlessProgressState HeadlessProgress;

namespace {

void Print(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void PrintWriting(const ProgressState& progress, bool terminal) {
  HeadlessProgressState& shown = HeadlessProgress;
  const auto now = std::chrono::steady_clock::now();
  // Entering the writing stage restarts the clock the time estimate divides by and forgets the
  // logged tenth, so a later writing stage logs from 0 % again.
  if (shown.Printed != Stage::Writing) {
    shown.WritingSince = now;
    shown.Tenth = -1;
  }
  std::string line = "varnok: " + StageText(progress);
  if (!terminal) {
    // Integer tenths: 23 % gives 2, so a log line appears only when the writing reaches a new
    // tenth; the first call always prints, since Tenth starts at -1.
    const int tenth = PercentWritten(progress.ChunksWritten, progress.ChunksTotal) / 10;
    if (tenth > shown.Tenth) Print(line + "\n");
    shown.Tenth = std::max(shown.Tenth, tenth);
    return;
  }
  const std::string left = TimeLeftText(progress.ChunksWritten, progress.ChunksTotal, now - shown.WritingSince);
  if (!left.empty()) line += ", " + left;
  // Blanks cover what a longer line before left on the screen.
  const size_t length = line.size();
  if (line.size() < shown.OpenLength) line.append(shown.OpenLength - line.size(), ' ');
  Print("\r" + line);
  shown.OpenLength = std::max<size_t>(length, 1);
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

std::string MessageBoxLine(const ShownMessage& message) {
  const std::string text = OneLine(message.Text);
  std::string line = message.HasCaption && !message.Caption.empty() ? message.Caption + ": " + text : text;
  if (!message.Informative.empty()) line += "\n" + OneLine(message.Informative);
  return line;
}

void PrintMessageBox(const ShownMessage& message) {
  EndOpenLine();
  std::fprintf(stderr, "%s\n", MessageBoxLine(message).c_str());
  std::fflush(stderr);
}

void ResetHeadlessProgress() { HeadlessProgress = HeadlessProgressState{}; }

void EndOpenLine() {
  if (HeadlessProgress.OpenLength == 0) return;
  Print("\n");
  HeadlessProgress.OpenLength = 0;
}

// Extrapolates the average time per chunk: 10 s for 20 of 100 chunks gives 0.5 s × 80 = 40 s.
// Minutes round up, so 61 s shows as 2 min.
std::string TimeLeftText(uint32_t written, uint32_t total, std::chrono::steady_clock::duration elapsed) {
  if (written == 0 || written >= total) return {};
  const double seconds =
      std::chrono::duration<double>(elapsed).count() / written * static_cast<double>(total - written);
  const long rounded = std::lround(std::ceil(seconds));
  if (rounded < 60) return "about " + std::to_string(rounded) + " s left";
  return "about " + std::to_string((rounded + 59) / 60) + " min left";
}

std::string ProgressLine(const ProgressState& progress) {
  switch (progress.CurrentStage) {
    case Stage::Idle:
      return "varnok: no update has started";
    case Stage::Ended:
      return "varnok: result: " + progress.EndingName + ", exit status " + std::to_string(progress.ExitStatus);
    default:
      return "varnok: " + StageText(progress);
  }
}

// Other stages print only when the stage changes, so repeated reports of one stage give one line;
// Idle prints nothing, and Printed is updated in every case.
void PrintProgress(const ProgressState& progress, bool terminal) {
  if (progress.CurrentStage == Stage::Writing) {
    PrintWriting(progress, terminal);
  } else if (progress.CurrentStage != HeadlessProgress.Printed) {
    EndOpenLine();
    if (progress.CurrentStage != Stage::Idle) Print(ProgressLine(progress) + "\n");
  }
  HeadlessProgress.Printed = progress.CurrentStage;
}
