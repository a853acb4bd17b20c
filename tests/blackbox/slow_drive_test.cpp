// A drive that answers each flash write 0.9 s late, as the demo drive does.

#include "tests/blackbox/blackbox_fixture.h"

// A person's second start while the first copy waits for a late write is
// answered at once: it hands over and ends with 0, and never says the first
// copy does not answer. The update goes on to its end as if alone.
TEST_F(BlackBoxTest, SecondCopyDuringSlowWritesHandsOverAtOnce) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 900\n";
  QProcess first;
  StartInBackground(first, drive, {"/au"});
  ASSERT_TRUE(first.waitForStarted(10000));
  while (!TransferBegun()) {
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
