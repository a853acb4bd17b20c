#include "win/end_requests.h"

#include <cstdio>

#include "platform/windows/session_services.h"
#include "win/message_loop.h"

void WatchEndRequests() {
  MessageLoop.OnWake = TakeEndRequests;
  if (!WatchConsoleControl(MessageLoop.Wake)) std::fputs("varnok: Ctrl-C cannot be caught\n", stderr);
}

void TakeEndRequests() {
  // A box here is printed or the system's own: none waits to be confirmed.
  while (const char* name = TakeConsoleControl()) OnEndRequest(name);
}
