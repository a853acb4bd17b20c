// Requests from outside to end the run: Ctrl-C, Ctrl-Break and the
// console's close. While the update runs, a request waits for the update's
// own ending, since a drive cut off mid-flash is left half-written. Before
// the update a request ends the run at once.
#pragma once

struct EndRequestState {
  bool Announced = false;      // stderr said that the update finishes first
  const char* Received = nullptr;  // the first request's name
  bool EndingReached = false;  // the run's ending is decided
  bool EndedRun = false;       // a request ended the run before any update
};

extern EndRequestState EndRequests;

// Starts watching the console's requests; they come in through the loop.
void WatchEndRequests();
// Handles the requests that wait now.
void TakeEndRequests();
// What one request does.
void OnEndRequest(const char* name);
