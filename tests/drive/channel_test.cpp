#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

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

// A layer in front of the emulated one, for what the emulated drive cannot
// show: a layer that ignores posting, one that blocks in SendASPI32Command
// until the test lets the request through, one that keeps a request pending
// for the test to complete late. It also notes what every request looked like.
struct FrontLayer {
  SendASPI32CommandFn next = nullptr;
  std::mutex mutex;
  std::condition_variable opened, seen;
  bool gateOpen = true;
  bool ignorePosting = false;
  int keepNext = 0;  // requests to keep pending
  std::vector<SRB_ExecSCSICmd*> kept;
  std::vector<SRB_ExecSCSICmd*> records;
  std::vector<uint8_t> flags;
};
FrontLayer* front = nullptr;

uint32_t ASPI_CALL FrontSend(void* request) {
  auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
  std::unique_lock lock(front->mutex);
  front->opened.wait(lock, [] { return front->gateOpen; });
  front->records.push_back(srb);
  front->flags.push_back(srb->SRB_Flags);
  front->seen.notify_all();
  if (front->ignorePosting) {
    srb->SRB_Flags &= ~SRB_POSTING;
    srb->SRB_PostProc = nullptr;
  }
  if (front->keepNext > 0) {
    --front->keepNext;
    front->kept.push_back(srb);
    StoreSrbStatus(*srb, SS_PENDING);
    return SS_PENDING;
  }
  const SendASPI32CommandFn next = front->next;
  lock.unlock();  // the test may end once every request got this far
  return next(request);
}

// The records the layer has seen, once there are at least n: a request given
// up on may reach the layer after the channel has moved on.
std::vector<SRB_ExecSCSICmd*> Records(size_t n) {
  std::unique_lock lock(front->mutex);
  front->seen.wait(lock, [&] { return front->records.size() >= n; });
  return front->records;
}
std::vector<SRB_ExecSCSICmd*> Kept(size_t n) {
  std::unique_lock lock(front->mutex);
  front->seen.wait(lock, [&] { return front->kept.size() >= n; });
  return front->kept;
}

void OpenGate() {
  {
    std::lock_guard lock(front->mutex);
    front->gateOpen = true;
  }
  front->opened.notify_all();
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
    if (front) OpenGate();
    DriveTest::TearDown();
    // Each test waits until every request it sent has reached the layer in
    // front (Records), so none is inside it any more.
    if (front) {
      std::lock_guard lock(front->mutex);
    }
    delete front;
    front = nullptr;
  }
  // Puts the layer in front of the loaded emulated one.
  void PutLayerInFront() {
    front = new FrontLayer;
    front->next = DriveAccess.SendCommand;
    DriveAccess.SendCommand = FrontSend;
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
  ASSERT_TRUE(Inquiry(36));
  EXPECT_EQ(TraceLines().size(), 2u);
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
  EXPECT_EQ(Channel.SenseCopy[2], 0x06);
  EXPECT_EQ(Channel.SenseCopy[12], 0x29);
  EXPECT_TRUE(TestUnitReady());
}

// Stops a hung request from inside a hook: the emulated layer then ends it
// with SS_ABORTED, so counts do not hang on how fast the machine runs.
void EndHungRequests() { Emu().Reset(); }

// The bar steps for each full period the request has run, never earlier.
// The third step ends the hung request.
TEST_F(ChannelTest, HungWorkerRequestStepsTheBarOncePerFullPeriod) {
  Channel.WorkerSliceMs = 100;
  LoadOneDrive("fault d hang write-flash\n");
  static std::chrono::steady_clock::time_point start;
  static std::vector<std::chrono::milliseconds> stepsAt;
  stepsAt.clear();
  Channel.Hooks.StepProgress = [] {
    ++steps;
    stepsAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    if (steps == 3) EndHungRequests();
  };
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteFlash(0, 64));
  ASSERT_GE(steps, 3);
  for (int k = 0; k < steps; ++k) EXPECT_GE(stepsAt[k].count(), 100 * (k + 1)) << k;
  EXPECT_GE(pumps, steps);  // messages are handled after each step
}

// Messages are handled while the request runs, long before the bar's first step.
TEST_F(ChannelTest, WindowMessagesAreHandledBetweenTheBarsSteps) {
  Channel.WorkerSliceMs = 3600 * 1000;
  LoadOneDrive("fault d hang write-flash\n");
  duringPump = [] {
    if (pumps == 3) EndHungRequests();
  };
  EXPECT_FALSE(WriteFlash(0, 64));
  EXPECT_GE(pumps, 3);
  EXPECT_EQ(steps, 0);
}

TEST_F(ChannelTest, RequestDuringAnUnfinishedOneIsRefusedUnsent) {
  LoadOneDrive();
  PutLayerInFront();
  front->gateOpen = false;
  std::memset(Channel.DataBuffer, 0x5A, 64);
  bool refused = false;
  duringPump = [&] {
    DriveAccess.CurrentDrive = 0;  // the change handler would only ask the same table
    refused = !Inquiry(36) && !PrepareCommand();
    OpenGate();
  };
  ASSERT_TRUE(WriteFlash(0x100, 64));
  EXPECT_TRUE(refused);
  const auto cdbs = TracedCdbs();
  ASSERT_EQ(cdbs.size(), 1u);  // only the write reached a drive
  EXPECT_EQ(cdbs[0], "0:0 F30F82000000010000400000");
  uint8_t flash[64];
  ASSERT_EQ(Emu().ReadFlash(0, 0, 0x100, flash, sizeof flash), 0);
  for (uint8_t b : flash) EXPECT_EQ(b, 0x5A);  // the buffer in flight was not touched
}

TEST_F(ChannelTest, ReleaseAskedDuringARequestWaitsForItsEnd) {
  LoadOneDrive();
  PutLayerInFront();
  front->gateOpen = false;
  bool heldDuringRequest = false;
  duringPump = [&] {
    ReleaseAspi();  // e.g. the window closing while the worker is inside the layer
    heldDuringRequest = DriveAccess.AspiModule != nullptr;
    OpenGate();
  };
  EXPECT_TRUE(WriteFlash(0, 64));
  EXPECT_TRUE(heldDuringRequest);
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_FALSE(TestUnitReady());
  EXPECT_EQ(TraceLines().size(), 1u);
}

// Answers a second late, on both paths, from a layer that posts them and from
// one that ignores the request to post. The data comes back either way.
TEST_F(ChannelTest, LateAnswersComeBackWithAndWithoutPosting) {
  for (const bool posting : {true, false}) {
    for (const bool worker : {false, true}) {
      SCOPED_TRACE(std::string(posting ? "posting" : "polled") + (worker ? ", worker path" : ", direct path"));
      TearDown();
      SetUp();
      LoadOneDrive("fault d delay any 300\n");
      PutLayerInFront();
      front->ignorePosting = !posting;
      Channel.LongCommandMode = worker;
      std::memset(Channel.DataBuffer, 0xEE, 64);
      ASSERT_TRUE(Inquiry(36));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(Channel.DataBuffer) + 8, 24), "VEM     RPX-650 DVD-RW  ");
      EXPECT_EQ(Channel.DataBuffer[36], 0xEE);  // nothing past the transfer length
      for (int i = 0; i < 64; ++i) Channel.DataBuffer[i] = static_cast<uint8_t>(i);
      ASSERT_TRUE(WriteFlash(0x200, 64));
      uint8_t flash[64];
      ASSERT_EQ(Emu().ReadFlash(0, 0, 0x200, flash, sizeof flash), 0);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(flash[i], i);
      ASSERT_EQ(Records(2).size(), 2u);
      for (uint8_t f : front->flags) EXPECT_EQ(f & SRB_POSTING, SRB_POSTING);  // asked, every time
      EXPECT_EQ(Channel.CommandBlock.SRB_Flags & SRB_POSTING, 0);               // in the layer's copy only
    }
  }
}

// A request the layer never completes ends at the bound of its kind, with
// SS_ABORTED and no sense, and the channel goes on with the next request.
TEST_F(ChannelTest, RequestPastItsBoundIsGivenUpAsAborted) {
  struct {
    const char* what;
    const char* fault;
    bool worker, flash, posting;
  } cases[] = {
      {"inquiry, direct path", "fault d hang inquiry\n", false, false, true},
      {"inquiry, worker path", "fault d hang inquiry\n", true, false, true},
      {"flash write", "fault d hang write-flash\n", true, true, true},
      {"flash write, layer ignores posting", "fault d hang write-flash\n", true, true, false},
      {"commit", "fault d hang commit\n", true, true, true},
  };
  constexpr int kHour = 3600 * 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // The short bound holds for the hung request only; every other request
    // has an hour, so none of them is given up on however slow the machine.
    Channel.RequestBoundMs = kHour;
    Channel.FlashRequestBoundMs = kHour;
    LoadOneDrive("fault d fail tur nth 1 status err sense 6/29/00\n" + std::string(c.fault));
    PutLayerInFront();
    front->ignorePosting = !c.posting;
    EXPECT_FALSE(TestUnitReady());  // leaves a sense that must not pass for the hung request's
    Channel.LongCommandMode = c.worker;
    (c.flash ? Channel.FlashRequestBoundMs : Channel.RequestBoundMs) = 100;
    const bool ok = c.flash ? (std::string(c.fault).find("commit") != std::string::npos ? CommitFlash(0, 64, 2)
                                                                                        : WriteFlash(0, 64))
                            : Inquiry(36);
    Channel.RequestBoundMs = kHour;
    Channel.FlashRequestBoundMs = kHour;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Channel.LastRequestSent);
    EXPECT_EQ(LoadSrbStatus(Channel.CommandBlock), SS_ABORTED);
    for (uint8_t b : Channel.SenseCopy) EXPECT_EQ(b, 0);
    EXPECT_FALSE(Channel.RequestInFlight);
    EXPECT_TRUE(TestUnitReady());  // the next request gets a record of its own
    EXPECT_EQ(Records(3).size(), 3u);
    EXPECT_EQ(TraceLines().size(), 2u);
  }
}

// The layer answers after the channel gave up: its data, sense and status
// land in the layer's copy, never in the channel's record or buffer, and that
// copy is not handed out again while the layer holds it.
TEST_F(ChannelTest, LateAnswerToARequestGivenUpOnIsIgnored) {
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker path" : "direct path");
    TearDown();
    SetUp();
    LoadOneDrive();
    PutLayerInFront();
    Channel.LongCommandMode = worker;
    front->keepNext = 1;
    Channel.RequestBoundMs = 50;  // for the kept request only
    ASSERT_FALSE(Inquiry(36));
    Channel.RequestBoundMs = 3600 * 1000;
    SRB_ExecSCSICmd* late = Kept(1)[0];

    std::memset(Channel.DataBuffer, 0x5A, 64);
    ASSERT_TRUE(Inquiry(36));  // through another record while the layer holds the first
    EXPECT_NE(Records(2)[1], late);
    EXPECT_EQ(Channel.DataBuffer[8], 'V');

    std::memset(Channel.DataBuffer, 0x5A, 64);
    std::memset(late->SRB_BufPointer, 0xC3, 36);
    std::memset(late->SenseArea, 0x77, 18);
    CompleteSrb(*late, SS_COMP);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Channel.DataBuffer[i], 0x5A) << i;
    EXPECT_EQ(LoadSrbStatus(Channel.CommandBlock), SS_COMP);
    EXPECT_NE(Channel.SenseCopy[0], 0x77);
    EXPECT_EQ(Channel.WorkerStarts, worker ? 2 : 0);
  }
}

// A layer that keeps every request gets a few records, then nothing more:
// the channel refuses, unsent, rather than start threads without end.
TEST_F(ChannelTest, LayerHoldingEveryRequestIsRefusedOnceItHoldsFour) {
  Channel.FlashRequestBoundMs = 20;
  LoadOneDrive();
  PutLayerInFront();
  front->keepNext = 1000;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(WriteFlash(0, 64));
    EXPECT_TRUE(Channel.LastRequestSent);
  }
  EXPECT_FALSE(WriteFlash(0, 64));
  EXPECT_FALSE(Channel.LastRequestSent);
  EXPECT_EQ(Channel.WorkerStarts, 4);
  ReleaseAspi();  // the held requests keep the layer's code loaded; nothing crashes
  for (SRB_ExecSCSICmd* kept : Kept(4)) CompleteSrb(*kept, SS_ABORTED);
  EXPECT_EQ(Records(4).size(), 4u);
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

// Each request's ending sorted once: how it reached the drive, and what its
// sense says. An aborted request keeps the earlier sense bytes, so the kind,
// not the sense, says whether the drive answered, and only a CHECK CONDITION
// of its own makes a reset's unit attention. The sense is read as the copy
// holds it, an earlier request's included: the waits take it so.
TEST_F(ChannelTest, LastOutcomeSortsEveryEnding) {
  LoadOneDrive(
      "fault d fail tur nth 1 status err sense 6/29/00\n"
      "fault d fail tur nth 2 status aborted\n"
      "fault d fail tur nth 3 status invalid-ha\n"
      "fault d fail tur nth 4 status invalid-cmd\n"
      "fault d fail tur nth 5 status err\n"
      "fault d fail tur nth 6 status err sense 6/29/03\n"
      "fault d fail tur nth 7 status err sense 6/28/00\n"
      "fault d fail tur nth 8 status err sense 2/29/00\n"
      "fault d fail tur nth 9 status err sense 2/04/01\n"
      "fault d fail tur nth 10 status err sense 2/04/02\n"
      "fault d fail tur nth 11 status err sense 2/3A/00\n"
      "fault d fail tur nth 12 status err sense 2/3A/02\n"
      "fault d fail tur nth 13 status aborted\n"
      "fault d fail tur nth 14 status err sense 4/00/00\n");
  const struct {
    const char* name;
    OutcomeKind kind;
    SenseReport sense;
  } cases[] = {
      {"power on or reset", OutcomeKind::ResetAttention, SenseReport::UnitAttention},
      {"aborted", OutcomeKind::Unreachable, SenseReport::UnitAttention},
      {"adapter gone", OutcomeKind::Unreachable, SenseReport::UnitAttention},
      {"refused by the layer", OutcomeKind::Sense, SenseReport::UnitAttention},
      {"an error without sense of its own", OutcomeKind::Sense, SenseReport::UnitAttention},
      {"bus device reset", OutcomeKind::ResetAttention, SenseReport::UnitAttention},
      {"medium changed", OutcomeKind::Sense, SenseReport::UnitAttention},
      {"not ready, ASC 29", OutcomeKind::Sense, SenseReport::NotReady},
      {"becoming ready", OutcomeKind::Sense, SenseReport::BecomingReady},
      {"not ready, initializing command required", OutcomeKind::Sense, SenseReport::NotReady},
      {"medium not present", OutcomeKind::Sense, SenseReport::NoMedium},
      {"medium not present, tray open", OutcomeKind::Sense, SenseReport::NoMedium},
      {"aborted after no medium", OutcomeKind::Unreachable, SenseReport::NoMedium},
      {"hardware error", OutcomeKind::Sense, SenseReport::Other},
      {"good", OutcomeKind::Good, SenseReport::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TestUnitReady(), c.kind == OutcomeKind::Good);
    const RequestOutcome outcome = LastOutcome();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.sense, c.sense);
  }
  DriveAccess.CurrentDrive = 5;  // outside the table: nothing is sent
  EXPECT_FALSE(TestUnitReady());
  EXPECT_EQ(LastOutcome().kind, OutcomeKind::NotSent);
  EXPECT_EQ(LastOutcome().sense, SenseReport::None);
}

namespace {

// A layer that meets every request with CHECK CONDITION, sense byte 2 as
// given and ASC 0x28.
uint8_t answeredByte2 = 0;
uint32_t ASPI_CALL AnswerCheckCondition(void* record) {
  auto& srb = *static_cast<SRB_ExecSCSICmd*>(record);
  srb.SRB_TargStat = STATUS_CHKCOND;
  std::memset(srb.SenseArea, 0, kSenseCopySize);
  srb.SenseArea[0] = 0x70;
  srb.SenseArea[2] = answeredByte2;
  srb.SenseArea[12] = 0x28;
  StoreSrbStatus(srb, SS_ERR);
  return SS_ERR;
}

}  // namespace

// Sense byte 2 counts as a unit attention only as the bare key: flag bits
// beside key 6 (here ILI) make it another report.
TEST_F(ChannelTest, UnitAttentionIsTheBareKey) {
  LoadOneDrive();
  DriveAccess.SendCommand = AnswerCheckCondition;
  for (const uint8_t byte2 : {uint8_t{0x06}, uint8_t{0x26}}) {
    SCOPED_TRACE(static_cast<int>(byte2));
    answeredByte2 = byte2;
    EXPECT_FALSE(TestUnitReady());
    EXPECT_EQ(LastOutcome().kind, OutcomeKind::Sense);
    EXPECT_EQ(LastOutcome().sense, byte2 == 0x06 ? SenseReport::UnitAttention : SenseReport::Other);
  }
}
