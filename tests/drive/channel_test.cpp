#include <cstring>

#include "drive/commands.h"
#include "tests/drive/drive_fixture.h"

namespace {

int steps = 0;
int pumps = 0;
std::function<void()> duringPump;

void CountStep() { ++steps; }
void CountPump() {
  ++pumps;
  if (duringPump) duringPump();
}

class ChannelTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    steps = pumps = 0;
    duringPump = nullptr;
    Channel.Hooks.StepProgress = CountStep;
    Channel.Hooks.ProcessMessages = CountPump;
  }
  void TearDown() override {
    duringPump = nullptr;
    DriveTest::TearDown();
  }
};

}  // namespace

TEST_F(ChannelTest, RecordIsClearedBeforeEveryRequest) {
  LoadOneDrive();
  std::memset(&Channel.CommandBlock, 0xFF, sizeof Channel.CommandBlock);
  ASSERT_TRUE(PrepareCommand());
  const SRB_ExecSCSICmd& srb = Channel.CommandBlock;
  EXPECT_EQ(srb.SRB_Cmd, SC_EXEC_SCSI_CMD);
  EXPECT_EQ(srb.SRB_Status, SS_PENDING);
  EXPECT_EQ(srb.SRB_Flags, 0);
  // The record is packed: multi-byte fields are compared as copies, never bound by reference.
  EXPECT_EQ(uint32_t{srb.SRB_Hdr_Rsvd}, 0u);
  EXPECT_EQ(srb.SRB_Lun, 0);
  EXPECT_EQ(srb.SRB_Rsvd1, 0);
  EXPECT_EQ(uint32_t{srb.SRB_BufLen}, 0u);
  EXPECT_EQ(static_cast<void*>(srb.SRB_PostProc), nullptr);
  for (uint8_t b : srb.SRB_Rsvd2) EXPECT_EQ(b, 0);
  for (uint8_t b : srb.CDBByte) EXPECT_EQ(b, 0);
  EXPECT_EQ(srb.SenseArea[0], 0xFF);  // the sense area is left alone
}

TEST_F(ChannelTest, DirectPathPumpsMessagesOnceAndStepsNothing) {
  LoadOneDrive();
  EXPECT_TRUE(TestUnitReady());
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(steps, 0);
}

TEST_F(ChannelTest, SenseIsCopiedOnSuccessToo) {
  LoadOneDrive();
  for (int i = 0; i < 18; ++i) Channel.CommandBlock.SenseArea[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(TestUnitReady());
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Channel.SenseCopy[i], 0x40 + i);
}

TEST_F(ChannelTest, FailureWithSenseLeavesItInTheCopy) {
  LoadOneDrive("fault d fail tur nth 1 status err sense 2/3A/00\n");
  EXPECT_FALSE(TestUnitReady());
  EXPECT_EQ(LoadSrbStatus(Channel.CommandBlock), SS_ERR);
  EXPECT_EQ(Channel.SenseCopy[2] & 0x0F, 2);
  EXPECT_EQ(Channel.SenseCopy[12], 0x3A);
  EXPECT_EQ(Channel.SenseCopy[13], 0x00);
}

TEST_F(ChannelTest, FailureWithoutSenseKeepsTheEarlierSense) {
  LoadOneDrive(
      "fault d fail tur nth 1 status err sense 2/3A/00\n"
      "fault d fail inquiry nth 1 status aborted\n");
  EXPECT_FALSE(TestUnitReady());
  EXPECT_FALSE(Inquiry(36));
  EXPECT_EQ(LoadSrbStatus(Channel.CommandBlock), SS_ABORTED);
  EXPECT_EQ(Channel.SenseCopy[2] & 0x0F, 2);
  EXPECT_EQ(Channel.SenseCopy[12], 0x3A);
}

TEST_F(ChannelTest, FirstFlashWriteAndEverythingAfterItRunOnTheWorker) {
  LoadOneDrive();
  EXPECT_EQ(Channel.LongCommandMode, 0);
  ASSERT_TRUE(WriteFlash(0, 64));
  EXPECT_EQ(Channel.LongCommandMode, 1);
  EXPECT_EQ(pumps, 0);  // a quick worker request needs no pumping at all
  ASSERT_TRUE(Inquiry(36));
  EXPECT_EQ(pumps, 0);
}

// One thread carries every long request of a run, each with its own bytes.
TEST_F(ChannelTest, WorkerThreadIsKeptForTheRun) {
  LoadOneDrive();
  for (uint32_t i = 0; i < 40; ++i) {
    std::memset(Channel.DataBuffer, static_cast<int>(i), 64);
    ASSERT_TRUE(WriteFlash(i * 64, 64)) << i;
  }
  ASSERT_TRUE(Inquiry(36));
  EXPECT_EQ(Channel.WorkerStarts, 1);
  uint8_t flash[40 * 64];
  ASSERT_EQ(Emu().ReadFlash(0, 0, 0, flash, sizeof flash), 0);
  for (uint32_t i = 0; i < sizeof flash; ++i) ASSERT_EQ(flash[i], i / 64) << i;
  EXPECT_EQ(TraceLines().size(), 41u);
}

TEST_F(ChannelTest, UnitAttentionAfterCommitLandsInTheSenseCopy) {
  LoadOneDrive();
  ASSERT_TRUE(WriteFlash(0, 256));
  ASSERT_TRUE(CommitFlash(0, 256, 2));
  EXPECT_FALSE(TestUnitReady());
  EXPECT_EQ(pumps, 0);
  EXPECT_EQ(Channel.SenseCopy[2], 0x06);
  EXPECT_EQ(Channel.SenseCopy[12], 0x29);
  EXPECT_TRUE(TestUnitReady());
}

TEST_F(ChannelTest, SlowWorkerRequestStepsTheBarOncePerSlice) {
  Channel.WorkerSliceMs = 200;
  LoadOneDrive("fault d delay write-flash 500\n");
  ASSERT_TRUE(WriteFlash(0, 64));  // outlives two slices
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(pumps, 2);
}

TEST_F(ChannelTest, WorkerRequestShorterThanASliceStepsNothing) {
  Channel.WorkerSliceMs = 200;
  LoadOneDrive("fault d delay write-flash 100\n");
  ASSERT_TRUE(WriteFlash(0, 64));
  EXPECT_EQ(steps, 0);
}

TEST_F(ChannelTest, RequestDuringAnUnfinishedOneIsRefusedUnsent) {
  Channel.WorkerSliceMs = 30;
  LoadOneDrive("fault d delay write-flash 200\n");
  DriveAccess.CurrentDrive = 0;
  std::memset(Channel.DataBuffer, 0x5A, 64);
  bool refused = false;
  duringPump = [&] {
    DriveAccess.CurrentDrive = 0;  // the change handler would only ask the same table
    refused = !Inquiry(36) && !PrepareCommand();
  };
  ASSERT_TRUE(WriteFlash(0x100, 64));
  EXPECT_TRUE(refused);
  ASSERT_GE(pumps, 1);
  const auto cdbs = TracedCdbs();
  ASSERT_EQ(cdbs.size(), 1u);  // only the write reached a drive
  EXPECT_EQ(cdbs[0], "0:0 F30F82000000010000400000");
  uint8_t flash[64];
  ASSERT_EQ(Emu().ReadFlash(0, 0, 0x100, flash, sizeof flash), 0);
  for (uint8_t b : flash) EXPECT_EQ(b, 0x5A);  // the buffer in flight was not touched
}

TEST_F(ChannelTest, ReleaseAskedDuringARequestWaitsForItsEnd) {
  Channel.WorkerSliceMs = 30;
  LoadOneDrive("fault d delay write-flash 150\n");
  bool heldDuringRequest = false;
  duringPump = [&] {
    ReleaseAspi();  // e.g. the window closing while the worker is inside the layer
    heldDuringRequest = DriveAccess.AspiModule != nullptr;
  };
  EXPECT_TRUE(WriteFlash(0, 64));
  EXPECT_TRUE(heldDuringRequest);
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_FALSE(TestUnitReady());
  EXPECT_EQ(TraceLines().size(), 1u);
}

TEST_F(ChannelTest, WorkerThatCannotStartSendsNothing) {
  LoadOneDrive("fault d fail tur nth 1 status err sense 6/29/00\n");
  EXPECT_FALSE(TestUnitReady());
  Channel.LongCommandMode = 1;
  Channel.FailNextWorkerStart = true;
  EXPECT_FALSE(WriteFlash(0, 64));
  EXPECT_EQ(LoadSrbStatus(Channel.CommandBlock), SS_PENDING);
  EXPECT_EQ(Channel.SenseCopy[2], 0x06);  // unchanged
  EXPECT_EQ(TraceLines().size(), 1u);
  EXPECT_FALSE(Channel.RequestInFlight);
  EXPECT_TRUE(TestUnitReady());  // and the channel is free again
}

TEST(CopyBytes, CopiesCountBytesAndEndsThemWithZero) {
  uint8_t source[64];
  for (int i = 0; i < 64; ++i) source[i] = static_cast<uint8_t>('A' + i % 26);
  uint8_t destination[40];
  std::memset(destination, 0xEE, sizeof destination);
  CopyBytes(source, 8, 0, destination);
  EXPECT_EQ(destination[0], 0);
  EXPECT_EQ(destination[1], 0xEE);

  std::memset(destination, 0xEE, sizeof destination);
  CopyBytes(source, 8, 28, destination);
  EXPECT_EQ(std::memcmp(destination, source + 8, 28), 0);
  EXPECT_EQ(destination[28], 0);
  EXPECT_EQ(destination[29], 0xEE);
}
