// A run without a display runs on the console: no window, no widget, and no
// platform plugin loaded. The emulated drive stops the tool in the middle of
// its flash writes (SIGSTOP, as `kill -STOP` would), so the test reads the
// running update's mappings at a fixed moment, then lets it go on.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"

TEST_F(BlackBoxTest, HeadlessUpdateLoadsNoPlatformPlugin) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n";
  QProcess tool;
  StartInBackground(tool, drive + "fault d signal write-flash nth 10 " + std::to_string(SIGSTOP) + "\n", {"/au"});
  ASSERT_TRUE(tool.waitForStarted(10000));
  const pid_t pid = static_cast<pid_t>(tool.processId());
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
  ASSERT_EQ(info.si_code, CLD_STOPPED);

  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  kill(pid, SIGCONT);
  // Read from the update itself: its drive's layer is mapped.
  EXPECT_NE(maps.str().find("wnaspi32"), std::string::npos) << maps.str();
  EXPECT_EQ(maps.str().find("/platforms/"), std::string::npos) << maps.str();

  ASSERT_TRUE(tool.waitForFinished(120000));
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  const DriveState after = Drive(drive);
  EXPECT_EQ(after.revision, "RA7D");
  EXPECT_EQ(after.chunksOfImage, 52);
}
