// The real program beside the emulated layer, run as a script would run it:
// its exit status, and the drive as the next run finds it (state folder).
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include "package/package.h"
#include "package/shipped.h"
#include "tests/support/emulated_layer.h"

namespace {

// One row of the table. Before the run, the state folder holds a drive at `revision`. The program
// gets the single argument `arguments`. Afterwards the run must end with `exitStatus`, and the
// next run must find `after` and find the image in flash exactly when `written` is set.
struct RunCase {
  const char* name;
  const char* revision;  // before
  const char* arguments;
  int exitStatus;
  const char* after;  // revision afterwards
  bool written;       // the flash holds the image
};

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  void TearDown() override { Emu().Reset(); }

  // The same text serves the program's run and LoadDrive. Both therefore name one state folder,
  // which is how the drive the program left behind is found again after the process has ended.
  std::string Config(const std::string& revision) const {
    return "adapter 0 targets 8\ndrive d 0 0 revision " + revision + " new-revision RA7D\nstate " +
           folder.filePath("state").toStdString() + "\n";
  }

  // Writes the configuration to drives.txt and points the program at it through the environment,
  // with offscreen Qt and a private runtime folder. It returns the program's exit code, or -1
  // after killing the program if it fails to start within 10 s or to end within 120 s.
  int Run(const std::string& revision, const QStringList& arguments) {
    QDir().mkpath(folder.filePath("state"));
    QDir().mkpath(folder.filePath("runtime"));
    const QString config = folder.filePath("drives.txt");
    std::ofstream(config.toStdString()) << Config(revision);
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VARNOK_EMU_CONFIG", config);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(VARNOK_EMU_PROGRAM), arguments);
    if (!tool.waitForStarted(10000) || !tool.waitForFinished(120000)) {
      tool.kill();
      tool.waitForFinished();
      ADD_FAILURE() << "the program did not end";
      return -1;
    }
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    return tool.exitCode();
  }

  // The drive as the state folder keeps it.
  void LoadDrive(const std::string& revision) {
    // Configures the in-process emulated layer from the same text, so the drive comes up as the
    // state folder holds it.
    char error[256] = {};
    ASSERT_EQ(Emu().Configure(Config(revision).c_str(), error, sizeof error), 0) << error;
  }

  QTemporaryDir folder;
};

}  // namespace

TEST_F(UpdateRunTest, UnattendedRunEndsWithTheStatusOfItsEnding) {
  const RunCase cases[] = {
      {"older drive is updated", "RA6K", "/au", 0, "RA7D", true},
      {"lower-case letter is refused without a word", "Ra6K", "/AU", 12, "Ra6K", false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.revision, {QString::fromLatin1(c.arguments)}), c.exitStatus);
    // The drive is read back in this process only after the program has ended.
    LoadDrive(c.revision);
    char revision[5] = {};
    ASSERT_EQ(Emu().Revision(0, 0, revision), 0);
    EXPECT_STREQ(revision, c.after);
    // The first 0x1A0000 bytes of drive 0:0's flash must equal the package's raw data from
    // kRawDataStart on, but only for cases that expect a write. A single differing byte makes
    // std::equal false.
    std::vector<uint8_t> flash(0x1A0000);
    ASSERT_EQ(Emu().ReadFlash(0, 0, 0, flash.data(), 0x1A0000), 0);
    const uint8_t* image = FirmwarePackageBlock + kRawDataStart;
    EXPECT_EQ(std::equal(flash.begin(), flash.end(), image), c.written);
    // Resetting the layer and deleting the state folder lets the next case start from its own
    // revision rather than from what this run left.
    Emu().Reset();
    QDir(folder.filePath("state")).removeRecursively();
  }
}
