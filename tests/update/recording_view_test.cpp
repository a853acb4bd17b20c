// The update core without a window or any Qt: a recording view stands in
// for the window, and the emulated drive for the real one. What the view is
// asked to show, and what the drive receives, are the whole of what a person
// and the drive see of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drive/channel.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"
#include "tests/support/emulated_layer.h"
#include "update/console_text.h"
#include "update/endings.h"
#include "update/evaluation.h"
#include "update/history.h"
#include "update/progress.h"
#include "update/run_clock.h"
#include "update/update_sequence.h"
#include "update/view.h"

namespace {

// Every call, in order, as one line; ticks pass at once. As the clock's
// source it notes the countdown's start and stop, and each wait with the
// ticks it took.
class RecordingView final : public UpdateView, public TickSource {
 public:
  std::vector<std::string> calls;
  std::vector<ShownMessage> boxes;
  bool batteryLow = false;

  void ShowTitle(const char* title) override { Note("title " + std::string(title)); }
  void ShowRelease(const std::string& text) override { Note("release " + text); }
  void ListDrive(int position, const std::string& entry) override {
    Note("list " + std::to_string(position) + " " + entry);
  }
  void SelectDrive(int position) override { Note("select " + std::to_string(position)); }
  void FocusDriveList() override { Note("focus list"); }
  void ShowRevision(const std::string& revision) override { Note("revision " + revision); }
  void ShowNoDrive(bool controls) override { Note(controls ? "no drive, no controls" : "no drive"); }
  void ShowControls() override { Note("controls"); }
  void Lock() override { Note("lock"); }
  void EnableUpdate(bool enabled) override { Note(enabled ? "update on" : "update off"); }
  void SetSystemMenu(bool present) override { Note(present ? "system menu" : "no system menu"); }
  void SetProgressRange(int minimum, int maximum) override {
    Note("range " + std::to_string(minimum) + " " + std::to_string(maximum));
  }
  void SetProgressPosition(int position) override { Note("position " + std::to_string(position)); }
  void ShowBox(const ShownMessage& message) override {
    boxes.push_back(message);
    Note("box");
  }
  void StartUpdateSoon() override { Note("start soon"); }
  void EndProgram() override {
    App.TerminateRequested = true;
    Note("end");
  }
  void TakeEndRequests() override {}
  bool BatteryTooLow() override { return batteryLow; }
  void BeginFlashWrite() override { Note("flash write begins"); }
  void EndFlashWrite() override { Note("flash write ends"); }

  void StartTimer(ClockTimer timer) override {
    running_[Index(timer)] = true;
    if (timer == ClockTimer::Countdown)
      Note("countdown");
    else
      waited_ = 0;
  }
  void StopTimer(ClockTimer timer) override {
    running_[Index(timer)] = false;
    Note(timer == ClockTimer::Countdown ? "stop countdown" : "wait " + std::to_string(waited_));
  }
  bool TimerRunning(ClockTimer timer) const override { return running_[Index(timer)]; }
  // The next tick comes at once.
  void AwaitEvents() override {
    ++waited_;
    WaitTimerTicked();
  }

  bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

 private:
  bool running_[2] = {};
  int waited_ = 0;
  static int Index(ClockTimer timer) { return timer == ClockTimer::Wait ? 0 : 1; }
  void Note(const std::string& call) { calls.push_back(call); }
};

class RecordingViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Emu().Reset();
    DriveAccess.LayerDirectory = EmuLayerDirectory();
    UsePackage(FirmwarePackageBlock);
    SetView(&view);
    UseTickSource(&view);
  }
  void TearDown() override {
    SetView(nullptr);
    UseTickSource(nullptr);
    ReleaseAspi();
    Reset();
    Emu().Reset();
  }
  static void Reset() {
    ResetApplication();
    ResetDriveAccess();
    ResetChannel();
    ResetEvaluation();
    ResetUpdateSequence();
    ResetHistory();
    ResetProgress();
    ResetRunClock();
    ResetEndRequests();
    ResetHeadlessProgress();
  }
  // The evaluation against one drive at 0:0, then the update.
  void Run(const std::string& revision, const std::string& settings = "") {
    ConfigureDrives("adapter 0 targets 8\ndrive d 0 0 revision " + revision + " new-revision RA7D\n" + settings);
    StartupEvaluation();
    RunUpdate();
  }
  int FlashWrites() const {
    int writes = 0;
    for (const std::string& cdb : TracedCdbs()) writes += cdb.find(" F30F82") != std::string::npos;
    return writes;
  }
  std::string DriveRevision(int target = 0) const {
    char revision[5] = {};
    EXPECT_EQ(Emu().Revision(0, target, revision), 0);
    return revision;
  }

  RecordingView view;
};

TEST_F(RecordingViewTest, UnattendedUpdateShowsTheDriveLocksWritesAndEnds) {
  App.AutoMode = true;
  Run("RA6K");
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(), "RA7D");
  EXPECT_EQ(FlashWrites(), 52);
  EXPECT_TRUE(view.boxes.empty());  // "updated" is informational: no box in an unattended run
  const std::string entryBefore = "VEM     RPX-650 DVD-RW  RA6K  (0:0)";
  const std::string entryAfter = "VEM     RPX-650 DVD-RW  RA7D  (0:0)";
  const std::vector<std::string> expected = {
      "title Firmware Update Tool ver 5.4_C3 for Norvik", "lock", "release RA7D", "list 0 " + entryBefore,
      "select 0", "revision RA6K", "controls", "countdown",
      // the update
      "stop countdown", "lock", "no system menu", "select 0", "wait 3", "flash write begins",
      "range 0 " + std::to_string(Package.TransferParameters.ProgressMax), "wait 5",
      "position " + std::to_string(Package.TransferParameters.ProgressMax * 4 / 5),
      "position " + std::to_string(Package.TransferParameters.ProgressMax), "list 0 " + entryAfter, "select 0",
      "focus list", "revision RA7D", "stop countdown", "end", "flash write ends"};
  EXPECT_EQ(view.calls, expected);
}

struct EndingCase {
  const char* name;
  std::string revision;
  std::string settings;
  bool batteryLow;
  Ending ending;
  int flashWrites;
};

const EndingCase kEndings[] = {
    {"updated", "RA6K", "", false, Ending::Updated, 52},
    {"already current", "RA7D", "", false, Ending::AlreadyCurrent, 0},
    {"wrong letter", "RB6K", "", false, Ending::DriveRefusedByLetter, 0},
    {"low battery", "RA6K", "", true, Ending::LowBattery, 0},
    {"write fails", "RA6K", "fault d fail write-flash nth 10 status err\n", false, Ending::WriteFailed, 10},
};

TEST_F(RecordingViewTest, EachEndingIsShownOnceWithItsStatus) {
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    view = RecordingView{};
    view.batteryLow = c.batteryLow;
    Run(c.revision, c.settings);
    const EndingRow& row = EndingOf(c.ending);
    EXPECT_EQ(App.ExitStatus, row.exitStatus);
    EXPECT_EQ(FlashWrites(), c.flashWrites);
    ASSERT_EQ(view.boxes.size(), row.text ? 1u : 0u);
    if (row.text) {
      EXPECT_EQ(view.boxes[0].Text, row.text);
    }
    EXPECT_EQ(view.Called("system menu"), row.restoresSystemMenu);
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "end"), 1);
    EXPECT_EQ(Progress.EndingName, row.name);
  }
}

// A request from outside that ended the run first: the update's own ending
// shows nothing and keeps the status the request left.
TEST_F(RecordingViewTest, RunEndedFromOutsideShowsNoEnding) {
  EndRequests.EndedRun = true;
  App.ExitStatus = 0;
  Run("RB6K");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_FALSE(view.Called("end"));
  EXPECT_EQ(App.ExitStatus, 0);
}

// The display only shows the list: which entry is selected is the update's
// own record. The drive the person picks is the one written, the other
// keeps its firmware.
TEST_F(RecordingViewTest, ThePickedDriveIsTheOneWritten) {
  for (int pick : {0, 1}) {
    SCOPED_TRACE(pick);
    TearDown();
    SetUp();
    view = RecordingView{};
    ConfigureDrives(
        "adapter 0 targets 8\n"
        "drive a 0 0 revision RA6K new-revision RA7D\n"
        "drive b 0 1 revision RA6K new-revision RA7D\n");
    StartupEvaluation();
    PickDrive(pick);
    RunUpdate();
    for (int target : {0, 1}) EXPECT_EQ(DriveRevision(target), target == pick ? "RA7D" : "RA6K") << target;
    EXPECT_EQ(App.ExitStatus, EndingOf(Ending::Updated).exitStatus);
    EXPECT_TRUE(view.Called("select " + std::to_string(pick)));
  }
}

}  // namespace
