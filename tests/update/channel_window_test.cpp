// The channel's worker path with the real window: the bar moves and the
// window keeps handling its events while a slow flash request runs.
#include <QProgressBar>
#include <QTimer>

#include "drive/commands.h"
#include "tests/support/emulated_window_fixture.h"

class ChannelWindowTest : public EmulatedWindowTest {
 protected:
  void SetUp() override {
    EmulatedWindowTest::SetUp();
    Channel.WorkerSliceMs = 200;
  }
  TfrmMain& OpenWithSlowFlash(int delayMs) {
    ConfigureDrives("adapter 0 targets 8\ndrive d 0 0 revision RA6K\nfault d delay write-flash " +
                    std::to_string(delayMs) + "\n");
    TfrmMain& form = OpenShown();
    DriveAccess.CurrentDrive = 0;
    return form;
  }
};

TEST_F(ChannelWindowTest, SlowFlashWriteStepsTheBarAndKeepsTheWindowAlive) {
  TfrmMain& form = OpenWithSlowFlash(700);
  form.ProgressBar1->setRange(0, 60);
  form.ProgressBar1->setValue(0);
  form.Timer1->start();
  const int ticksBefore = form.Timer1Ticks;
  ASSERT_TRUE(WriteFlash(0, 0x8000));
  EXPECT_EQ(form.ProgressBar1->value(), 3);
  EXPECT_GT(form.Timer1Ticks, ticksBefore);  // timer events were handled during the request
}

// The flash write hangs until the bar has stepped twice; the layer then ends
// it, so the count of steps does not hang on how fast the machine runs.
TEST_F(ChannelWindowTest, BarWrapsFromItsMaximumToItsMinimum) {
  ConfigureDrives("adapter 0 targets 8\ndrive d 0 0 revision RA6K\nfault d hang write-flash\n");
  TfrmMain& form = OpenShown();
  DriveAccess.CurrentDrive = 0;
  form.ProgressBar1->setRange(0, 1);
  form.ProgressBar1->setValue(1);
  static void (*windowStep)();
  static int steps;
  windowStep = Channel.Hooks.StepProgress;
  steps = 0;
  Channel.Hooks.StepProgress = [] {
    windowStep();
    if (++steps == 2) Emu().Reset();  // ends the hung request with SS_ABORTED
  };
  EXPECT_FALSE(WriteFlash(0, 0x8000));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(form.ProgressBar1->value(), 1);  // 1 -> 0 -> 1
}
