// Each ending of an unattended run, as a script sees it: the exit status,
// what stderr says (every box is printed there), and the drive afterwards.
#include "tests/blackbox/blackbox_fixture.h"

namespace {

struct EndingCase {
  const char* name;
  const char* drive;  // configuration lines of drive d at 0:0
  int exitStatus;
  std::string err;     // stderr, exactly
  const char* after;   // the drive's revision afterwards
  int imageChunks;     // chunks holding the image afterwards
  int erasedChunks;
  int modeFlags = 0;  // EMU_BOOT_MODE or EMU_SAFE_MODE as the next start finds the drive
};

const char* const kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

const EndingCase kCases[] = {
    {"Updated", kRa6k, 0, "", "RA7D", 52, 0},
    {"AlreadyCurrent", "drive d 0 0 revision RA7D\n", 0, "", "RA7D", 0, 52},
    {"NoMatchingDrive", "drive d 0 0 revision BA6K\n", 10, "The device does not match with the FW!\n" + kNothingWritten,
     "BA6K", 0, 52},
    {"NoDriveAtAll", "", 10,
     "VuDizud: You don't have administrator right to process.  or No device is recognized!\n"
     "The device does not match with the FW!\n" + kNothingWritten,
     nullptr, 0, 0},
    {"RefusedByPage", "drive d 0 0 revision RA6K\nset d page 7 0x4E\n", 11,
     "VuDizud: FW does not match with device !!\n" + kNothingWritten, "RA6K", 0, 52},
    {"RefusedByLetter", "drive d 0 0 revision Ra6K\n", 12, "", "Ra6K", 0, 52},
    // The fifth write fails: four chunks written, nothing after, no commit;
    // the drive starts next in its fallback mode.
    {"WriteFailed", "drive d 0 0 revision RA6K new-revision RA7D\nfault d fail write-flash nth 5 status err\n", 20,
     "Error 911! Please contact your vendor!\n" + kHalfWritten, "BOOT", 4, 48, EMU_BOOT_MODE},
    // Committed, but the drive leaves every request unanswered afterwards.
    {"DriveNotBack", "drive d 0 0 revision RA6K new-revision RA7D\nset d silent 200\n", 22,
     "Flash may error, please close this window and restart your system!\n" + kHalfWritten, "RA7D", 52, 0},
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingTest : public BlackBoxTest, public ::testing::WithParamInterface<EndingCase> {};

}  // namespace

TEST_P(EndingTest, UnattendedRunEndsWithItsStatusAndSaysWhyOnStderr) {
  const EndingCase& c = GetParam();
  const RunResult run = Run(c.drive, {QStringLiteral("/au")});
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  if (c.after == nullptr) return;
  const DriveState drive = Drive(c.drive);
  EXPECT_EQ(drive.revision, c.after);
  EXPECT_EQ(drive.chunksOfImage, c.imageChunks);
  EXPECT_EQ(drive.chunksErased, c.erasedChunks);
  EXPECT_EQ(drive.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), c.modeFlags);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same state folder across runs: the second run finds the drive current.
// The offscreen platform counts as headless even with a display named.
TEST_F(BlackBoxTest, SecondRunFindsTheDriveCurrent) {
  QProcessEnvironment offscreen;
  offscreen.insert("QT_QPA_PLATFORM", "offscreen");
  offscreen.insert("DISPLAY", ":99");
  EXPECT_EQ(Run(kRa6k, {"/au"}, {}, {}, offscreen).exitStatus, 0);
  const RunResult list = Run(kRa6k, {}, {}, {}, offscreen);
  EXPECT_EQ(list.exitStatus, 0);
  EXPECT_NE(list.out.find("revision RA7D  no: already as new as RA7D or newer"), std::string::npos) << list.out;
  const RunResult second = Run(kRa6k, {"/au"});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Drive(kRa6k).revision, "RA7D");
}
