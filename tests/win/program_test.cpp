// varnok.exe run as a person or a script runs it on Windows (under Wine
// here): a separate process beside the emulated layer, its drives from a
// configuration file, its own state folder and history. A case reads the
// exit status, what the run printed, and the drive as the next run finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/shipped.h"
#include "platform/windows/session_services.h"
#include "tests/support/child_process.h"
#include "tests/support/emulated_layer.h"

namespace {

const std::string kNothingWritten = "Nothing was written to the drive: its firmware is as it was.\n";
// The advice names the program that ran (varnok.exe itself) by its full path.
std::string HalfWritten(const std::string& program) {
  char full[MAX_PATH] = {};
  GetFullPathNameA(program.c_str(), sizeof full, full, nullptr);
  return "The drive's flash may be half-written. Do not switch off or restart the computer yet: first run " +
         std::string(full) +
         " /au with the same rights as this program; it takes the drive in whatever state this run left it. If it "
         "does not bring the drive back, contact your vendor.\n";
}
const std::string kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

constexpr uint32_t kChunk = 0x8000;
constexpr uint32_t kWrittenRange = 0x1A0000;

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return UnixLineEnds(text.str());
}

// What stderr says but the lines of the update's stages.
std::string WithoutStages(const std::string& err) {
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("varnok: ", 0) != 0) kept += line + "\n";
  return kept;
}

struct DriveState {
  std::string revision;
  int flags = 0;
  int chunksOfImage = 0;
};

struct RunResult {
  int exitStatus = -1;
  std::string out, err;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(temp) + "varnok-program-" + test->name();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    CreateDirectoryA(folder_.c_str(), nullptr);
    CreateDirectoryA(Path("state").c_str(), nullptr);
    SetEnvironment("VARNOK_EMU_CONFIG", Path("drives.txt"));
    SetEnvironment("VARNOK_HISTORY_FILE", Path("history"));
  }
  void TearDown() override { Emu().Reset(); }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }
  static std::string Program() { return ExecutableDirectory() + "\\..\\emu\\varnok.exe"; }

  std::string Config(const std::string& drives) const {
    return "adapter 0 targets 8\n" + drives + "state " + Path("state") + "\n";
  }
  void WriteDrives(const std::string& drives) const {
    std::ofstream(Path("drives.txt"), std::ios::binary) << Config(drives);
  }

  // Runs the program to its end.
  RunResult Run(const std::string& drives, const std::vector<std::string>& arguments) {
    WriteDrives(drives);
    const ProgramRun run = RunProgram(Program(), arguments);
    return RunResult{run.status, run.out, run.err};
  }

  DriveState Drive(const std::string& drives) {
    DriveState state;
    char error[256] = {};
    EXPECT_EQ(Emu().Configure(Config(drives).c_str(), error, sizeof error), 0) << error;
    char revision[5] = {};
    EXPECT_EQ(Emu().Revision(0, 0, revision), 0);
    state.revision = revision;
    state.flags = Emu().DriveFlags(0, 0);
    std::vector<uint8_t> flash(kWrittenRange);
    EXPECT_EQ(Emu().ReadFlash(0, 0, 0, flash.data(), kWrittenRange), 0);
    const uint8_t* image = FirmwarePackageBlock + kRawDataStart;
    for (uint32_t at = 0; at < kWrittenRange; at += kChunk)
      if (std::equal(flash.begin() + at, flash.begin() + at + kChunk, image + at)) ++state.chunksOfImage;
    Emu().Reset();
    return state;
  }

  std::string folder_;
};

// The whole update as a script sees it: the stages on stderr, the drive on
// the release, the attempt in the history.
TEST_F(ProgramTest, UnattendedRunUpdatesTheDriveAndTellsEachStage) {
  const RunResult run = Run(kRa6k, {"/au"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(WithoutStages(run.err), "");
  EXPECT_EQ(run.out, "");
  size_t at = 0;
  for (const char* stage : {"varnok: checking the drive\n", "varnok: ejecting the tray\n",
                            "varnok: writing the firmware: 52 of 52 chunks (100 %)\n",
                            "varnok: committing the firmware\n", "varnok: waiting for the drive to restart\n",
                            "varnok: result: updated, exit status 0\n"}) {
    at = run.err.find(stage, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << stage << "in:\n" << run.err;
  }
  const DriveState drive = Drive(kRa6k);
  EXPECT_EQ(drive.revision, "RA7D");
  EXPECT_EQ(drive.chunksOfImage, 52);
  const std::string history = Text(Path("history"));
  EXPECT_NE(history.find("\tRA6K\tRA7D\tupdated\t0\t"), std::string::npos) << history;
}

// A copy that runs holds the session's mark; this test holds it as that
// copy would. A later copy ends at once and leaves the drive alone: with
// "/au" it says so (a script must not take it for an update), without it
// the first copy comes forward and the later one ends quietly.
TEST_F(ProgramTest, ALaterCopyEndsAtOnceWhileAFirstRuns) {
  const HANDLE mark = CreateMutexA(nullptr, FALSE, "Local\\VEM Varnok");
  ASSERT_NE(mark, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a copy of the program runs already";
  const RunResult unattended = Run(kRa6k, {"/au"});
  EXPECT_EQ(unattended.exitStatus, 18);
  EXPECT_EQ(unattended.err, "Another copy of VEM Varnok is running; this run changed nothing.\n" + kNothingWritten);
  const RunResult attended = Run(kRa6k, {});
  EXPECT_EQ(attended.exitStatus, 0);
  EXPECT_EQ(attended.err + attended.out, "");
  CloseHandle(mark);
  EXPECT_EQ(Drive(kRa6k).revision, "RA6K");
  EXPECT_EQ(Text(Path("history")), "");
  // The mark goes with the copy that held it.
  EXPECT_EQ(Run("", {"/au"}).exitStatus, 10);
}

TEST_F(ProgramTest, UnattendedFailuresEndWithTheirStatusAndSayWhyOnStderr) {
  const struct {
    const char* name;
    std::string drives;
    int exitStatus;
    std::string err;
    const char* after;  // the drive's revision afterwards; null: no drive
    int imageChunks;
  } cases[] = {
      {"WriteFailed", kRa6k + "fault d fail write-flash nth 5 status err\n", 20,
       "Error 911! Please contact your vendor!\n" + HalfWritten(Program()), "BOOT", 4},
      {"NoDriveAtAll", "", 10,
       "VuDizud: You don't have administrator right to process.  or No device is recognized!\n"
       "The device does not match with the FW!\n" + kNothingWritten,
       nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.drives, {"/au"});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    EXPECT_EQ(WithoutStages(run.err), c.err);
    EXPECT_EQ(run.out, "");
    if (c.after == nullptr) continue;
    const DriveState drive = Drive(c.drives);
    EXPECT_EQ(drive.revision, c.after);
    EXPECT_EQ(drive.chunksOfImage, c.imageChunks);
  }
}

// Nobody can click UPDATE on the console: the list says what a click would
// do, and nothing is written.
TEST_F(ProgramTest, WithoutTheSwitchTheDriveListIsPrintedAndNothingWritten) {
  const RunResult run = Run(kRa6k, {});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Release RA7D; drives found: 1\n0  adapter 0 target 0  VEM RPX-650 DVD-RW  revision RA6K", 0),
            0u)
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Drive(kRa6k).revision, "RA6K");
  EXPECT_EQ(Text(Path("history")), "");
}

TEST_F(ProgramTest, TheSwitchIsTakenInAnyCaseAndAMistypedOneRunsNothing) {
  const RunResult upper = Run("", {"/AU"});
  EXPECT_EQ(upper.exitStatus, 10);  // an unattended run: it found no drive
  const RunResult mistyped = Run(kRa6k, {"-au"});
  EXPECT_EQ(mistyped.exitStatus, 2);
  EXPECT_EQ(mistyped.err.rfind("varnok.exe: unknown argument '-au'; did you mean /au?\n", 0), 0u) << mistyped.err;
  EXPECT_EQ(Drive(kRa6k).revision, "RA6K");
}

// What the system holds is read back by setting it again: the call
// answers with the state before.
TEST(WindowsServices, SleepIsHeldOffDuringTheFlashAndLetGoAfter) {
  const EXECUTION_STATE kHeld = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  ASSERT_TRUE(KeepAwake());
  EXPECT_EQ(SetThreadExecutionState(kHeld) & kHeld, kHeld);
  LetSleep();
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS) & kHeld, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
  LetSleep();  // a second ending changes nothing
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS) & kHeld, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(WindowsServices, TheCopyMarkIsHeldUntilTheProcessEnds) {
  std::string problem;
  const std::string name = "varnok-test-mark-" + std::to_string(CurrentProcessId());
  EXPECT_EQ(TakeCopyMark(name.c_str(), problem), CopyCheck::First) << problem;
  EXPECT_EQ(TakeCopyMark(name.c_str(), problem), CopyCheck::Another) << problem;
}

}  // namespace

namespace {

// The program's own manifest (resource 1 of type 24), empty without one.
std::string ManifestOf(const std::string& program) {
  const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return "(cannot be opened)";
  std::string text;
  if (const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
    const HGLOBAL loaded = LoadResource(module, found);
    text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

// Windows asks for an administrator before the real-drive program starts;
// the copy beside the emulated layer runs for anyone, as the tests run it.
TEST(ProgramManifest, TheRealDriveProgramRequiresAnAdministrator) {
  const std::string real = ManifestOf(ExecutableDirectory() + "\\..\\bin\\varnok.exe");
  EXPECT_NE(real.find("<requestedExecutionLevel level=\"requireAdministrator\""), std::string::npos) << real;
  EXPECT_EQ(ManifestOf(ExecutableDirectory() + "\\..\\emu\\varnok.exe").find("requireAdministrator"),
            std::string::npos);
}

}  // namespace

namespace {

// Ctrl-C comes on a thread of the system's: it wakes the loop and waits
// there by name, and ends nothing by itself. Only a console takes Ctrl-C
// (Wine makes one on a terminal: scripts/cross-windows.sh runs this case
// there).
TEST(WindowsServices, CtrlCWakesTheLoopAndEndsNothing) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) GTEST_SKIP() << "no console to press Ctrl-C in";
  const HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(WatchConsoleControl(wake));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << GetLastError();
  ASSERT_EQ(WaitForSingleObject(wake, 60000), WAIT_OBJECT_0);
  EXPECT_STREQ(TakeConsoleControl(), "Ctrl-C");
  EXPECT_EQ(TakeConsoleControl(), nullptr);
  CloseHandle(wake);
}

}  // namespace
