// What the whole run shares, window or not: the unattended switch, the busy
// flag, the ending's status, and the form a box takes before anyone shows it.
#pragma once

#include <functional>
#include <string>

constexpr const char* kApplicationTitle = "VEM Varnok";
// Set twice: when the view is built and again when the evaluation starts.
constexpr const char* kWindowTitle = "Firmware Update Tool ver 5.4_C3 for Norvik";

// Windows' own headers define the same values as macros.
#ifndef MB_OK
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;
#endif

struct ShownMessage {
  std::string Text;
  bool HasCaption = false;
  std::string Caption;
  unsigned Flags = MB_OK;
  // What to do next, shown under the text (empty: nothing).
  std::string Informative;
};

struct ApplicationState {
  bool AutoMode = false;
  // "/verify": the update reads every written chunk back before the commit.
  bool VerifyMode = false;
  // No display to show boxes on: boxes go to stderr, and a run without
  // "/au" prints the drive list and ends. Decided once, at start.
  bool Headless = false;
  bool BusyFlag = false;
  bool TerminateRequested = false;
  // What the program returns; the ending of the run sets it.
  int ExitStatus = 0;
  // Length of a timer tick; tests shorten it before the window is created.
  int TickMs = 1000;
  // Tests answer message boxes here instead of showing them.
  std::function<void(const ShownMessage&)> MessageBoxHook;
};

extern ApplicationState App;

// Back to the start state. For tests; keeps nothing.
void ResetApplication();

// What requests from outside to end the run did so far (update/end_requests.h).
struct EndRequestState {
  bool Announced = false;          // stderr said that the update finishes first
  const char* Received = nullptr;  // the first request's name
  bool EndingReached = false;      // the run's ending is decided (its box may be up)
  bool EndedRun = false;           // a request ended the run before any update
};

extern EndRequestState EndRequests;

void ResetEndRequests();
