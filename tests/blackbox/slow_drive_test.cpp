// A drive that answers each flash write 0.9 s late, as the demo drive does.

#include "tests/blackbox/blackbox_fixture.h"

namespace {

// True once the state file shows flash written since the last commit: the
// run is inside its transfer.
bool TransferBegun(const std::string& stateFile) {
  std::ifstream in(stateFile, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.find("\nwritten ") != std::string::npos;
}

}  // namespace

// A person's second start while the first copy waits for a late write is
// answered at once: it hands over and ends with 0, and never says the first
// copy does not answer. The update goes on to its end as if alone.
TEST_F(BlackBoxTest, SecondCopyDuringSlowWritesHandsOverAtOnce) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 900\n";
  std::ofstream(Path("drives.txt")) << Config(drive);
  QDir().mkpath(folder.filePath("state"));
  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  environment.insert("VARNOK_EMU_CONFIG", QString::fromStdString(Path("drives.txt")));
  environment.insert("XDG_RUNTIME_DIR", Runtime());
  first.setProcessEnvironment(environment);
  first.start(QStringLiteral(VARNOK_EMU_PROGRAM), {"/au"});
  ASSERT_TRUE(first.waitForStarted(10000));
  while (!TransferBegun(Path("state") + "/0_0.state")) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    first.waitForFinished(50);
  }

  const RunResult second = Run(drive, {});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, "");

  ASSERT_TRUE(first.waitForFinished(180000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  const DriveState after = Drive(drive);
  EXPECT_EQ(after.revision, "RA7D");
  EXPECT_EQ(after.chunksOfImage, 52);
}
