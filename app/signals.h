// Requests from outside to end the run: SIGTERM (a configuration manager's
// time-out), SIGINT (Ctrl-C), SIGHUP (a dropped terminal or ssh session)
// and SIGQUIT. The handler only writes the signal's number into a pipe; the
// message loop reads it. While the update runs, the request waits for the
// update's own ending, since a drive cut off mid-flash is left half-written.
// Before the update a request ends the run at once.
#pragma once

struct SignalState {
  bool Announced = false;      // stderr said that the update finishes first
  int Received = 0;            // the first request's signal, 0 for none
  bool EndingReached = false;  // the run's ending is decided (its box may be up)
  bool EndedRun = false;       // a request ended the run before any update
};

extern SignalState Signals;

// Ignores SIGPIPE and SIGTTOU: a reader or terminal that went away must not
// end or stop a run whose output nobody reads any more.
void IgnoreGoneOutput();

// Installs the handlers and watches their pipe from the message loop. Call
// once the application object exists.
void WatchEndRequests();

// What a received request does (the pipe's reader calls it).
void OnEndRequest(int signal);
// Called by an ending before its box: a request from now on confirms the
// box, and the ending goes on with its own status.
void NoteEndingReached();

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
