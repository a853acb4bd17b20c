// Windows' own services around an update: sleep held off during the flash,
// the power supply, one copy per session, and the console's Ctrl-C and
// close. One small file each.
#pragma once

#include <string>

#include "platform/windows_services.h"

// Keeps the system awake from now until LetSleep (the display may still go
// dark). False when the system refused.
bool KeepAwake();
// Every ending lets the machine sleep again; harmless when it was not held.
void LetSleep();

// What GetSystemPowerStatus says; `known` false when it says nothing.
struct WindowsPower {
  bool known = false;
  bool onBattery = false;    // the line status says: no power supply
  bool chargeKnown = false;  // the battery's percentage is given
  int percent = 0;
};
WindowsPower ReadWindowsPower();

enum class CopyCheck { First, Another, Failed };
// Takes the session's mark of a running copy (a named mutex, held until the
// process ends). Failed, with the system's reason, when the mark can be
// neither made nor opened.
CopyCheck TakeCopyMark(const char* name, std::string& problem);
// Brings the first copy's window (or its open box) to the front, restored
// when it is minimised. False when no window of that title is there.
bool BringWindowForward(const char* title);

// Ctrl-C, Ctrl-Break and the console's close come on a thread of their own:
// each is noted and `signal` is set; the program takes them from its loop.
// Ctrl-C and Ctrl-Break end nothing by themselves. A close, log-off or
// shutdown ends the process once the handler returns, so the handler holds
// it until RunFinished (the system stops waiting after a few seconds).
bool WatchConsoleControl(HANDLE signal);
// The name of the oldest request not taken yet ("Ctrl-C", ...), or null.
const char* TakeConsoleControl();
// The run's ending is through: a held close may end the process now.
void RunFinished();
