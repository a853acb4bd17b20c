// Requests from outside to end the run (a signal, Ctrl-C, the console's
// close), as every system takes them once its host has read one. While the
// update runs, a request waits for the update's own ending, since a drive
// cut off mid-flash is left half-written. Before the update a request ends
// the run at once.
#pragma once

#include "update/run.h"  // EndRequests, what they did so far

// What one request does; `name` says which ("SIGTERM", "Ctrl-C"), for
// stderr. True when a box open now counts as confirmed: the run's ending
// follows it.
bool OnEndRequest(const char* name);
