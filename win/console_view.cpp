#include "win/console_view.h"

#include <io.h>

#include <cstdio>

#include "app/application.h"
#include "update/console_text.h"
#include "update/evaluation.h"
#include "update/progress.h"
#include "update/update_sequence.h"
#include "win/message_loop.h"

namespace {

void PrintStage() { PrintProgress(Progress, _isatty(_fileno(stderr)) != 0); }

}  // namespace

ConsoleView::ConsoleView() {
  tick_ = AddTimer(App.TickMs, [] { WaitTimerTicked(); });
  countdown_ = AddTimer(App.TickMs, [] { CountdownTicked(); });
  previousClock_ = RunClock.Source;
  UseTickSource(this);
  // As the window's, the countdown runs from the start; the evaluation
  // leaves it running where it offers an update.
  ::StartTimer(countdown_);
  Progress.Changed = PrintStage;
  previousView_ = &View();
  SetView(this);
  StartupEvaluation();
}

ConsoleView::~ConsoleView() {
  if (&View() == this) SetView(previousView_);
  if (RunClock.Source == this) UseTickSource(previousClock_);
  Progress.Changed = nullptr;
  ::StopTimer(tick_);
  ::StopTimer(countdown_);
}

void ConsoleView::StartTimer(ClockTimer timer) { ::StartTimer(TimerOf(timer)); }

void ConsoleView::StopTimer(ClockTimer timer) { ::StopTimer(TimerOf(timer)); }

bool ConsoleView::TimerRunning(ClockTimer timer) const { return ::TimerRunning(TimerOf(timer)); }

// Sleeps until the next message or tick rather than spinning.
void ConsoleView::AwaitEvents() { ProcessEvents(true); }

void ConsoleView::StartUpdateSoon() {
  Post([] { RunUpdate(); });
}
