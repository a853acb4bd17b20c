// Shows how far the update has come: the status line under the window's
// bar, the lines of a headless run on stderr, and a desktop notification
// when the run ends while the window is not the active one.
#pragma once

#include <QString>

#include "update/progress.h"

// The status line's height with its margin: the window grows by it. Room for
// three rows: the stage, the caution while the flash changes, the warnings.
constexpr int kStatusLineHeight = 48;

// The hook the window gives the update (Progress.Changed).
void ShowProgress();
