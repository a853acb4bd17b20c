// The run's rules that every host shares, without any host: the clock (a
// scripted tick source stands in for the timers), the status line's text,
// the battery rule and what a request to end does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "update/power.h"
#include "update/progress.h"
#include "update/run_clock.h"

namespace {

// Each wait for events brings one tick of the wait timer, after whatever
// the test scripted for that tick.
class ScriptedTicks final : public TickSource {
 public:
  std::vector<std::string> log;
  std::function<void(int64_t tick)> beforeTick;

  void StartTimer(ClockTimer timer) override {
    running_[Index(timer)] = true;
    log.push_back(std::string("start ") + Name(timer));
  }
  void StopTimer(ClockTimer timer) override {
    running_[Index(timer)] = false;
    log.push_back(std::string("stop ") + Name(timer));
  }
  bool TimerRunning(ClockTimer timer) const override { return running_[Index(timer)]; }
  void AwaitEvents() override {
    if (beforeTick) beforeTick(RunClock.Ticks + 1);
    WaitTimerTicked();
  }

 private:
  bool running_[2] = {};
  static int Index(ClockTimer timer) { return timer == ClockTimer::Wait ? 0 : 1; }
  static const char* Name(ClockTimer timer) { return timer == ClockTimer::Wait ? "wait" : "countdown"; }
};

class RunClockTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTickSource(&ticks); }
  void TearDown() override {
    UseTickSource(nullptr);
    ResetRunClock();
  }
  ScriptedTicks ticks;
};

TEST_F(RunClockTest, WaitReturnsAfterItsTicksAndStopsTheTimer) {
  WaitTicks(3);
  EXPECT_EQ(RunClock.Ticks, 3);
  EXPECT_EQ(RunClock.TicksOfWait, 3);
  EXPECT_FALSE(ticks.TimerRunning(ClockTimer::Wait));
  WaitTicks(1);  // a stopped timer is started again, the wait's count anew
  EXPECT_EQ(RunClock.TicksOfWait, 1);
  EXPECT_EQ(ticks.log, (std::vector<std::string>{"start wait", "stop wait", "start wait", "stop wait"}));
}

// A handler that waits itself inside a wait (a box during the update's
// wait): the inner wait must not stop the timer the outer one still needs,
// nor take the ticks it counted away from it.
TEST_F(RunClockTest, WaitNestedInAnotherLeavesTheTimerToTheOuterOne) {
  bool innerDone = false;
  ticks.beforeTick = [&](int64_t tick) {
    if (tick != 2 || innerDone) return;
    innerDone = true;
    WaitTicks(2);
    EXPECT_TRUE(ticks.TimerRunning(ClockTimer::Wait)) << "the outer wait still runs";
  };
  WaitTicks(4);
  EXPECT_TRUE(innerDone);
  // Ticks 2 and 3 came inside the inner wait and count for the outer one.
  EXPECT_EQ(RunClock.Ticks, 4);
  EXPECT_FALSE(ticks.TimerRunning(ClockTimer::Wait));
  EXPECT_EQ(ticks.log, (std::vector<std::string>{"start wait", "stop wait"}));
}

TEST_F(RunClockTest, WithoutASourceAWaitReturnsAtOnce) {
  UseTickSource(nullptr);
  WaitTicks(5);
  EXPECT_EQ(RunClock.Ticks, 0);
  EXPECT_TRUE(ticks.log.empty());
}

TEST_F(RunClockTest, CountdownEndsAtItsThirdTickOnce) {
  StartCountdown();
  EXPECT_FALSE(CountdownTick());
  EXPECT_FALSE(CountdownTick());
  EXPECT_TRUE(CountdownTick());
  EXPECT_FALSE(ticks.TimerRunning(ClockTimer::Countdown));
  EXPECT_EQ(RunClock.CountdownTicks, 0);
  // A tick that was on its way when the countdown stopped counts nothing.
  EXPECT_FALSE(CountdownTick());
  EXPECT_EQ(RunClock.CountdownTicks, 0);
}

TEST_F(RunClockTest, RunningCountdownKeepsItsPhaseAndStoppingStartsItAgain) {
  StartCountdown();
  CountdownTick();
  CountdownTick();
  StartCountdown();  // already running: the third tick is still the next
  EXPECT_TRUE(CountdownTick());
  StartCountdown();
  CountdownTick();
  StopCountdown();
  StartCountdown();
  EXPECT_FALSE(CountdownTick());
  EXPECT_FALSE(CountdownTick());
  EXPECT_TRUE(CountdownTick());
  EXPECT_EQ(ticks.log, (std::vector<std::string>{"start countdown", "stop countdown", "start countdown",
                                                 "stop countdown", "start countdown", "stop countdown"}));
}

ProgressState At(Stage stage, std::vector<std::string> warnings = {}) {
  ProgressState progress;
  progress.CurrentStage = stage;
  progress.ChunksWritten = 12;
  progress.ChunksTotal = 52;
  progress.Warnings = std::move(warnings);
  return progress;
}

TEST(StatusLineText, RowsForEachStage) {
  const std::string caution = "\nDo not switch off the computer or close the lid.";
  const struct {
    ProgressState progress;
    std::string text;
  } cases[] = {
      {At(Stage::Idle, {"sleep is not blocked"}), ""},
      {At(Stage::CheckingDrive), "Checking the drive."},
      {At(Stage::Ejecting, {"sleep is not blocked"}), "Ejecting the tray.\nSleep is not blocked."},
      {At(Stage::Writing), "Writing the firmware: 12 of 52 chunks (23 %)." + caution},
      {At(Stage::Verifying, {"sleep is not blocked", "the update history is not written"}),
       "Reading the written firmware back." + caution + "\nSleep is not blocked. The update history is not written."},
      {At(Stage::Committing), "Committing the firmware." + caution},
      {At(Stage::WaitingForDrive), "Waiting for the drive to restart." + caution},
      {At(Stage::Ended, {"sleep is not blocked"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLineText(c.progress), c.text);
}

TEST(BatteryRule, OnlyAKnownBatteryWithAKnownLowChargeRefuses) {
  const struct {
    PowerReading power;
    bool refuses;
  } cases[] = {
      {{true, true, true, 24}, true},      {{true, true, true, 24.9}, true}, {{true, true, true, 25}, false},
      {{true, false, true, 5}, false},     {{true, true, false, 0}, false},  {{false, true, true, 5}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BatteryTooLow(c.power), c.refuses)
        << c.power.known << c.power.onBattery << c.power.chargeKnown << " " << c.power.percent;
}

}  // namespace
