// The recovery release (varnok-recovery) as a person uses it after an update
// that stopped half-way.
#include "tests/blackbox/blackbox_fixture.h"

namespace {

const QString kRecovery = QStringLiteral(VARNOK_RECOVERY_PROGRAM);

}  // namespace

// A drive in safe mode and a working drive side by side, in this order of
// targets: the list tells why the working drive is left alone, and "/au"
// brings back the safe-mode drive without touching the other.
class RecoveryPairTest : public BlackBoxTest {
 protected:
  void RecoverBesideAWorkingDrive(int safe, int working) {
    const std::string safeDrive =
        "drive s 0 " + std::to_string(safe) + " revision RA6K new-revision RA7D\nset s mode safe\n";
    const std::string workingDrive = "drive w 0 " + std::to_string(working) + " revision RA6K new-revision RA7D\n";
    const std::string drives = safe < working ? safeDrive + workingDrive : workingDrive + safeDrive;

    const RunResult list = Run(drives, {}, kRecovery);
    EXPECT_EQ(list.exitStatus, 0);
    const std::string workingLine = std::to_string(working < safe ? 0 : 1) + "  adapter 0 target " +
                                    std::to_string(working) +
                                    "  VEM RPX-650 DVD-RW  revision RA6K  no: it works normally; this release is "
                                    "only for drives in boot or safe mode (" +
                                    UpdateCommandBeside(kRecovery) + " updates it)\n";
    EXPECT_NE(list.out.find(workingLine), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("RPX-SAFEDVD-RW  revision RA6K  yes: in boot or safe mode"), std::string::npos)
        << list.out;

    const RunResult run = Run(drives, {"/au"}, kRecovery);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const DriveState recovered = Drive(drives, safe);
    EXPECT_EQ(recovered.revision, "RA7D");
    EXPECT_EQ(recovered.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), 0);
    EXPECT_EQ(recovered.chunksOfImage, 52);
    const DriveState untouched = Drive(drives, working);
    EXPECT_EQ(untouched.revision, "RA6K");
    EXPECT_EQ(untouched.chunksErased, 52);
    QFile state(folder.filePath(QString::fromStdString("state/0_" + std::to_string(working) + ".state")));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_FALSE(state.readAll().contains("\nwritten ")) << "a write reached it";
  }
};

TEST_F(RecoveryPairTest, SafeModeDriveFirstIsRecoveredAndTheWorkingDriveLeftAlone) { RecoverBesideAWorkingDrive(0, 1); }

TEST_F(RecoveryPairTest, SafeModeDriveLastIsRecoveredAndTheWorkingDriveLeftAlone) { RecoverBesideAWorkingDrive(1, 0); }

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

// A working drive is no business of the recovery release: refused,
// untouched, and the advice names the program that updates it.
TEST_F(BlackBoxTest, RecoveryReleaseLeavesAWorkingDriveAlone) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\n";
  const RunResult run = Run(drive, {"/au"}, kRecovery);
  EXPECT_EQ(run.exitStatus, 10);
  EXPECT_EQ(run.err, "The device does not match with the FW!\nNothing was written to the drive: its firmware is as it "
                     "was. A drive in normal mode is updated by " +
                         UpdateCommandBeside(kRecovery) + ".\n");
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, "RA6K");
  EXPECT_EQ(state.chunksErased, 52);
}

// A drive that reports "BOOT" as its revision is taken by both releases.
TEST_F(BlackBoxTest, ADriveReportingBootIsTakenByBothReleases) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nset d mode boot\n";
  for (const QString& program : {QStringLiteral(VARNOK_EMU_PROGRAM), kRecovery}) {
    SCOPED_TRACE(program.toStdString());
    QDir(folder.filePath("state")).removeRecursively();
    const RunResult list = Run(drive, {}, program);
    EXPECT_NE(list.out.find("RPX-650 DVD-RW  revision BOOT  yes: in boot or safe mode"), std::string::npos) << list.out;
    const RunResult run = Run(drive, {"/au"}, program);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const DriveState state = Drive(drive);
    EXPECT_EQ(state.revision, "RA7D");
    EXPECT_EQ(state.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), 0);
    EXPECT_EQ(state.chunksOfImage, 52);
  }
}

// Every failure ending, from every state its drive may come back in: the
// command the advice under the box names, run as printed, finishes the
// update. The fallback mode matters only where the commit did not take.
namespace {

struct AdviceCase {
  const char* name;
  const char* fault;      // for the failing run only
  const char* fallback;   // the mode a drive comes back in when a commit did not take
  const char* startMode;  // the drive's mode before the failing run
  bool recovery;          // the failing run is the recovery release's
  bool verify;
  int status;
};

const AdviceCase kAdviceCases[] = {
    {"WriteFailsBoot", "fault d fail write-flash nth 20 status err\n", "boot", "normal", false, false, 20},
    {"WriteFailsSafe", "fault d fail write-flash nth 20 status err\n", "safe", "normal", false, false, 20},
    {"CommitRefusedBoot", "fault d fail commit nth 1 status err\n", "boot", "normal", false, false, 24},
    {"CommitRefusedSafe", "fault d fail commit nth 1 status err\n", "safe", "normal", false, false, 24},
    {"ReadBackDiffersBoot", "fault d corrupt write-flash nth 10\n", "boot", "normal", false, true, 25},
    {"ReadBackDiffersSafe", "fault d corrupt write-flash nth 10\n", "safe", "normal", false, true, 25},
    {"RecoveryWriteFailsBoot", "fault d fail write-flash nth 20 status err\n", "boot", "boot", true, false, 20},
    {"RecoveryWriteFailsSafe", "fault d fail write-flash nth 20 status err\n", "safe", "safe", true, false, 20},
    {"NeverAnswersAfterTheCommit", "set d silent 200\n", "boot", "normal", false, false, 22},
    {"NewCodeStaysInBootMode", "set d restart-mode boot\n", "safe", "normal", false, false, 24},
    {"NewCodeStaysInSafeMode", "set d restart-mode safe\n", "boot", "normal", false, false, 24},
};

void PrintTo(const AdviceCase& c, std::ostream* out) { *out << c.name; }

class AdviceTest : public BlackBoxTest, public ::testing::WithParamInterface<AdviceCase> {};

}  // namespace

TEST_P(AdviceTest, TheCommandTheAdviceNamesBringsTheDriveToTheRelease) {
  const AdviceCase& c = GetParam();
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nset d fallback " + std::string(c.fallback) +
                            "\nset d mode " + c.startMode + "\n";
  QStringList arguments{"/au"};
  if (c.verify) arguments << "/verify";
  const RunResult failed = Run(drive + c.fault, arguments, c.recovery ? kRecovery : QString());
  ASSERT_EQ(failed.exitStatus, c.status) << failed.err;

  const std::string begin = "first run ", end = " with the same rights as this program";
  const size_t from = failed.err.find(begin), to = failed.err.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << failed.err;
  const std::string command = failed.err.substr(from + begin.size(), to - from - begin.size());
  const RunResult advised = Run(drive, {"-c", QString::fromStdString(command)}, "/bin/sh");
  EXPECT_EQ(advised.exitStatus, 0) << command << "\n" << advised.err;
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, "RA7D");
  EXPECT_EQ(state.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), 0);
  EXPECT_EQ(state.chunksOfImage, 52);
}

INSTANTIATE_TEST_SUITE_P(Failures, AdviceTest, ::testing::ValuesIn(kAdviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A power cut mid-update: the process (and with it the emulated drive) is
// killed once the drive has begun rewriting its flash. The drive starts in
// safe mode; the recovery release brings it back.
TEST_F(BlackBoxTest, RecoveryReleaseRestoresADriveWhoseUpdateWasKilled) {
  const std::string drive = "drive d 0 0 revision RA6K new-revision RA7D\nset d fallback safe\n";
  QProcess tool;
  StartInBackground(tool, drive + "fault d delay write-flash 100\n", {"/au"});
  ASSERT_TRUE(tool.waitForStarted(10000));
  while (!TransferBegun() && tool.state() == QProcess::Running) tool.waitForFinished(20);
  ASSERT_TRUE(TransferBegun()) << "the update never began writing";
  tool.kill();
  tool.waitForFinished();

  DriveState after = Drive(drive);
  EXPECT_EQ(after.flags & EMU_SAFE_MODE, EMU_SAFE_MODE);
  EXPECT_EQ(Run(drive, {"/au"}, kRecovery).exitStatus, 0);
  after = Drive(drive);
  EXPECT_EQ(after.revision, "RA7D");
  EXPECT_EQ(after.flags & (EMU_BOOT_MODE | EMU_SAFE_MODE), 0);
  EXPECT_EQ(after.chunksOfImage, 52);
}
