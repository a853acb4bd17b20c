// Lets the command channel wait for a worker-path request inside the GUI
// thread's event loop: the thread sleeps until a message comes, the bar's
// next step is due, or the worker ends the request. Nothing polls.
#pragma once

// Sets the channel's WaitForMessages and WakeWaiter hooks. Call on the GUI
// thread, once the application object exists.
void WaitForRequestsInEventLoop();
