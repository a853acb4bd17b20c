// Program-wide state is reset around every test: a flag or a loaded layer
// left behind would follow later tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/application.h"
#include "app/desktop_session.h"
#include "update/history.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

// Handles events until the condition holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    App.TickMs = 20;
    App.MessageBoxHook = [this](const ShownMessage& message) { messages.push_back(message); };
    DriveAccess.LayerDirectory = "/nonexistent-layer-folder";
    UsePackage(FirmwarePackageBlock);
  }
  void TearDown() override {
    window.reset();
    ResetAll();
  }
  static void ResetAll() { ResetProgramState(); }
  TfrmMain& Open() {
    window = std::make_unique<TfrmMain>();
    return *window;
  }
  TfrmMain& OpenShown() {
    Open().show();
    QCoreApplication::processEvents();
    return *window;
  }

  std::vector<ShownMessage> messages;
  std::unique_ptr<TfrmMain> window;
};
