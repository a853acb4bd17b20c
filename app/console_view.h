// The view of a run without a display: no window and no widget. Boxes and
// the update's stages go to stderr, and two timers of the message loop are
// the run's clock, as the window's are.
#pragma once

#include <QTimer>
#include <string>

#include "app/program_view.h"
#include "update/run_clock.h"

class ConsoleView : public ProgramView, public TickSource {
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
  QTimer tick_;       // the waits' ticks
  QTimer countdown_;  // the three ticks before an unattended start
  UpdateView* previousView_ = nullptr;
  TickSource* previousClock_ = nullptr;

  QTimer& TimerOf(ClockTimer timer);
};
