// One running copy per user: the first copy holds a lock file and listens on
// a Unix-domain socket, both in a folder only this user can enter, and holds
// a socket bound to a name of this user's in the abstract namespace, which
// removing that folder cannot take away; a later copy asks it to come forward
// and ends.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "update/endings.h"

struct SingleInstanceState {
  // A peer that has not sent its request by then is dropped.
  int PeerTimeoutMs = 2000;
  // Connections served at once; a later one is dropped at once.
  int MaxPeers = 8;
  // How long a later copy keeps trying to reach a first copy that holds the
  // lock but does not answer (it may be starting) before it gives up.
  int ReachMs = 3000;
  // Root's folder when there is no runtime folder. Nobody else can make
  // anything in /run.
  std::string RootFolder = "/run/varnok";
};

extern SingleInstanceState SingleInstance;

// The folder the copies meet in: the runtime folder when it is this user's
// and private; else RootFolder for root, and "~/.cache/varnok" for other
// users (home from HOME, or from the account when HOME is unset), made 0700
// and checked to be this user's own folder that nobody else may enter.
// Empty when no such folder can be had.
QString SingleInstanceFolder();

// The socket's path, "<folder>/VEM Varnok"; the lock file is the same path
// with ".lock" added. Empty when there is no private folder.
QString SingleInstanceKey();

// The one-copy check. Nothing when this copy is the first: it now holds the
// lock and listens for later copies. Otherwise the ending of this run, its
// message already shown once: SecondCopy when the first copy came forward,
// or AnotherCopyRunning with "/au" (the first copy comes forward too);
// OneCopyCheckFailed when a first copy holds the lock or the hold but does
// not answer, the hold's name is another user's or cannot be had, or there
// is no private folder.
std::optional<Ending> SingleInstanceEnding(bool autoMode);

// Stops listening, drops every peer, removes the socket, releases the lock
// and the hold, and sets the settings back. For tests and the end of the run.
void StopSingleInstanceServer();

// What a later copy's request does in this one: the window sets it to bring
// itself (or its open box) to the front. Null: nothing to show.
extern void (*OnComeForward)();
