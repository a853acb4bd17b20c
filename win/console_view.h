// The view of a run on the console: no window. Boxes and the update's
// stages go to stderr, its ticks come from a timer of the message loop, and
// the countdown to an unattended start runs as the window's does.
#pragma once

#include <string>

#include "win/program_view.h"

class ConsoleView : public WinProgramView {
 public:
  // Becomes the update's view and runs the start-up evaluation.
  ConsoleView();
  ~ConsoleView() override;

  void StartCountdown() override;
  void StopCountdown() override;
  void WaitTicks(int32_t n) override;
  void StartUpdateSoon() override;

 private:
  int tick_ = -1;       // WaitTicks' ticks
  int countdown_ = -1;  // the three ticks before an unattended start
  int countdownTicks_ = 0;
  int64_t ticks_ = 0;  // never reset, so a nested wait keeps the outer one's count
  int waitDepth_ = 0;
  UpdateView* previousView_ = nullptr;

  void CountdownTick();
};
