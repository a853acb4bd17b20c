// The application object's share of program-wide state: the unattended
// switch, the busy flag, termination and the one way message boxes go out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/run.h"
#include "update/view.h"  // ShowMessageBox

class QEventLoop;


// Every subsystem back to its start state (application, drive access,
// channel, evaluation, update sequence, desktop session, history, progress,
// the run's clock). For tests
// and benchmarks that run the tool more than once in one process.
void ResetProgramState();

// True when the argument, lower-cased by the system's locale rules, is "/au".
bool IsAutoSwitch(const std::string& argument);
// True when one argument is "/au". Index 0, the program's own path, is not
// an argument.
bool ScanAutoMode(const std::vector<std::string>& arguments);

// A modal box with the caption (none when null), an OK button and, with
// MB_ICONINFORMATION, the information icon; the informative text, when
// given, under the main one. In a headless run the caption and text go to
// stderr instead, the informative text as a second line, and the box counts
// as confirmed. The views show their boxes here (app/program_view.h).
void ShowBoxOnScreen(const ShownMessage& message);
// Where a view shows a box when a display is there: ShowBoxOnScreen once
// the window's part of the program is in use (UseScreenBoxes), else null.
extern void (*BoxOnScreen)(const ShownMessage& message);
extern void (*CloseBoxOnScreen)();
void UseScreenBoxes();
// Ends the wait of the box ShowBoxOnScreen shows, if one is open.
void CloseOpenBox();

// Asks the message loop to end once the running handler has returned. The
// request is queued: it also holds when made before the loop runs, and no
// window is asked whether it may close (a busy window would refuse).
void TerminateApplication();
// Runs the message loop until TerminateApplication (or the last window
// closing) ends it; returns App.ExitStatus.
int RunMessageLoop();
// The loop RunMessageLoop runs, while it runs.
QEventLoop* RunningLoop();
// Ends that loop now with App.ExitStatus (the last window closed).
void ExitMessageLoop();
