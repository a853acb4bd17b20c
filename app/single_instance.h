// One running copy per user: the first copy holds a lock file and listens on
// a local socket, both in a folder only this user can enter; a later copy
// asks it to come forward and ends.
#pragma once

#include <QString>

struct SingleInstanceState {
  // A peer that has not sent its request by then is dropped.
  int PeerTimeoutMs = 2000;
  // Connections served at once; a later one is dropped at once.
  int MaxPeers = 8;
  // How long a later copy keeps trying to reach a first copy that holds the
  // lock but does not answer (it may be starting) before it gives up.
  int ReachMs = 3000;
};

extern SingleInstanceState SingleInstance;

// The socket's path for this user: "<folder>/VEM Varnok", the folder being
// the runtime folder when it is this user's and private, else
// "varnok-<uid>" in the temporary folder, made private. The lock file is the
// same path with ".lock" added. Empty when no such folder can be had.
QString SingleInstanceKey();

// True when the caller must end: another copy was asked to come forward, or
// another copy holds the lock but cannot be reached (a message box says so),
// or no private folder can be had (a message box says so). Otherwise this
// copy holds the lock, listens for later copies and gets false.
bool AnotherCopyRunning();

// Stops listening, drops every peer, releases the lock and sets the settings
// back. For tests and the end of the run.
void StopSingleInstanceServer();
