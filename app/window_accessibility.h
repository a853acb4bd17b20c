// What a screen reader is told about the window, beyond what each control
// tells by itself: the window is a frame whose parts are read as the screen
// shows them, top to bottom and left to right (the title bar the window
// draws itself first); the drive list is named by what it is, its entry is
// its value; the bar's value is the percentage the status line gives.
#pragma once

class QMessageBox;
class QProgressBar;

// Installs the interfaces above for TfrmMain, its drive list (cbDrv), its
// bar (ProgressBar1) and its own title bar (Strip); once per process, before
// the window is built.
void InstallWindowAccessibility();

// Tells a screen reader that the bar's value changed (after the progress
// did); nothing while no screen reader listens.
void NoteProgressValueChanged(QProgressBar* bar);

// The bar's value as a screen reader reads it: the percentage of chunks
// written, as the status line says it.
int ProgressPercentShown();

// A box's name for a screen reader: its caption, or the tool's name where it
// has none (its title bar then stays blank); its text and the text under it
// come before its buttons.
void MakeBoxReadable(QMessageBox& box, bool hasCaption);
