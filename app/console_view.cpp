#include "app/console_view.h"

#include <unistd.h>

#include <QCoreApplication>

#include "app/application.h"
#include "app/event_loop_wait.h"
#include "drive/channel.h"
#include "update/console_text.h"
#include "update/evaluation.h"
#include "update/progress.h"
#include "update/update_sequence.h"

namespace {

void PrintStage() { PrintProgress(Progress, isatty(STDERR_FILENO) == 1); }

}  // namespace

ConsoleView::ConsoleView() {
  for (QTimer* timer : {&tick_, &countdown_}) {
    timer->setInterval(App.TickMs);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QObject::connect(&tick_, &QTimer::timeout, [this] { ++ticks_; });
  QObject::connect(&countdown_, &QTimer::timeout, [this] { CountdownTick(); });
  // As the window's, the countdown runs from the start; the evaluation
  // leaves it running where it offers an update.
  countdown_.start();
  Channel.Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  WaitForRequestsInEventLoop();
  Progress.Changed = PrintStage;
  previousView_ = &View();
  SetView(this);
  StartupEvaluation();
}

ConsoleView::~ConsoleView() {
  if (&View() == this) SetView(previousView_);
  Channel.Hooks = ChannelHooks{};
  Progress.Changed = nullptr;
}

void ConsoleView::StartCountdown() {
  if (!countdown_.isActive()) countdown_.start();
}

void ConsoleView::StopCountdown() {
  countdown_.stop();
  countdownTicks_ = 0;
}

void ConsoleView::CountdownTick() {
  if (!countdown_.isActive() || ++countdownTicks_ != 3) return;
  StopCountdown();
  if (App.AutoMode) StartUpdateWhenEvaluated();
}

void ConsoleView::WaitTicks(int32_t n) {
  if (!tick_.isActive()) tick_.start();
  const int64_t start = ticks_;
  ++waitDepth_;
  // Sleeps until the next event rather than spinning; a tick is an event.
  while (ticks_ - start < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (--waitDepth_ == 0) tick_.stop();
}

void ConsoleView::StartUpdateSoon() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunUpdate(); }, Qt::QueuedConnection);
}
