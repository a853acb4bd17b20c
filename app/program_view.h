// The program around the update, shared by the window and the console: the
// message loop's end, requests from outside, the desktop's battery and sleep
// inhibitor, and boxes (on screen where a display is, else on stderr). It
// shows nothing else: it serves until a window or console view is built,
// and as the base of both.
#pragma once

#include "update/view.h"

class ProgramView : public QuietView {
 public:
  void ShowBox(const ShownMessage& message) override;
  void EndProgram() override;
  void TakeEndRequests() override;
  bool BatteryTooLow() override;
  void BeginFlashWrite() override;
  void EndFlashWrite() override;
};
