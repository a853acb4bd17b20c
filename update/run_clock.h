// The run's clock: the waits of whole ticks the update makes (an ejected
// tray, a drive that restarts) and the countdown of three ticks before an
// unattended start. The host gives the timers and the sleep between events;
// the rules for counting them live here, once.
#pragma once

#include <cstdint>

enum class ClockTimer : uint8_t {
  Wait,       // runs while a wait does
  Countdown,  // the three ticks before an unattended start
};

// What a system gives the clock. Each timer, while it runs, ticks every
// App.TickMs and the host then calls ClockTicked with it.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // From now on; a timer started again begins a new period.
  virtual void StartTimer(ClockTimer timer) = 0;
  virtual void StopTimer(ClockTimer timer) = 0;
  virtual bool TimerRunning(ClockTimer timer) const = 0;
  // Handles whatever comes in, sleeping until something does (a tick is
  // something).
  virtual void AwaitEvents() = 0;
};

struct RunClockState {
  // Null: no ticks come. A wait then returns at once and the countdown does
  // nothing (tests of the update's parts, the stages before a host exists).
  TickSource* Source = nullptr;
  // Ticks of the wait timer since the clock began; never reset, so a wait
  // nested in another one cannot take the outer wait's count away.
  int64_t Ticks = 0;
  // Ticks of the wait timer since the latest wait began.
  int32_t TicksOfWait = 0;
  // Ticks of the running countdown.
  int32_t CountdownTicks = 0;
  // Waits running now, one inside the other.
  int WaitDepth = 0;
};

extern RunClockState RunClock;

// Back to no ticks counted. The source stays, as the view does: a host that
// outlives a reset keeps driving the clock.
void ResetRunClock();

// The host's timers drive the clock from now on (null: none do); the counts
// start again.
void UseTickSource(TickSource* source);

// Returns after n ticks of the wait timer, handling every event meanwhile.
// The outermost wait stops the timer as it returns.
void WaitTicks(int32_t n);

// Started unless it already runs: a running countdown keeps its phase.
void StartCountdown();
// Stopping resets the count.
void StopCountdown();

// The host's tick of the wait timer.
void WaitTimerTicked();
// The host's tick of the countdown. True at the third, which stops it:
// what the countdown starts is the update's to decide (CountdownTicked in
// update/update_sequence.h).
bool CountdownTick();
