#include "update/end_requests.h"

#include <cstdio>

#include "update/console_text.h"
#include "update/endings.h"
#include "update/run.h"
#include "update/run_clock.h"
#include "update/view.h"

bool OnEndRequest(const char* name) {
  if (EndRequests.Received == nullptr) EndRequests.Received = name;
  // The run is ending already, with its own status.
  if (App.TerminateRequested) return false;
  if (App.BusyFlag && !EndRequests.EndingReached) {
    if (!EndRequests.Announced) {
      EndRequests.Announced = true;
      EndOpenLine();
      std::fprintf(stderr, "varnok: %s received; the update finishes first, then the run ends\n", name);
    }
    return false;
  }
  std::fprintf(stderr, "varnok: %s received; the run ends\n", name);
  // An ending's box counts as confirmed; the ending follows.
  if (EndRequests.EndingReached) return true;
  // Nothing may start the update any more: not the automatic start, not a
  // click waiting in the queue.
  StopCountdown();
  View().EnableUpdate(false);
  EndRun(Ending::Closed);
  EndRequests.EndedRun = true;
  return true;
}
