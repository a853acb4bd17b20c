// The channel's worker path with the real window: the bar moves and the
// window keeps handling its events while a flash request runs, and a request
// the drive never answers ends the update at its bound.
#include <QCloseEvent>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTimer>
#include <functional>
#include <vector>

#include "drive/commands.h"
#include "tests/update/update_fixture.h"

using namespace package_fixture;
using namespace update_fixture;

namespace {

// Counts the paint events that reach a widget; the first one may end the
// request the test is waiting in.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  std::function<void()> onFirstPaint;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && ++paints == 1 && onFirstPaint) onFirstPaint();
    return false;
  }
};

}  // namespace

class ChannelWindowTest : public EmulatedWindowTest {
 protected:
  TfrmMain& OpenWithHungFlash() {
    ConfigureDrives("adapter 0 targets 8\ndrive d 0 0 revision RA6K\nfault d hang write-flash\n");
    TfrmMain& form = OpenShown();
    DriveAccess.CurrentDrive = 0;
    return form;
  }
};

// The flash write hangs until the window has been repainted and has refused
// a close: both happen long before the bar's first step.
TEST_F(ChannelWindowTest, WindowIsRepaintedAndRefusesToCloseWhileAFlashWriteRuns) {
  TfrmMain& form = OpenWithHungFlash();
  Channel.WorkerSliceMs = 3600 * 1000;
  form.ProgressBar1->setRange(0, 60);
  form.ProgressBar1->setValue(0);
  App.BusyFlag = 1;  // as during an update
  PaintCounter counter;
  form.installEventFilter(&counter);
  bool closeRefused = false;
  counter.onFirstPaint = [&] {
    QTimer::singleShot(0, &form, [&] {
      closeRefused = !form.close() && form.isVisible();
      Emu().Reset();  // ends the hung write
    });
  };
  form.update();
  EXPECT_FALSE(WriteFlash(0, 0x8000));
  form.removeEventFilter(&counter);
  App.BusyFlag = 0;
  EXPECT_GE(counter.paints, 1);
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(form.ProgressBar1->value(), 0);  // no step: only the message pump ran
}

// The flash write hangs until the bar has stepped twice; the layer then ends
// it, so the count of steps does not hang on how fast the machine runs.
TEST_F(ChannelWindowTest, BarWrapsFromItsMaximumToItsMinimum) {
  TfrmMain& form = OpenWithHungFlash();
  Channel.WorkerSliceMs = 200;
  form.ProgressBar1->setRange(0, 1);
  form.ProgressBar1->setValue(1);
  static void (*windowStep)();
  static std::vector<int> values;
  windowStep = Channel.Hooks.StepProgress;
  values.clear();
  Channel.Hooks.StepProgress = [] {
    windowStep();
    values.push_back(frmMain->ProgressBar1->value());
    if (values.size() == 2) Emu().Reset();  // ends the hung request with SS_ABORTED
  };
  EXPECT_FALSE(WriteFlash(0, 0x8000));
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0], 0);  // from its maximum to its minimum
  EXPECT_EQ(values[1], 1);
}

// A drive that never answers a flash request: the update ends at the
// channel's bound through the request's own failure path.
TEST_F(UpdateTest, FlashRequestTheDriveNeverAnswersEndsTheUpdateAtTheBound) {
  struct {
    const char* what;
    std::string fault;
    char commitVariant;
    const char* kinds;  // traced: a hung request never is
    Ending ending;
  } cases[] = {
      {"tenth write", "fault d hang write-flash nth 10\n", 0, "wflash*9", Ending::WriteFailed},
      {"mode-2 commit", "fault d hang commit\n", 'Y', "wflash*52", Ending::CommitFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Every flash request of the update has this bound; the writes that
    // answer take a millisecond or so, far below it even on a loaded machine.
    Channel.FlashRequestBoundMs = 1000;
    UseOwnPackage("RMX-920", "RA93");
    SetCommitVariant(block, c.commitVariant);
    ASSERT_EQ(CheckPackage(block.data()), "");
    Start(Drive("d", 0, "RA6K", c.fault));
    Click();
    std::vector<std::string> kinds = Kinds();
    kinds.erase(kinds.begin(), kinds.begin() + 6);  // the gates and the eject
    EXPECT_EQ(kinds, Expand(c.kinds));
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, EndingOf(c.ending).text);
  }
}
