// A system bus that hangs from before the run (its dbus-daemon stopped, as
// `kill -STOP` would): it takes connections into its socket's queue and
// answers nothing. The battery check and the sleep inhibitor each give it up
// after their bound, stderr says what was not done, and the update ends with
// its own status and its history lines.
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"
#include "tests/support/history_lines.h"

namespace {

class FrozenBusTest : public BlackBoxTest {
 protected:
  void TearDown() override {
    if (bus.state() != QProcess::NotRunning) {
      kill(static_cast<pid_t>(bus.processId()), SIGCONT);
      bus.terminate();
      bus.waitForFinished(10000);
    }
    BlackBoxTest::TearDown();
  }

  // A private system bus, stopped; its address.
  QString StartFrozenBus() {
    const QString config = folder.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "</policy></busconfig>\n")
                   .arg(folder.filePath("bus"))
                   .toUtf8());
    file.close();
    // In a session of its own: a stopped process in a process group that
    // loses its last link outside gets SIGHUP from the kernel.
    bus.setChildProcessModifier([] { setsid(); });
    bus.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config, "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(10000)) return {};
    while (!bus.canReadLine())
      if (!bus.waitForReadyRead(10000)) return {};
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    kill(static_cast<pid_t>(bus.processId()), SIGSTOP);
    return address;
  }

  QProcess bus;
};

const std::string kNotDone =
    "varnok: the battery charge was not checked (the system bus did not answer within 3 s)\n"
    "varnok: sleep and shutdown are not blocked during the update (the system bus did not answer within 3 s)\n";

}  // namespace

TEST_F(FrozenBusTest, UpdateEndsWithItsOwnStatus) {
  struct Case {
    const char* name;
    const char* fault;
    int exitStatus;
    std::string err;
    const char* revision;
    const char* lastEnding;
  } const cases[] = {
      {"updated", "", 0, kNotDone, "RA7D", "updated"},
      {"a write fails", "fault d fail write-flash nth 3 status err\n", 20,
       kNotDone + "Error 911! Please contact your vendor!\n" + kHalfWritten, "BOOT", "flash write failed"},
  };
  const QString address = StartFrozenBus();
  ASSERT_FALSE(address.isEmpty()) << "cannot start a private dbus-daemon";
  QProcessEnvironment environment;
  environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(QString::fromStdString(Path("state"))).removeRecursively();  // a fresh drive
    QFile::remove(QString::fromStdString(Path("history")));
    const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n" + std::string(c.fault);
    const RunResult run = Run(drive, {"/au"}, {}, {}, environment);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Drive(drive).revision, c.revision);
    EXPECT_EQ(HistoryEndings(Path("history")), (std::vector<std::string>{"started", c.lastEnding}));
  }
}
