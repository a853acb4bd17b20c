#pragma once

#include <gtest/gtest.h>

#include "drive/channel.h"
#include "drive/discovery.h"
#include "tests/support/emulated_layer.h"

// Every test starts with no layer loaded, an empty channel and no emulated
// devices: state left set would follow later tests.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Emu().Reset();
    ResetDriveAccess();
    ResetChannel();
    Channel.Hooks = ChannelHooks{};
    DriveAccess.LayerDirectory = EmuLayerDirectory();
  }
  void TearDown() override {
    ResetDriveAccess();
    ResetChannel();
    Channel.Hooks = ChannelHooks{};
    Emu().Reset();
  }
  // One drive at adapter 0, target 0, loaded and selected.
  void LoadOneDrive(const std::string& extra = "") {
    ConfigureDrives("adapter 0 targets 8\ndrive d 0 0\n" + extra);
    ASSERT_TRUE(LoadAspi());
    ASSERT_EQ(DriveAccess.DriveCount, 1);
    DriveAccess.CurrentDrive = 0;
    Emu().TraceClear();
  }
};
