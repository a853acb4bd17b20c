#include "win/end_requests.h"

#include <cstdio>

#include "app/application.h"
#include "platform/windows/session_services.h"
#include "update/console_text.h"
#include "update/endings.h"
#include "update/view.h"
#include "win/message_loop.h"

EndRequestState EndRequests;

void WatchEndRequests() {
  MessageLoop.OnWake = TakeEndRequests;
  if (!WatchConsoleControl(MessageLoop.Wake)) std::fputs("varnok: Ctrl-C cannot be caught\n", stderr);
}

void TakeEndRequests() {
  while (const char* name = TakeConsoleControl()) OnEndRequest(name);
}

void OnEndRequest(const char* name) {
  if (EndRequests.Received == nullptr) EndRequests.Received = name;
  // The run is ending already, with its own status.
  if (App.TerminateRequested) return;
  if (App.BusyFlag && !EndRequests.EndingReached) {
    if (!EndRequests.Announced) {
      EndRequests.Announced = true;
      EndOpenLine();
      std::fprintf(stderr, "varnok: %s received; the update finishes first, then the run ends\n", name);
    }
    return;
  }
  std::fprintf(stderr, "varnok: %s received; the run ends\n", name);
  // A printed box needs no confirming; the ending follows.
  if (EndRequests.EndingReached) return;
  // Nothing may start the update any more.
  View().StopCountdown();
  View().EnableUpdate(false);
  EndRun(Ending::Closed);
  EndRequests.EndedRun = true;
}
