// Requests from outside to end the run: Ctrl-C, Ctrl-Break and the
// console's close. While the update runs, a request waits for the update's
// own ending, since a drive cut off mid-flash is left half-written. Before
// the update a request ends the run at once.
#pragma once

#include "update/end_requests.h"  // what a request does

// Starts watching the console's requests; they come in through the loop.
void WatchEndRequests();
// Handles the requests that wait now.
void TakeEndRequests();
