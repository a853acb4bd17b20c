// The real window against emulated drives: the layer is reset around every
// test, since devices or faults left configured would follow later tests.
#pragma once

#include "tests/support/emulated_layer.h"
#include "tests/support/window_fixture.h"

class EmulatedWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Emu().Reset();
    DriveAccess.LayerDirectory = EmuLayerDirectory();
  }
  void TearDown() override {
    WindowTest::TearDown();
    Emu().Reset();
  }
};
