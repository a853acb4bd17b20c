// The update on a desktop: logind's sleep and shutdown inhibitor held while
// the flash is written, and the battery refusal. Both services are stand-ins
// on a private bus; the drive's trace tells when the inhibitor was asked for,
// and the stand-in's end of the descriptor tells whether it is still held.
#include <algorithm>

#include "app/desktop_session.h"
#include "tests/support/stand_in_bus.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

const char* const kBeforeTransfer = "rpage rpage wpage inq ss0 ss2";

bool HasWrite(const std::vector<std::string>& kinds) {
  return std::find(kinds.begin(), kinds.end(), "wflash") != kinds.end();
}

}  // namespace

class DesktopSessionTest : public UpdateTest {
 protected:
  static void SetUpTestSuite() {
    bus = new StandInBus;
    ASSERT_TRUE(bus->Start()) << "cannot start a private dbus-daemon";
  }
  static void TearDownTestSuite() {
    bus->Stop();
    delete bus;
    bus = nullptr;
  }
  void SetUp() override {
    UpdateTest::SetUp();
    ASSERT_NE(bus, nullptr);
    Services().Forget();
    Services().snapshot = [] { return Kinds(); };
    ASSERT_TRUE(bus->Serve("org.freedesktop.login1", true));
    ASSERT_TRUE(bus->Serve("org.freedesktop.UPower", true));
    // Whether the inhibitor is held when each box is shown: after every
    // request to the drive, before the run ends.
    App.MessageBoxHook = [this](const ShownMessage& message) {
      messages.push_back(message);
      heldAtBox.push_back(Services().Held());
      kindsAtBox.push_back(Kinds().size());
    };
  }
  void TearDown() override {
    UpdateTest::TearDown();
    heldAtBox.clear();
    kindsAtBox.clear();
  }
  static StandInServices& Services() { return bus->Services(); }

  static StandInBus* bus;
  std::vector<bool> heldAtBox;
  std::vector<size_t> kindsAtBox;
};

StandInBus* DesktopSessionTest::bus = nullptr;

// From the request before the first write to the last request and the box,
// and released as the run ends, whatever the ending.
TEST_F(DesktopSessionTest, InhibitorIsHeldFromBeforeTheFirstWriteToEveryEnding) {
  struct Case {
    const char* name;
    bool ownPackage;   // procedure 2 in normal mode: hold and stop first
    const char* drive;
    const char* afterInhibit;  // every request after the inhibitor was taken
    Ending ending;
  } const cases[] = {
      {"updated", false, "", "wflash*52 commit tur tur inq", Ending::Updated},
      {"write fails at chunk 3", false, "fault d fail write-flash nth 3 status err sense 3/0C/00\n", "wflash*3",
       Ending::WriteFailed},
      {"drive never answers again", false, "set d silent 5 invalid-ha\n", "wflash*52 commit tur inq inq inq inq",
       Ending::DriveNotBack},
      {"drive never gets ready", true, "fault d not-ready startstop 1000\n", "prevent ss0*60", Ending::DriveNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.ownPackage) UseOwnPackage("RPX-610", "RA93");
    Start(Drive("d", 0, "RA6K", c.drive));
    Click();
    ASSERT_EQ(Services().Calls().size(), 1u);
    const StandInServices::InhibitCall call = Services().Calls()[0];
    EXPECT_EQ(call.arguments,
              QStringList({"sleep:shutdown", "Varnok", "Rewriting drive firmware", "block"}));
    EXPECT_EQ(call.kindsBefore, Expand(kBeforeTransfer));
    std::vector<std::string> after = Kinds();
    ASSERT_GE(after.size(), call.kindsBefore.size());
    after.erase(after.begin(), after.begin() + static_cast<long>(call.kindsBefore.size()));
    EXPECT_EQ(after, Expand(c.afterInhibit));
    // The box comes after the drive's last request and before the end.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, EndingOf(c.ending).text);
    EXPECT_TRUE(heldAtBox[0]);
    EXPECT_EQ(kindsAtBox[0], Kinds().size());
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    EXPECT_FALSE(Services().Held()) << "released when the run ended";
    EXPECT_EQ(DesktopSession.InhibitorFd, -1);
  }
}

TEST_F(DesktopSessionTest, InhibitorIsReleasedWhenAnUnattendedUpdateEndsWithoutABox) {
  App.AutoMode = true;
  Start(Drive("d", 0, "RA6K"));
  Click();
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(Services().Calls().size(), 1u);
  EXPECT_FALSE(HasWrite(Services().Calls()[0].kindsBefore));
  EXPECT_FALSE(Services().Held());
}

TEST_F(DesktopSessionTest, EndingsBeforeTheTransferNeverAskForTheInhibitor) {
  Start(Drive("d", 0, "RA7D"));
  Click();
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::AlreadyCurrent).exitStatus);
  EXPECT_TRUE(Services().Calls().empty());
}

TEST_F(DesktopSessionTest, UpdateGoesOnWithoutLogindOrWhenItRefuses) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "logind refuses" : "no logind on the bus");
    TearDown();
    SetUp();
    ASSERT_TRUE(bus->Serve("org.freedesktop.login1", present));
    Services().grantInhibitor = false;
    Start(Drive("d", 0, "RA6K"));
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(Revision(), "RA7D");
    EXPECT_EQ(Services().Calls().size(), present ? 1u : 0u);
    EXPECT_NE(DesktopSession.InhibitorProblem, "");
  }
}

TEST_F(DesktopSessionTest, LowBatteryRefusesBeforeAnyWriteAndOtherwiseTheUpdateGoesOn) {
  struct Case {
    const char* name;
    bool upower;
    std::optional<bool> onBattery;
    std::optional<double> percent;
    bool refused;
  } const cases[] = {
      {"on battery at 24.9 %", true, true, 24.9, true},
      {"on battery at 0 %", true, true, 0.0, true},
      {"on battery at exactly 25 %", true, true, 25.0, false},
      {"on mains with an empty battery", true, false, 3.0, false},
      {"on battery, charge unknown", true, true, std::nullopt, false},
      {"UPower without an answer", true, std::nullopt, 3.0, false},
      {"no UPower", false, true, 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(bus->Serve("org.freedesktop.UPower", c.upower));
    Services().onBattery = c.onBattery;
    Services().percent = c.percent;
    Start(Drive("d", 0, "RA6K"));
    Click();
    if (c.refused) {
      EXPECT_EQ(Kinds(), Expand(kBeforeTransfer));
      EXPECT_EQ(Flash(0, 0x1A0000), std::vector<uint8_t>(0x1A0000, 0xFF));
      EXPECT_EQ(Revision(), "RA6K");
      EXPECT_EQ(App.ExitStatus, 17);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, EndingOf(Ending::LowBattery).text);
      EXPECT_TRUE(window->HasSystemMenu());
      EXPECT_TRUE(Services().Calls().empty()) << "no inhibitor for an update that does not happen";
    } else {
      EXPECT_EQ(App.ExitStatus, 0);
      EXPECT_EQ(Revision(), "RA7D");
    }
  }
}
