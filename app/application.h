// The application object's share of program-wide state: the unattended
// switch, the busy flag, termination and the one way message boxes go out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QEventLoop;

constexpr const char* kApplicationTitle = "VEM Varnok";

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;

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
  // The message loop RunMessageLoop runs, while it runs.
  QEventLoop* MainLoop = nullptr;
  // Length of a timer tick; tests shorten it before the window is created.
  int TickMs = 1000;
  // Tests answer message boxes here instead of showing them.
  std::function<void(const ShownMessage&)> MessageBoxHook;
};

extern ApplicationState App;

// Back to the start state. For tests; keeps nothing.
void ResetApplication();
// Every subsystem back to its start state (application, drive access,
// channel, evaluation, update sequence, desktop session, history, progress). For tests
// and benchmarks that run the tool more than once in one process.
void ResetProgramState();

// True when the argument, lower-cased by the system's locale rules, is "/au".
bool IsAutoSwitch(const std::string& argument);
// True when one argument is "/au". Index 0, the program's own path, is not
// an argument.
bool ScanAutoMode(const std::vector<std::string>& arguments);

// A modal box with the caption (none when null), an OK button and, with
// MB_ICONINFORMATION, the information icon; `informative`, when given, is
// the box's informative text under the main one. In a headless run the
// caption and text go to stderr instead, the informative text as a second
// line, and the box counts as confirmed.
void ShowMessageBox(const char* text, const char* caption, unsigned flags, const std::string& informative = {});
// Ends the wait of the box ShowMessageBox shows, if one is open.
void CloseOpenBox();

// Asks the message loop to end once the running handler has returned. The
// request is queued: it also holds when made before the loop runs, and no
// window is asked whether it may close (a busy window would refuse).
void TerminateApplication();
// Runs the message loop until TerminateApplication (or the last window
// closing) ends it; returns App.ExitStatus.
int RunMessageLoop();
