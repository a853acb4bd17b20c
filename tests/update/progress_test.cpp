// The status line under the bar, as a person reads it while the real window
// updates an emulated drive. A drive that keeps one write open holds the
// update at a known point; the test reads the line there, then lets the
// write fail.
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/support/status_recorder.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

const QString kCaution = QStringLiteral("Do not switch off the computer or close the lid.");

}  // namespace

// The history goes to a file of the test's own, and there is no system bus:
// the line's last row says that sleep is not blocked (the warnings have
// tests of their own).
class StatusLineTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    previousHistory = qgetenv("VARNOK_HISTORY_FILE");
    previousBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("VARNOK_HISTORY_FILE", folder.filePath("history").toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-system-bus");
  }
  void TearDown() override {
    UpdateTest::TearDown();
    qputenv("VARNOK_HISTORY_FILE", previousHistory);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", previousBus);
  }
  QTemporaryDir folder;
  QByteArray previousHistory, previousBus;
};

const QString kNotBlocked = QStringLiteral("Sleep and shutdown are not blocked.");

TEST_F(StatusLineTest, StatusLineShowsTheChunksWrittenWhileTheDriveIsWrittenAndIsEmptyAfter) {
  // A build that never shows the awaited text fails at this bound, not after minutes.
  Channel.FlashRequestBoundMs = 60000;
  TfrmMain& form = Start(Drive("d", 0, "RA6K", "fault d hang write-flash nth 27\n"));
  EXPECT_EQ(form.labStatus->text(), "");
  StatusRecorder status(form, [](const QString& text) {
    if (text.startsWith("Writing the firmware: 26 of 52")) Emu().Reset();  // the 27th write fails
  });
  Click();
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::WriteFailed).exitStatus);
  EXPECT_TRUE(status.Saw("Checking the drive."));
  EXPECT_TRUE(status.Saw("Ejecting the tray."));
  EXPECT_TRUE(status.Saw("Writing the firmware: 26 of 52 chunks (50 %).\n" + kCaution + "\n" + kNotBlocked));
  EXPECT_LT(status.IndexOf("Checking the drive."), status.IndexOf("Ejecting the tray."));
  EXPECT_EQ(form.labStatus->text(), "") << "the run has ended";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, EndingOf(Ending::WriteFailed).text);
}

TEST_F(StatusLineTest, StatusLineWarnsNotToSwitchOffUntilTheDriveIsBackAndIsEmptyAfter) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  StatusRecorder status(form);
  Click();
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(Revision(), "RA7D");
  EXPECT_LT(status.IndexOf("Checking the drive."), status.IndexOf("Ejecting the tray."));
  EXPECT_LT(status.IndexOf("Ejecting the tray."), status.IndexOf("Waiting for the drive to restart.\n" + kCaution + "\n" + kNotBlocked));
  EXPECT_EQ(form.labStatus->text(), "");
}

// A refusal at the gates never reaches the drive's flash: no caution.
TEST_F(StatusLineTest, StatusLineOfARunRefusedAtTheGatesNeverCautions) {
  TfrmMain& form = Start(Drive("d", 0, "RA7D"));
  StatusRecorder status(form);
  Click();
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_TRUE(status.Saw("Checking the drive."));
  for (const QString& text : status.Seen()) EXPECT_FALSE(text.contains(kCaution)) << text.toStdString();
  EXPECT_EQ(form.labStatus->text(), "");
}
