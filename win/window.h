// The Win32 window over the update, where a build has one.
#pragma once

// Opens the window, runs the update's message loop until the run ends and
// returns true; false when this build has no window (the console runs).
bool RunWindowView();
