// Requests from outside to end the run: SIGTERM (a configuration manager's
// time-out), SIGINT (Ctrl-C), SIGHUP (a dropped terminal or ssh session)
// and SIGQUIT. The handler only writes the signal's number into a pipe; the
// message loop reads it. While the update runs, the request waits for the
// update's own ending, since a drive cut off mid-flash is left half-written.
// Before the update a request ends the run at once.
//
// No other signal from outside may cut an update off either, and none needs
// to end a run: SIGUSR1 and SIGUSR2 print the progress line on stderr and the
// run goes on; the other signals whose default ends the process (timers,
// SIGXFSZ and SIGXCPU of a resource limit, SIGIO, SIGPWR, SIGSTKFLT and the
// real-time signals) are ignored. These hold for the whole run. The faults of
// the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS) keep their default, as do SIGKILL and SIGSTOP, which cannot be caught.
#pragma once

#include "update/end_requests.h"  // what a request does

// Ignores SIGPIPE and SIGTTOU: a reader or terminal that went away must not
// end or stop a run whose output nobody reads any more.
void IgnoreGoneOutput();

// Installs the handlers and watches their pipe from the message loop. Call
// once the application object exists. A signal that is not at its default
// then (ignored by whoever started the tool, or kept by a library) is left
// alone, except for the four requests to end.
void WatchEndRequests();

// Prints "varnok: " and what the update is doing (SIGUSR1, SIGUSR2).
void PrintProgressLine();

// Handles requests that wait in the pipe now. An ending calls it first, so
// a request received during the update is told about before the ending's
// box, however seldom the update let the message loop run.
void TakeEndRequests();

// The display connection during the update. The X11 and Wayland platforms
// end the process at once when they find their connection broken (an X
// server or a compositor that went away): from the first flash request on,
// the tool answers the platform's check itself, so the update goes on to its
// ending, and boxes go to stderr as in a headless run. Only the program
// itself carries that answer (app/display_loss.cpp,
// app/display_loss_wayland.cpp); elsewhere these just keep the flags.
void HoldDisplayLoss();
// Set by that answer: what else HoldDisplayLoss must do.
extern void (*OnHoldDisplayLoss)();
// True once a broken display connection was held off.
bool DisplayLost();
// For the answer: whether a broken connection is held off now; notes one.
bool HoldingDisplayLoss();
void NoteDisplayLost();
