// The program around the update on Windows, shared by the console and the
// window: the loop's end, requests from outside, the power supply, sleep
// held off, and boxes (MessageBoxA where a display is wanted, else on
// stderr). It shows nothing else: it serves before a view is built.
#pragma once

#include "update/view.h"

class WinProgramView : public QuietView {
 public:
  void ShowBox(const ShownMessage& message) override;
  void EndProgram() override;
  void TakeEndRequests() override;
  bool BatteryTooLow() override;
  void BeginFlashWrite() override;
  void EndFlashWrite() override;
};
