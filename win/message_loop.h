// The program's message loop without a toolkit: window messages, timers of
// whole ticks, work queued for the loop, and wake-ups from other threads
// (the channel's worker, the console's Ctrl-C). One loop per program.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/windows_services.h"

struct MessageLoopState {
  HANDLE Wake = nullptr;  // set by any thread: the loop looks again
  std::function<void()> OnWake;  // what a wake-up brings in (end requests)
};

extern MessageLoopState MessageLoop;

// Makes the wake event and sets the channel's hooks. Call once at start.
bool StartMessageLoop();
// Clears the channel's hooks and the queued work and timers. For the end.
void StopMessageLoop();

// A timer of `periodMs`, calling `tick` each period while it runs; it
// stays stopped until started. Returns its number.
int AddTimer(int periodMs, std::function<void()> tick);
void StartTimer(int timer);
void StopTimer(int timer);
bool TimerRunning(int timer);

// Runs `work` from the loop, after what runs now has returned.
void Post(std::function<void()> work);

// Handles what is due: wake-ups, window messages, timers, queued work. With
// `wait`, sleeps first until something comes or a timer is due.
void ProcessEvents(bool wait);
// As ProcessEvents(true), but sleeps at most timeoutMs.
void ProcessEventsFor(int timeoutMs);

// Runs the loop until TerminateApplication; returns App.ExitStatus.
int RunMessageLoop();
