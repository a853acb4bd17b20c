// Runs without "/au" and without a display, a second copy, and a layer
// planted in the current directory.
#include <QFile>
#include <QFileInfo>

#include "tests/blackbox/blackbox_fixture.h"

namespace {

const char* const kDrives =
    "disk 0 1\n"
    "drive old 0 2 revision RA6K new-revision RA7D\n"
    "drive current 0 3 revision RA7D\n"
    "drive other 0 4 revision BA6K\n"
    "drive lower 0 5 revision Ra6K\n"
    "drive last 0 6 revision RA6K new-revision RA7D\n";

}  // namespace

// The list says what UPDATE would do to each drive, and nothing is written.
TEST_F(BlackBoxTest, HeadlessRunWithoutAuPrintsTheDriveListAndWritesNothing) {
  const RunResult run = Run(kDrives, {});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Release RA7D; drives found: 5\n"
            "0  adapter 0 target 2  VEM RPX-650 DVD-RW  revision RA6K  yes, but this run updates drive 4\n"
            "1  adapter 0 target 3  VEM RPX-650 DVD-RW  revision RA7D  no: already as new as RA7D or newer\n"
            "2  adapter 0 target 4  VEM RPX-650 DVD-RW  revision BA6K  no: not a drive this release is made for\n"
            "3  adapter 0 target 5  VEM RPX-650 DVD-RW  revision Ra6K  no: its revision's second letter 'a' is not "
            "the release's 'A'\n"
            "4  adapter 0 target 6  VEM RPX-650 DVD-RW  revision RA6K  yes: the update writes RA7D to it\n");
  for (int target : {2, 6}) {
    const DriveState drive = Drive(kDrives, target);
    EXPECT_EQ(drive.revision, "RA6K");
    EXPECT_EQ(drive.chunksErased, 52);
  }
}

TEST_F(BlackBoxTest, HeadlessListNamesARefusingParameterPage) {
  const std::string drive = "drive d 0 0 revision RA6K\nset d page 7 0x58\n";
  const RunResult run = Run(drive, {});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.out.find("revision RA6K  no: its parameter page marks it as not for this release"), std::string::npos)
      << run.out;
}

// A wnaspi32.so in the current directory is never loaded: the tool takes
// the layer beside itself.
TEST_F(BlackBoxTest, LayerPlantedInTheCurrentDirectoryIsNeverLoaded) {
  const QString planted = folder.filePath("cwd");
  QDir().mkpath(planted);
  ASSERT_TRUE(QFile::copy(QStringLiteral(VARNOK_PLANTED_LAYER), planted + "/wnaspi32.so"));
  QProcessEnvironment extra;
  extra.insert("VARNOK_PLANTED_MARK", folder.filePath("loaded"));
  const RunResult run = Run("drive d 0 0 revision RA6K\n", {}, {}, planted, extra);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(QFileInfo::exists(folder.filePath("loaded"))) << "the planted layer was loaded";
  EXPECT_NE(run.out.find("revision RA6K  yes: the update writes RA7D to it"), std::string::npos) << run.out;
}

// A second "/au" run while an update runs ends at once with 18, says so once
// and sends nothing: the running update completes as if alone.
TEST_F(BlackBoxTest, SecondCopyDuringAnUpdateEndsAtOnce) {
  // Writes half a second late: once the first has begun writing, the second
  // copy has about 25 s to start and ask, many times what it needs even on a
  // loaded machine under a sanitizer.
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n";
  QProcess first;
  StartInBackground(first, drive + "fault d delay write-flash 500\n", {"/au"});
  ASSERT_TRUE(first.waitForStarted(10000));
  while (!TransferBegun()) {
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    first.waitForFinished(20);
  }
  const RunResult second = Run(drive, {"/au"});
  EXPECT_EQ(second.exitStatus, 18);
  EXPECT_EQ(second.err, "Another copy of VEM Varnok is running; this run changed nothing.\n" + kNothingWritten);
  EXPECT_EQ(second.out, "");
  ASSERT_TRUE(first.waitForFinished(120000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  const DriveState after = Drive(drive);
  EXPECT_EQ(after.revision, "RA7D");
  EXPECT_EQ(after.chunksOfImage, 52);
}
