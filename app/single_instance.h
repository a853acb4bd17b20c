// One running copy per user: the first copy listens on a local socket named
// after the application title; a later copy asks it to come forward and ends.
#pragma once

#include <QString>

class QLocalServer;

// The socket name for this user.
QString SingleInstanceKey();

// True when another copy is running and was asked to come forward (the caller
// then ends). Otherwise starts listening for later copies and returns false.
bool AnotherCopyRunning();

// Stops listening. For tests and the end of the run.
void StopSingleInstanceServer();
