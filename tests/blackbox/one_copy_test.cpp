// One copy per user while the runtime folder, where the copies meet, is
// removed under a running update: a session's cleanup or systemd-tmpfiles
// does that, and a person or a script may make it again.
#include <sys/stat.h>

#include <functional>

#include "tests/blackbox/blackbox_fixture.h"

// Each later copy finds the first one whatever became of the folder: it
// sends the drive nothing (its trace file stays empty) and ends as a second
// copy does; the first copy's update ends as if alone.
TEST_F(BlackBoxTest, SecondCopyFindsTheFirstAfterTheRuntimeFolderWasRemoved) {
  // Writes 0.8 s late: the first copy writes for about 40 s, many times what
  // the later copies need even on a loaded machine under a sanitizer.
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n";
  const std::string firstTrace = Path("first.trace"), laterTrace = Path("later.trace");
  QProcess first;
  StartInBackground(first, drive + "fault d delay write-flash 800\ntrace-file " + firstTrace + "\n", {"/au"});
  ASSERT_TRUE(first.waitForStarted(10000));
  while (!TransferBegun()) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    first.waitForFinished(20);
  }

  const QByteArray runtime = QFile::encodeName(Runtime());
  const auto makeWithMode = [&runtime](mode_t mode) {
    return [&runtime, mode] {
      ASSERT_EQ(0, mkdir(runtime.constData(), mode));
      ASSERT_EQ(0, chmod(runtime.constData(), mode));
    };
  };
  const std::string refused = "Another copy of VEM Varnok is running; this run changed nothing.\n" + kNothingWritten;
  const struct {
    const char* name;
    std::function<void()> remake;
    QStringList arguments;
    int status;
    std::string err;
  } cases[] = {
      {"removed", [] {}, {"/au"}, 18, refused},
      {"made again as a plain mkdir makes it, open to others", makeWithMode(0755), {"/au"}, 18, refused},
      {"made again private", makeWithMode(0700), {"/au"}, 18, refused},
      {"made again private, a person's start", makeWithMode(0700), {}, 0, ""},
  };
  runtimeAsItIs = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(QFile::decodeName(runtime)).removeRecursively());
    c.remake();
    const RunResult later = Run(drive + "trace-file " + laterTrace + "\n", c.arguments);
    EXPECT_EQ(later.exitStatus, c.status);
    EXPECT_EQ(later.err, c.err);
    EXPECT_EQ(later.out, "");
    ASSERT_EQ(first.state(), QProcess::Running) << "the first copy ended before the later ones came";
  }
  runtimeAsItIs = false;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(laterTrace))) << "a later copy sent the drive requests";

  ASSERT_TRUE(first.waitForFinished(180000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  const DriveState after = Drive(drive);
  EXPECT_EQ(after.revision, "RA7D");
  EXPECT_EQ(after.chunksOfImage, 52);
  // The first copy's own writes are in its trace file, once each.
  std::ifstream trace(firstTrace);
  int writes = 0;
  for (std::string line; std::getline(trace, line);) writes += line.rfind("0:0 F30F82", 0) == 0;
  EXPECT_EQ(writes, 52);
}
