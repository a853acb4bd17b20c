// The tool's window on Windows: a native dialog over the update core, the
// same controls, texts and keys as the window on Linux.
#pragma once

// Builds the window, makes it the update's view, runs the start-up
// evaluation, shows the window and handles its messages until the run ends
// (App.ExitStatus then holds the status). True once the run has ended.
bool RunWindowView();
