// Runs without a display: over ssh, from a scheduler or a configuration
// manager. Nobody can confirm a box there, so boxes are printed and count as
// confirmed; a run without "/au" prints what it found and ends.
#pragma once

#include <string>

struct ShownMessage;
class TfrmMain;

// True without an X or Wayland display, or on the offscreen platform.
// Arguments are the values of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// (null when unset).
bool RunsHeadless(const char* display, const char* waylandDisplay, const char* platform);

// Decides App.Headless from the environment, and for a headless run picks
// the offscreen platform, which needs no display. Call before the
// application object exists.
void DecideHeadless();

// The line a headless run prints for a box: "CAPTION: TEXT", the text's line
// breaks as blanks; a box without caption prints only its text. Its
// informative text, if any, follows on a second line.
std::string MessageBoxLine(const ShownMessage& message);
void PrintMessageBox(const ShownMessage& message);

// One line per drive of the DriveTable: position, identification, revision,
// and whether this release may go to it and why not. Asks each drive for its
// identification again, and reads (never writes) the parameter page of the
// drive an update would take. Call after the start-up evaluation.
std::string DriveListText(TfrmMain& form);
