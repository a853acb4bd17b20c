/*
 * Holds the shared application and end-request state, each resettable to its defaults.
 */
#include "update/run.h"

ApplicationState App;

void ResetApplication() { App = ApplicationState{}; }

EndRequestState EndRequests;

void ResetEndRequests() { EndRequests = EndRequestState{}; }
