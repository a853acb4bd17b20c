// The recovery release (varnok-recovery) as a person uses it after an update
// that stopped half-way.
#include "tests/blackbox/blackbox_fixture.h"

namespace {

const QString kRecovery = QStringLiteral(VARNOK_RECOVERY_PROGRAM);

}  // namespace

// A write fails at chunk 20: the drive comes back in safe mode, the shipped
// release cannot help it, the recovery release writes it back to RA7D.
TEST_F(BlackBoxTest, RecoveryReleaseRestoresADriveLeftInSafeModeByAFailedUpdate) {
  const std::string failing =
      "drive d 0 0 revision RA6K new-revision RA7D\nset d fallback safe\nfault d fail write-flash nth 20 status err\n";
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nset d fallback safe\n";
  EXPECT_EQ(Run(failing, {"/au"}).exitStatus, 20);
  DriveState state = Drive(drive);
  EXPECT_EQ(state.flags & EMU_SAFE_MODE, EMU_SAFE_MODE);
  EXPECT_EQ(state.chunksOfImage, 19);

  const RunResult list = Run(drive, {}, kRecovery);
  EXPECT_NE(list.out.find("RPX-SAFEDVD-RW  revision RA6K  yes: in boot or safe mode; the update writes LA7D to it"),
            std::string::npos)
      << list.out;
  const RunResult recovery = Run(drive, {"/au"}, kRecovery);
  EXPECT_EQ(recovery.exitStatus, 0);
  EXPECT_EQ(recovery.err, "");
  state = Drive(drive);
  EXPECT_EQ(state.revision, "RA7D");
  EXPECT_EQ(state.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), 0);
  EXPECT_EQ(state.chunksOfImage, 52);
}

// A working drive is no business of the recovery release: refused, untouched.
TEST_F(BlackBoxTest, RecoveryReleaseLeavesAWorkingDriveAlone) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n";
  const RunResult run = Run(drive, {"/au"}, kRecovery);
  EXPECT_EQ(run.exitStatus, 10);
  EXPECT_EQ(run.err, "The device does not match with the FW!\n");
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, "RA6K");
  EXPECT_EQ(state.chunksErased, 52);
}
