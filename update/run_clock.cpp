#include "update/run_clock.h"

RunClockState RunClock;

void ResetRunClock() {
  TickSource* source = RunClock.Source;
  RunClock = RunClockState{};
  RunClock.Source = source;
}

void UseTickSource(TickSource* source) {
  RunClock.Source = source;
  RunClock.Ticks = 0;
  RunClock.TicksOfWait = 0;
  RunClock.CountdownTicks = 0;
}

void WaitTicks(int32_t n) {
  TickSource* source = RunClock.Source;
  if (source == nullptr) return;
  if (!source->TimerRunning(ClockTimer::Wait)) source->StartTimer(ClockTimer::Wait);
  RunClock.TicksOfWait = 0;
  const int64_t start = RunClock.Ticks;
  ++RunClock.WaitDepth;
  while (RunClock.Ticks - start < n) source->AwaitEvents();
  // A wait that another one encloses leaves the timer to the outer wait.
  if (--RunClock.WaitDepth == 0) source->StopTimer(ClockTimer::Wait);
}

void StartCountdown() {
  if (RunClock.Source && !RunClock.Source->TimerRunning(ClockTimer::Countdown))
    RunClock.Source->StartTimer(ClockTimer::Countdown);
}

void StopCountdown() {
  if (RunClock.Source) RunClock.Source->StopTimer(ClockTimer::Countdown);
  RunClock.CountdownTicks = 0;
}

void WaitTimerTicked() {
  ++RunClock.TicksOfWait;
  ++RunClock.Ticks;
}

bool CountdownTick() {
  // A tick already on its way when the timer stopped counts for nothing.
  if (RunClock.Source == nullptr || !RunClock.Source->TimerRunning(ClockTimer::Countdown)) return false;
  if (++RunClock.CountdownTicks != 3) return false;
  StopCountdown();
  return true;
}
