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
  tick_ = AddTimer(App.TickMs, [this] { ++ticks_; });
  countdown_ = AddTimer(App.TickMs, [this] { CountdownTick(); });
  // As the window's, the countdown runs from the start; the evaluation
  // leaves it running where it offers an update.
  StartTimer(countdown_);
  Progress.Changed = PrintStage;
  previousView_ = &View();
  SetView(this);
  StartupEvaluation();
}

ConsoleView::~ConsoleView() {
  if (&View() == this) SetView(previousView_);
  Progress.Changed = nullptr;
  StopTimer(tick_);
  StopTimer(countdown_);
}

void ConsoleView::StartCountdown() {
  if (!TimerRunning(countdown_)) StartTimer(countdown_);
}

void ConsoleView::StopCountdown() {
  StopTimer(countdown_);
  countdownTicks_ = 0;
}

void ConsoleView::CountdownTick() {
  if (!TimerRunning(countdown_) || ++countdownTicks_ != 3) return;
  StopCountdown();
  if (App.AutoMode) StartUpdateWhenEvaluated();
}

void ConsoleView::WaitTicks(int32_t n) {
  if (!TimerRunning(tick_)) StartTimer(tick_);
  const int64_t start = ticks_;
  ++waitDepth_;
  // Sleeps until the next message or tick rather than spinning.
  while (ticks_ - start < n) ProcessEvents(true);
  if (--waitDepth_ == 0) StopTimer(tick_);
}

void ConsoleView::StartUpdateSoon() {
  Post([] { RunUpdate(); });
}
