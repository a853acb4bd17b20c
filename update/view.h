// The one way the update reaches whoever shows it: the window, the console
// of a run without a display, or a test's recording. The update calls these
// and nothing else of the program around it.
#pragma once

#include <cstdint>
#include <string>

#include "update/run.h"

class UpdateView {
 public:
  virtual ~UpdateView() = default;

  // The caption, set again when the evaluation starts.
  virtual void ShowTitle(const char* title) = 0;
  // The release's label as the revision after the update ("-" where the
  // picked drive cannot take it).
  virtual void ShowRelease(const std::string& text) = 0;
  // The drive list's entry at `position`: added when it is the next one,
  // replaced when it exists.
  virtual void ListDrive(int position, const std::string& entry) = 0;
  virtual void SelectDrive(int position) = 0;
  virtual void FocusDriveList() = 0;
  // The selected drive's revision.
  virtual void ShowRevision(const std::string& revision) = 0;
  // While no update runs: why the selected drive cannot take the release
  // (DriveNoteText), in the place the update's progress takes later; empty
  // when it can. A view without such a place shows nothing.
  virtual void ShowDriveNote(const std::string&) {}
  // Nothing to offer: the drive list goes, and with `controls` UPDATE and
  // CANCEL too.
  virtual void ShowNoDrive(bool controls) = 0;
  virtual void ShowControls() = 0;
  // UPDATE, CANCEL and the list stop taking clicks.
  virtual void Lock() = 0;
  virtual void EnableUpdate(bool enabled) = 0;
  // Shows or removes the system menu, and with it every caption button.
  virtual void SetSystemMenu(bool present) = 0;
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // A modal box, confirmed when this returns.
  virtual void ShowBox(const ShownMessage& message) = 0;
  // Starts the update once the message loop runs (the evaluation's
  // automatic start may come before it does).
  virtual void StartUpdateSoon() = 0;

  // The program around the update.
  // Asks the message loop to end once the running handler has returned.
  virtual void EndProgram() = 0;
  // Handles a request from outside (a signal) that came in meanwhile.
  virtual void TakeEndRequests() = 0;
  // True when the computer runs on a battery too low to write the flash.
  virtual bool BatteryTooLow() = 0;
  // Before the first flash write: sleep blocked, the display's loss held.
  virtual void BeginFlashWrite() = 0;
  // Every ending lets the machine sleep again.
  virtual void EndFlashWrite() = 0;
};

// Shows nothing. The base of views that show boxes alone, or the stages on
// a console: before a window exists, in a run without a display, or in a
// run of the update's parts.
class QuietView : public UpdateView {
 public:
  void ShowTitle(const char*) override {}
  void ShowRelease(const std::string&) override {}
  void ListDrive(int, const std::string&) override {}
  void SelectDrive(int) override {}
  void FocusDriveList() override {}
  void ShowRevision(const std::string&) override {}
  void ShowNoDrive(bool) override {}
  void ShowControls() override {}
  void Lock() override {}
  void EnableUpdate(bool) override {}
  void SetSystemMenu(bool) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void StartUpdateSoon() override {}
};

// The view the update talks to; a silent one (every box confirmed)
// while none is set.
UpdateView& View();
// Null puts the silent one back.
void SetView(UpdateView* view);

// A box through the view.
void ShowMessageBox(const char* text, const char* caption, unsigned flags, const std::string& informative = {});
