// Runs without a display: over ssh, from a scheduler or a configuration
// manager. Nobody can confirm a box there, so boxes are printed and count as
// confirmed; a run without "/au" prints what it found and ends. What such a
// run prints is in update/console_text.h.
#pragma once

#include "update/console_text.h"

// True without an X or Wayland display, or on the offscreen platform.
// Arguments are the values of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// (null when unset).
bool RunsHeadless(const char* display, const char* waylandDisplay, const char* platform);

// Decides App.Headless from the environment, and for a headless run picks
// the offscreen platform, which needs no display. Call before the
// application object exists.
void DecideHeadless();
