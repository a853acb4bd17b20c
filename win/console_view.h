// The view of a run on the console: no window. Boxes and the update's
// stages go to stderr, and two timers of the message loop are the run's
// clock, as the window's are.
#pragma once

#include <string>

#include "update/run_clock.h"
#include "win/program_view.h"

class ConsoleView : public WinProgramView, public TickSource {
 public:
  // Becomes the update's view and runs the start-up evaluation.
  ConsoleView();
  ~ConsoleView() override;

  void StartUpdateSoon() override;

  void StartTimer(ClockTimer timer) override;
  void StopTimer(ClockTimer timer) override;
  bool TimerRunning(ClockTimer timer) const override;
  void AwaitEvents() override;

 private:
  int tick_ = -1;       // the waits' ticks
  int countdown_ = -1;  // the three ticks before an unattended start
  UpdateView* previousView_ = nullptr;
  TickSource* previousClock_ = nullptr;

  int TimerOf(ClockTimer timer) const { return timer == ClockTimer::Wait ? tick_ : countdown_; }
};
