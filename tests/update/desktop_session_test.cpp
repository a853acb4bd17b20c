// The update on a desktop: logind's sleep and shutdown inhibitor held while
// the flash is written, the battery refusal, the warnings of the status line
// and the notification at the end. The services are stand-ins on private
// buses (a system and a session bus); the drive's trace tells when the
// inhibitor was asked for, and the stand-in's end of the descriptor tells
// whether it is still held.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/desktop_session.h"
#include "tests/support/history_lines.h"
#include "tests/support/stand_in_bus.h"
#include "tests/support/status_recorder.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

const char* const kBeforeTransfer = "rpage rpage wpage inq ss0 ss2";

bool HasWrite(const std::vector<std::string>& kinds) {
  return std::find(kinds.begin(), kinds.end(), "wflash") != kinds.end();
}

// A bus that hangs: its daemon stopped until Thaw. Should a step wait for
// it without a bound, a guard thaws it long after every bound has passed,
// so the test fails instead of hanging.
class FrozenBus {
 public:
  explicit FrozenBus(StandInBus& bus) : bus_(bus) {
    bus_.Freeze();
    guard_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!thawed_.wait_for(lock, std::chrono::minutes(2), [this] { return done_; })) {
        thawedByGuard_ = true;
        bus_.Thaw();
      }
    });
  }
  ~FrozenBus() { Thaw(); }
  // Lets the bus go on; true when it was still frozen, the run never
  // having waited for it.
  bool Thaw() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    thawed_.notify_all();
    if (guard_.joinable()) guard_.join();
    bus_.Thaw();
    return !thawedByGuard_;
  }

 private:
  StandInBus& bus_;
  std::mutex mutex_;
  std::condition_variable thawed_;
  bool done_ = false;
  bool thawedByGuard_ = false;
  std::thread guard_;
};

}  // namespace

class DesktopSessionTest : public UpdateTest {
 protected:
  static void SetUpTestSuite() {
    bus = new StandInBus;
    ASSERT_TRUE(bus->Start()) << "cannot start a private dbus-daemon";
    sessionBus = new StandInBus(true);
    ASSERT_TRUE(sessionBus->Start()) << "cannot start a private dbus-daemon";
  }
  static void TearDownTestSuite() {
    for (StandInBus** b : {&bus, &sessionBus}) {
      (*b)->Stop();
      delete *b;
      *b = nullptr;
    }
  }
  void SetUp() override {
    UpdateTest::SetUp();
    // The stand-in buses answer from a thread of this process: on a loaded
    // machine an answer may take longer than the program's bound, which
    // would turn the case into a late bus. The frozen-bus cases put the
    // program's bound back and wait it out.
    DesktopSession.BusBoundMs = 120000;
    ASSERT_NE(bus, nullptr);
    Services().Forget();
    ASSERT_NE(sessionBus, nullptr);
    sessionBus->Services().Forget();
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
  static StandInBus* sessionBus;
  std::vector<bool> heldAtBox;
  std::vector<size_t> kindsAtBox;
};

StandInBus* DesktopSessionTest::bus = nullptr;
StandInBus* DesktopSessionTest::sessionBus = nullptr;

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

// Before the first write the status line says what the person should know:
// no sleep inhibitor, no history. The drive holds its first write open while
// the test reads the line, then refuses it.
TEST_F(DesktopSessionTest, StatusLineWarnsBeforeTheTransferWhenSleepIsNotBlockedOrNoHistoryIsWritten) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QByteArray previousHistory = qgetenv("VARNOK_HISTORY_FILE");
  struct Case {
    const char* name;
    bool grantInhibitor;
    bool historyWritable;
    const char* warnings;  // the status line's last row
  } const cases[] = {
      {"inhibitor refused", false, true, "Sleep and shutdown are not blocked."},
      {"history not writable", true, false, "The update history is not written."},
      {"both", false, false, "Sleep and shutdown are not blocked. The update history is not written."},
      {"neither", true, true, nullptr},
  };
  Channel.FlashRequestBoundMs = 60000;  // a line never seen fails here, not after minutes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Channel.FlashRequestBoundMs = 60000;
    Services().grantInhibitor = c.grantInhibitor;
    // A folder in the file's place cannot be appended to.
    qputenv("VARNOK_HISTORY_FILE", (c.historyWritable ? folder.filePath("history") : folder.path()).toUtf8());
    TfrmMain& form = Start(Drive("d", 0, "RA6K", "fault d hang write-flash nth 1\n"));
    QString atFirstWrite;
    StatusRecorder status(form, [&](const QString& text) {
      if (!text.startsWith("Writing the firmware: 0 of 52")) return;
      atFirstWrite = text;
      Emu().Reset();  // the first write fails
    });
    Click();
    EXPECT_EQ(App.ExitStatus, EndingOf(Ending::WriteFailed).exitStatus);
    QString expected = "Writing the firmware: 0 of 52 chunks (0 %).\nDo not switch off the computer or close the lid.";
    if (c.warnings) expected += QStringLiteral("\n") + c.warnings;
    EXPECT_EQ(atFirstWrite, expected);
    EXPECT_EQ(form.labStatus->text(), "");
  }
  qputenv("VARNOK_HISTORY_FILE", previousHistory);
}

// The end of an update is announced on the desktop while the window is not
// the active one; a person watching the window reads its box instead. The
// notice comes from the installed program (its icon and menu entry), says
// what the box says and what to do next, and a failure is critical: the
// server keeps it in sight.
TEST_F(DesktopSessionTest, EndIsAnnouncedOnTheSessionBusOnlyWhenTheWindowIsNotActive) {
  struct Case {
    const char* name;
    bool active;
    const char* drive;
    bool lowBattery;
    Ending ending;
    uchar urgency;
    const char* advice;  // how the advice under the box begins; empty for none
  } const cases[] = {
      {"updated, window active", true, "", false, Ending::Updated, 0, ""},
      {"updated, window in the background", false, "", false, Ending::Updated, 1, ""},
      {"write failed, window in the background", false, "fault d fail write-flash nth 3 status err\n", false,
       Ending::WriteFailed, 2, "The drive's flash may be half-written. Do not switch off or restart the computer yet"},
      {"refused on a low battery, window in the background", false, "", true, Ending::LowBattery, 2,
       "Nothing was written to the drive: its firmware is as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(sessionBus->Serve("org.freedesktop.Notifications", true));
    if (c.lowBattery) {
      Services().onBattery = true;
      Services().percent = 10.0;
    }
    TfrmMain& form = Start(Drive("d", 0, "RA6K", c.drive));
    // Another window of the test's stands for whatever else the person uses.
    QWidget other;
    other.show();
    QWidget& active = c.active ? static_cast<QWidget&>(form) : other;
    active.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
    // Locking the window re-creates it, and the person's focus goes back
    // where it was once the update has begun.
    bool activated = false;
    StatusRecorder status(form, [&](const QString& text) {
      if (activated || text.isEmpty()) return;
      active.activateWindow();
      activated = QTest::qWaitForWindowActive(&active);
    });
    Click();
    EXPECT_TRUE(activated);
    const EndingRow& ending = EndingOf(c.ending);
    EXPECT_EQ(App.ExitStatus, ending.exitStatus);
    const std::vector<StandInServices::Notification> shown = sessionBus->Services().Notifications();
    if (c.active) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    const StandInServices::Notification& n = shown[0];
    EXPECT_EQ(n.signature, "susssasa{sv}i");
    EXPECT_EQ(n.appName, "VEM Varnok");
    EXPECT_EQ(n.icon, "varnok");
    EXPECT_EQ(n.summary, QStringLiteral("VEM Varnok: ") + ending.name);
    const std::string advice = GuidanceOf(ending.exitStatus);
    EXPECT_EQ(advice.rfind(c.advice, 0), 0u) << advice;
    EXPECT_EQ(n.body.toStdString(), std::string(ending.text) + (advice.empty() ? "" : "\n" + advice));
    EXPECT_EQ(n.hints.size(), 2);
    EXPECT_EQ(n.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(n.hints.value("urgency").value<uchar>(), c.urgency);
    EXPECT_EQ(n.hints.value("desktop-entry"), QVariant(QStringLiteral("varnok")));
    EXPECT_EQ(n.timeout, -1);
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_TRUE(n.actions.isEmpty());
  }
}

// Servers may read a subset of HTML in a body: the tool's text reaches the
// person as it stands, never as markup. The summary is plain text to every
// server and goes as it is.
TEST_F(DesktopSessionTest, TheBodyIsEscapedForServersThatReadMarkup) {
  ASSERT_TRUE(sessionBus->Serve("org.freedesktop.Notifications", true));
  ASSERT_TRUE(NotifyDesktop({"a <b> & c", "Error <911> & <b>not bold</b>\n'/tmp/a&b/varnok' /au", false}));
  const std::vector<StandInServices::Notification> shown = sessionBus->Services().Notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "a <b> & c");
  EXPECT_EQ(shown[0].body, "Error &lt;911&gt; &amp; &lt;b&gt;not bold&lt;/b&gt;\n'/tmp/a&amp;b/varnok' /au");
  EXPECT_EQ(shown[0].hints.value("urgency").value<uchar>(), 1);
}

TEST_F(DesktopSessionTest, WithoutASessionBusOrNotificationServiceNothingIsAnnouncedAndTheRunEndsAsAlways) {
  sessionBus->Serve("org.freedesktop.Notifications", false);  // a bus, but no service on it
  EXPECT_FALSE(NotifyDesktop({"summary", "body", false}));
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/no-session-bus");
  ResetDesktopSession();
  EXPECT_FALSE(NotifyDesktop({"summary", "body", true}));
  Start(Drive("d", 0, "RA6K"));
  Click();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  ResetDesktopSession();
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(Revision(), "RA7D");
  EXPECT_TRUE(sessionBus->Services().Notifications().empty());
}

// A system bus that hangs from before the run: the battery check and the
// inhibitor each give it up after their bound, the status line and stderr
// say what was not done, and the update goes on to its own ending.
TEST_F(DesktopSessionTest, AFrozenSystemBusIsAWarningAndTheUpdateGoesOn) {
  DesktopSession.BusBoundMs = 3000;  // the program's own bound
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QByteArray previousHistory = qgetenv("VARNOK_HISTORY_FILE");
  qputenv("VARNOK_HISTORY_FILE", folder.filePath("history").toUtf8());
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  QString atFirstWrite;
  StatusRecorder status(form, [&](const QString& text) {
    // The chunk count moves on between two looks: the rows under it stay.
    if (atFirstWrite.isEmpty() && text.startsWith("Writing the firmware: ")) atFirstWrite = text.section('\n', 1);
  });
  testing::internal::CaptureStderr();
  bool endedWhileFrozen = false;
  {
    FrozenBus frozen(*bus);
    Click();
    endedWhileFrozen = frozen.Thaw();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  qputenv("VARNOK_HISTORY_FILE", previousHistory);
  EXPECT_TRUE(endedWhileFrozen) << "the run waited for the bus";
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(Revision(), "RA7D");
  EXPECT_EQ(HistoryEndings(folder.filePath("history").toStdString()), (std::vector<std::string>{"started", "updated"}));
  EXPECT_EQ(atFirstWrite,
            "Do not switch off the computer or close the lid.\nThe battery charge is not checked. Sleep and shutdown "
            "are not blocked.");
  EXPECT_NE(err.find("varnok: the battery charge was not checked (the system bus did not answer within 3 s)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("varnok: sleep and shutdown are not blocked during the update (the system bus did not answer "
                     "within 3 s)\n"),
            std::string::npos)
      << err;
}

// A session bus that hangs from the first write on: the notification at the
// end is given up after its bound, stderr says so, and the run ends with its
// own status and history line.
TEST_F(DesktopSessionTest, AFrozenSessionBusCostsTheNotificationAndTheRunEndsAsAlways) {
  DesktopSession.BusBoundMs = 3000;  // the program's own bound
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QByteArray previousHistory = qgetenv("VARNOK_HISTORY_FILE");
  qputenv("VARNOK_HISTORY_FILE", folder.filePath("history").toUtf8());
  ASSERT_TRUE(sessionBus->Serve("org.freedesktop.Notifications", true));
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  // The person looks at another window: the end would be announced.
  QWidget other;
  other.show();
  std::optional<FrozenBus> frozen;
  bool activated = false;
  StatusRecorder status(form, [&](const QString& text) {
    if (frozen || !text.startsWith("Writing")) return;
    other.activateWindow();
    activated = QTest::qWaitForWindowActive(&other);
    frozen.emplace(*sessionBus);
  });
  testing::internal::CaptureStderr();
  Click();
  const bool endedWhileFrozen = frozen && frozen->Thaw();
  const std::string err = testing::internal::GetCapturedStderr();
  qputenv("VARNOK_HISTORY_FILE", previousHistory);
  EXPECT_TRUE(activated);
  EXPECT_TRUE(endedWhileFrozen) << "the run waited for the bus";
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(Revision(), "RA7D");
  EXPECT_EQ(HistoryEndings(folder.filePath("history").toStdString()), (std::vector<std::string>{"started", "updated"}));
  EXPECT_NE(err.find("varnok: the desktop notification was not shown (the session bus did not answer within 3 s)\n"),
            std::string::npos)
      << err;
}
