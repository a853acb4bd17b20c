// An update cut off at every chunk, and the recovery release (the block
// varnok-recovery carries) taking the drive back through the boot-mode
// procedure. Each "run" is a fresh window against the drive as its state
// folder kept it, as after a restart of the machine.
#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>

#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

class RecoveryTest : public UpdateTest {
 protected:
  // What a new start of the program finds: nothing of the last run but the
  // drive's state.
  void Restart() {
    window.reset();
    Emu().Reset();  // saves the drive's state
    ResetAll();
    App.TickMs = 20;
    App.MessageBoxHook = [this](const ShownMessage& message) { messages.push_back(message); };
    DriveAccess.LayerDirectory = EmuLayerDirectory();
    Channel.WorkerSliceMs = 20;
  }

  void LoadRecoveryBlock() {
    std::ifstream file(VARNOK_RECOVERY_BLOCK, std::ios::binary);
    recoveryBlock.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ASSERT_EQ(recoveryBlock.size(), kBlockSize);
  }

  std::vector<uint8_t> recoveryBlock;
  QTemporaryDir state;  // outlives the layer's last save in TearDown
};

}  // namespace

// Whichever chunk the update is cut off at, the drive comes back in boot or
// safe mode (or, with nothing written, as it was), and the shipped release
// itself takes it from there: the command the advice names.
TEST_F(RecoveryTest, UpdateCutOffAtAnyChunkIsFinishedByTheShippedRelease) {
  ASSERT_TRUE(state.isValid());
  const std::string kept = "state " + state.path().toStdString() + "\n";

  for (int k = 1; k <= 52; ++k) {
    const char* fallback = k % 2 ? "boot" : "safe";
    SCOPED_TRACE("write " + std::to_string(k) + " fails, fallback " + fallback);
    const std::string drive = Drive("d", 0, "RA6K", std::string("set d fallback ") + fallback + "\n") + kept;
    Restart();
    ASSERT_TRUE(QDir(state.path()).removeRecursively() && QDir().mkpath(state.path()));  // a new drive
    UsePackage(FirmwarePackageBlock);
    Start(drive + "fault d fail write-flash nth " + std::to_string(k) + " status err\n");
    Click();
    ASSERT_EQ(App.ExitStatus, EndingOf(Ending::WriteFailed).exitStatus);
    EXPECT_EQ(Kinds().back(), "wflash");
    EXPECT_EQ(Flash(0, (k - 1) * 0x8000), Image(kRawDataStart, (k - 1) * 0x8000));

    Restart();
    UsePackage(FirmwarePackageBlock);
    Start(drive);
    // A first write that failed wrote nothing: the drive is as it was, and
    // takes the update as before.
    const bool leftInMode = k > 1;
    EXPECT_EQ((Emu().DriveFlags(0, 0) & (EMU_SAFE_MODE | EMU_BOOT_MODE)) != 0, leftInMode);
    ASSERT_EQ(Evaluation.BootModeDrive, leftInMode);
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(Kinds(), Expand(leftInMode ? "inq ss0 ss2 wflash*52 commit tur tur inq"
                                         : "rpage rpage wpage inq ss0 ss2 wflash*52 commit tur tur inq"));
    EXPECT_EQ(Flash(0, 0x1A0000), Image(kRawDataStart, 0x1A0000));
    EXPECT_EQ(Emu().DriveFlags(0, 0) & (EMU_SAFE_MODE | EMU_BOOT_MODE), 0);
    EXPECT_EQ(Revision(), "RA7D");
    if (HasFailure()) break;
  }
}

// The recovery release takes a drive left in either mode, also one whose
// revision already reads the release's (new code that does not start).
TEST_F(RecoveryTest, RecoveryReleaseTakesBootAndSafeModeWhateverTheRevision) {
  ASSERT_NO_FATAL_FAILURE(LoadRecoveryBlock());
  const char* const modes[] = {"set d mode boot\n", "set d mode safe\n", "set d mode safe\nset d revision RA7D\n"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    UsePackage(recoveryBlock.data());
    Start(Drive("d", 0, "RA6K", std::string(mode) + "set d new-revision RA7D\n"));
    ASSERT_EQ(Evaluation.BootModeDrive, 1);
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(Kinds(), Expand("inq ss0 ss2 wflash*52 commit tur tur inq"));
    EXPECT_EQ(Revision(), "RA7D");
    EXPECT_EQ(Emu().DriveFlags(0, 0) & (EMU_SAFE_MODE | EMU_BOOT_MODE), 0);
  }
}

// A working drive beside the one in safe mode is listed but never written,
// whichever comes first and whether or not it already runs the release.
TEST_F(RecoveryTest, RecoveryReleaseWritesOnlyTheDriveInSafeMode) {
  ASSERT_NO_FATAL_FAILURE(LoadRecoveryBlock());
  struct PairCase {
    int safe, working;
    const char* workingRevision;
  } const cases[] = {{0, 1, "RA6K"}, {1, 0, "RA6K"}, {1, 0, "RA7D"}, {0, 1, "RA7D"}};
  for (const PairCase& c : cases) {
    SCOPED_TRACE("safe-mode drive at " + std::to_string(c.safe) + ", working drive " + c.workingRevision);
    TearDown();
    SetUp();
    UsePackage(recoveryBlock.data());
    const std::string drives[2] = {
        Drive("s", c.safe, "RA6K", "set s mode safe\nset s new-revision RA7D\n"),
        Drive("w", c.working, c.workingRevision),
    };
    TfrmMain& form = Start(c.safe < c.working ? drives[0] + drives[1] : drives[1] + drives[0]);
    ASSERT_EQ(Evaluation.BootModeDrive, 1);
    EXPECT_EQ(Evaluation.UpdateQueue.Count, 1);
    EXPECT_EQ(form.cbDrv->count(), 2);
    EXPECT_EQ(RefusalReason(static_cast<uint8_t>(c.working)).rfind("it works normally", 0), 0u);
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(Kinds(), Expand("inq ss0 ss2 wflash*52 commit tur tur inq"));
    const std::string safe = "0:" + std::to_string(c.safe);
    for (const Traced& r : Requests()) EXPECT_EQ(r.address, safe) << r.cdb;
    EXPECT_EQ(Revision(c.safe), "RA7D");
    EXPECT_EQ(Emu().DriveFlags(0, c.safe) & (EMU_SAFE_MODE | EMU_BOOT_MODE), 0);
    EXPECT_EQ(Revision(c.working), c.workingRevision);
    EXPECT_EQ(Flash(0, 0x200000, c.working), std::vector<uint8_t>(0x200000, 0xFF));
  }
}
