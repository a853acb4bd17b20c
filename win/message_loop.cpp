/*
 * Runs the program's own loop: a wake event, timers numbered by their place in a vector, and a
 * queue of posted work. StartMessageLoop points the channel's hooks here, so a drive request's
 * wait turns this loop; StopMessageLoop unhooks them and drops timers and work. Each turn sleeps
 * until the wake event, input or the next timer, then calls OnWake, drains window messages, runs
 * due timers and runs the work queued before the turn.
 */
#include "win/message_loop.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "app/application.h"
#include "drive/channel.h"

MessageLoopState MessageLoop;

namespace {

struct Timer {
  int periodMs;
  std::function<void()> tick;
  bool running = false;
  ULONGLONG due = 0;
};

std::vector<Timer> timers;
std::deque<std::function<void()>> posted;

// Milliseconds until the next running timer is due; INFINITE without one.
DWORD UntilNextTimer() {
  const ULONGLONG now = GetTickCount64();
  DWORD wait = INFINITE;
  for (const Timer& timer : timers)
    if (timer.running) wait = std::min<DWORD>(wait, timer.due > now ? static_cast<DWORD>(timer.due - now) : 0);
  return wait;
}

void RunDueTimers() {
  for (size_t i = 0; i < timers.size(); ++i) {
    if (!timers[i].running || GetTickCount64() < timers[i].due) continue;
    // The next due time steps from the old one, not from now, so a timer late by several periods
    // runs once per turn until it catches up.
    timers[i].due += timers[i].periodMs;
    // A tick may stop, start or wait on timers itself: copy what it runs.
    const std::function<void()> tick = timers[i].tick;
    tick();
  }
}

void HandleAll() {
  if (MessageLoop.OnWake) MessageLoop.OnWake();
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  RunDueTimers();
  // Only what was queued before: work that queues more waits a turn.
  for (size_t n = posted.size(); n > 0 && !posted.empty(); --n) {
    const std::function<void()> work = std::move(posted.front());
    posted.pop_front();
    work();
  }
}

void SleepUntilSomething(DWORD timeoutMs) {
  // Queued work is never slept over; the wait is cut to the nearest timer.
  if (!posted.empty()) return;
  MsgWaitForMultipleObjects(1, &MessageLoop.Wake, FALSE, std::min(timeoutMs, UntilNextTimer()), QS_ALLINPUT);
}

void WaitForMessages(int timeoutMs) { ProcessEventsFor(timeoutMs); }

// Any thread; a wake before the wait ends the wait at once.
void WakeWaiter() { SetEvent(MessageLoop.Wake); }

void ProcessMessages() { ProcessEvents(false); }

}  // namespace

bool StartMessageLoop() {
  // Auto-reset: one SetEvent ends one wait.
  if (MessageLoop.Wake == nullptr) MessageLoop.Wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Channel.Hooks.ProcessMessages = ProcessMessages;
  Channel.Hooks.WaitForMessages = WaitForMessages;
  Channel.Hooks.WakeWaiter = WakeWaiter;
  return MessageLoop.Wake != nullptr;
}

void StopMessageLoop() {
  Channel.Hooks = ChannelHooks{};
  timers.clear();
  posted.clear();
  MessageLoop.OnWake = nullptr;
}

int AddTimer(int periodMs, std::function<void()> tick) {
  timers.push_back(Timer{periodMs, std::move(tick)});
  // Only StopMessageLoop removes timers, so the number stays valid until then.
  return static_cast<int>(timers.size()) - 1;
}

void StartTimer(int timer) {
  timers[timer].running = true;
  timers[timer].due = GetTickCount64() + timers[timer].periodMs;
}

void StopTimer(int timer) { timers[timer].running = false; }

bool TimerRunning(int timer) { return timers[timer].running; }

void Post(std::function<void()> work) {
  posted.push_back(std::move(work));
  SetEvent(MessageLoop.Wake);
}

void ProcessEvents(bool wait) {
  if (wait) SleepUntilSomething(INFINITE);
  HandleAll();
}

void ProcessEventsFor(int timeoutMs) {
  SleepUntilSomething(static_cast<DWORD>(timeoutMs));
  HandleAll();
}

void TerminateApplication() { App.TerminateRequested = true; }

int RunMessageLoop() {
  while (!App.TerminateRequested) ProcessEvents(true);
  return App.ExitStatus;
}
