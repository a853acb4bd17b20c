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

TEST_F(ChannelWindowTest, BarWrapsFromItsMaximumToItsMinimum) {
  TfrmMain& form = OpenWithSlowFlash(500);
  form.ProgressBar1->setRange(0, 1);
  form.ProgressBar1->setValue(1);
  ASSERT_TRUE(WriteFlash(0, 0x8000));
  EXPECT_EQ(form.ProgressBar1->value(), 1);  // 1 -> 0 -> 1
}
