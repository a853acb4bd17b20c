/*
 * Runs a headless update on Qt's message loop, with two QTimers as the run clock's wait and
 * countdown ticks and progress stages printed to stderr. The constructor saves the current view
 * and tick source, installs itself as both, routes channel waits through the event loop, and
 * starts the evaluation last. The destructor puts the saved ones back only where it is still
 * installed.
 */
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

// The flag tells PrintProgress whether stderr is a terminal.
void PrintStage() { PrintProgress(Progress, isatty(STDERR_FILENO) == 1); }

}  // namespace

ConsoleView::ConsoleView() {
  for (QTimer* timer : {&tick_, &countdown_}) {
    timer->setInterval(App.TickMs);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QObject::connect(&tick_, &QTimer::timeout, [] { WaitTimerTicked(); });
  QObject::connect(&countdown_, &QTimer::timeout, [] { CountdownTicked(); });
  previousClock_ = RunClock.Source;
  UseTickSource(this);
  // As the window's, the countdown runs from the start; the evaluation
  // leaves it running where it offers an update.
  countdown_.start();
  Channel.Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  WaitForRequestsInEventLoop();
  Progress.Changed = PrintStage;
  previousView_ = &View();
  SetView(this);
  // Last, so the evaluation finds the view, clock, channel hooks and progress callback already in
  // place.
  StartupEvaluation();
}

ConsoleView::~ConsoleView() {
  if (&View() == this) SetView(previousView_);
  if (RunClock.Source == this) UseTickSource(previousClock_);
  Channel.Hooks = ChannelHooks{};
  Progress.Changed = nullptr;
}

QTimer& ConsoleView::TimerOf(ClockTimer timer) { return timer == ClockTimer::Wait ? tick_ : countdown_; }

void ConsoleView::StartTimer(ClockTimer timer) { TimerOf(timer).start(); }

void ConsoleView::StopTimer(ClockTimer timer) { TimerOf(timer).stop(); }

bool ConsoleView::TimerRunning(ClockTimer timer) const {
  return (timer == ClockTimer::Wait ? tick_ : countdown_).isActive();
}

// Sleeps until the next event rather than spinning; a tick is an event.
void ConsoleView::AwaitEvents() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void ConsoleView::StartUpdateSoon() {
  // Queued, so RunUpdate starts from the event loop after the current call has returned.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunUpdate(); }, Qt::QueuedConnection);
}
