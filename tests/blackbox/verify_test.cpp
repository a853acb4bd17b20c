// "/verify" in an unattended run, as a script sees it: the exit status, the
// box on stderr naming the flash address, the history line, and the drive as
// the next start finds it (an uncommitted drive comes up in boot mode).
#include "tests/blackbox/blackbox_fixture.h"

namespace {

struct VerifyCase {
  const char* name;
  const char* fault;  // configuration lines for drive d at 0:0
  QStringList arguments;
  int exitStatus;
  const char* err;       // what stderr holds ("" for nothing at all)
  const char* ending;    // the history line's ending, nullptr for no line
  const char* revision;  // the drive's revision afterwards
  int imageChunks;
  int modeFlags;
};

const VerifyCase kCases[] = {
    {"GoodUpdate", "", {"/au", "/verify"}, 0, "", "updated", "RA7D", 52, 0},
    {"CapitalsAnyOrder", "", {"/VERIFY", "/Au"}, 0, "", "updated", "RA7D", 52, 0},
    {"CorruptedChunk", "fault d corrupt write-flash nth 7 from 0x123\n", {"/au", "/verify"}, 25,
     "Verification failed at flash address 0x030123: the drive's flash differs from the image.", "verify failed",
     "BOOT", 51, EMU_BOOT_MODE},
    {"RefusedRead", "fault d fail read-flash nth 1 status err sense 5/24/00\n", {"/au", "/verify"}, 25,
     "Verification failed at flash address 0x000000: the drive did not return its flash.", "verify failed", "BOOT",
     52, EMU_BOOT_MODE},
    // Without a display and without "/au" nobody can click UPDATE: the list
    // is printed and the drive is left alone.
    {"AloneWithoutDisplay", "", {"/verify"}, 0, "", nullptr, "RA6K", 0, 0},
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class VerifyRunTest : public BlackBoxTest, public ::testing::WithParamInterface<VerifyCase> {};

}  // namespace

TEST_P(VerifyRunTest, EndsWithItsStatusAndLeavesTheDriveAsItSays) {
  const VerifyCase& c = GetParam();
  const std::string drive = std::string("drive d 0 0 revision RA6K new-revision RA7D\n") + c.fault;
  QProcessEnvironment history;
  history.insert("VARNOK_HISTORY_FILE", QString::fromStdString(Path("history")));
  const RunResult run = Run(drive, c.arguments, {}, {}, history);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  if (*c.err == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  std::ifstream file(Path("history"));
  std::string line, last;
  while (std::getline(file, line)) last = line;
  if (c.ending == nullptr) {
    EXPECT_EQ(last, "");
  } else {
    EXPECT_NE(last.find(std::string("\t") + c.ending + "\t" + std::to_string(c.exitStatus)), std::string::npos)
        << last;
  }
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, c.revision);
  EXPECT_EQ(state.chunksOfImage, c.imageChunks);
  EXPECT_EQ(state.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), c.modeFlags);
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifyRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
