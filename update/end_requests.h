// Requests from outside to end the run (a signal, Ctrl-C, the console's
// close), as every system takes them once its host has read one. While the
// update runs, a request waits for the update's own ending, since a drive
// cut off mid-flash is left half-written. Before the update a request ends
// the run at once.
#pragma once

struct EndRequestState {
  bool Announced = false;          // stderr said that the update finishes first
  const char* Received = nullptr;  // the first request's name
  bool EndingReached = false;      // the run's ending is decided (its box may be up)
  bool EndedRun = false;           // a request ended the run before any update
};

extern EndRequestState EndRequests;

void ResetEndRequests();

// What one request does; `name` says which ("SIGTERM", "Ctrl-C"), for
// stderr. True when a box open now counts as confirmed: the run's ending
// follows it.
bool OnEndRequest(const char* name);

// Called by an ending before its box: a request from now on confirms the
// box, and the ending goes on with its own status.
void NoteEndingReached();
