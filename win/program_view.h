// The program around the update on Windows, shared by the console and the
// window: the loop's end, requests from outside, the power supply, sleep
// held off, and boxes (MessageBoxA where a display is wanted, else on
// stderr). Its own display does nothing: it serves before a view is built.
#pragma once

#include "update/view.h"

class WinProgramView : public UpdateView {
 public:
  void ShowTitle(const char*) override {}
  void ShowRelease(const std::string&) override {}
  void ListDrive(int, const std::string&) override {}
  void SelectDrive(int) override {}
  int SelectedDrive() const override { return -1; }
  void FocusDriveList() override {}
  void ShowRevision(const std::string&) override {}
  void ShowNoDrive(bool) override {}
  void ShowControls() override {}
  void Lock() override {}
  void EnableUpdate(bool) override {}
  void SetSystemMenu(bool) override {}
  void StartCountdown() override {}
  void StopCountdown() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  int ProgressMaximum() const override { return 0; }
  void WaitTicks(int32_t) override {}
  void StartUpdateSoon() override {}

  void ShowBox(const ShownMessage& message) override;
  void EndProgram() override;
  void TakeEndRequests() override;
  bool EndedFromOutside() override;
  void NoteEndingReached() override;
  bool BatteryTooLow() override;
  void BeginFlashWrite() override;
  void EndFlashWrite() override;
};
