// Flash writes and reads, and what the drive is after a commit and restart.
#include "tests/emulated/emu_fixture.h"

namespace emutest {
namespace {

// This is the length of a full image for the commits below. A commit over it from address 0
// succeeds only when Fill wrote every byte beforehand.
constexpr uint32_t kImage = 0x1A0000;

class Flash_ : public EmuTest {
 protected:
  // Every test starts from base_. Its new-revision RA7D is what a good commit turns the default
  // revision RA6K into.
  void SetUp() override {
    EmuTest::SetUp();
    Configure(base_);
  }
  // Sends TEST UNIT READY until it is good; returns the sense keys (or 'status' codes) seen before.
  std::vector<int> AnswersUntilReady(int limit = 20) {
    std::vector<int> seen;
    for (int i = 0; i < limit; i++) {
      Request t = Tur(0, 1);
      const uint32_t status = t.Send();
      if (status == SS_COMP) return seen;
      // A check condition records its sense key. Any other failing status is recorded as 0x100 |
      // status, so it can never equal a key.
      seen.push_back(status == SS_ERR ? t.Key() : 0x100 | int(status));
    }
    // Reaching the limit (20 tries by default) fails the test but still returns what was seen.
    ADD_FAILURE() << "drive never became ready";
    return seen;
  }
  std::string base_ = "adapter 0 targets 8\ndrive d1 0 1\nset d1 new-revision RA7D\n";
};

TEST_F(Flash_, WriteChangesOnlyItsRange) {
  std::vector<uint8_t> data(0x100);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  Request w = WriteFlash(0, 1, 0x8000, data);
  ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
  EXPECT_TRUE(w.SenseUntouched());

  // The read spans 0x7F00..0x81FF: 0x100 bytes before the write, the written 0x100 bytes at
  // 0x8000, and 0x100 bytes after it.
  const auto around = Flash(0, 1, 0x7F00, 0x300);
  EXPECT_EQ(std::vector<uint8_t>(0x100, 0xFF), std::vector<uint8_t>(around.begin(), around.begin() + 0x100));
  EXPECT_EQ(data, std::vector<uint8_t>(around.begin() + 0x100, around.begin() + 0x200));
  EXPECT_EQ(std::vector<uint8_t>(0x100, 0xFF), std::vector<uint8_t>(around.begin() + 0x200, around.end()));
}

TEST_F(Flash_, ReadFlashCommandReturnsWhatWasWritten) {
  Request w = WriteFlash(0, 1, 0x1FFFF0, std::vector<uint8_t>(16, 0x3C));
  ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
  // Worked: 32 bytes from 0x1FFFE0 end at 0x200000. Indexes 0..15 are unwritten (0xFF), and
  // indexes 16..31 are the 16 bytes written at 0x1FFFF0.
  Request r = ReadFlash(0, 1, 0x1FFFE0, 32);
  ASSERT_EQ(uint32_t{SS_COMP}, r.Send());
  EXPECT_EQ(0xFF, r.buf[15]);
  EXPECT_EQ(0x3C, r.buf[16]);
  EXPECT_EQ(0x3C, r.buf[31]);
  EXPECT_TRUE(r.TailUntouched(32));
}

TEST_F(Flash_, FullWriteAndCommitBringsNewRevisionAfterUnitAttention) {
  // Fill writes the whole range first, so the commit judges it fully written and brings RA7D.
  Fill(0, 1, 0, kImage, 0x5A);
  Request c = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  EXPECT_EQ(1, Api().CommitCount(0, 1));

  Request first = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_ERR}, first.Send());
  EXPECT_EQ(STATUS_CHKCOND, first.srb.SRB_TargStat);
  // The sense key is read straight from SenseArea[2] here and matches the 6 that Key() gives
  // elsewhere.
  EXPECT_EQ(0x06, first.srb.SenseArea[2]);
  EXPECT_EQ(0x29, first.Asc());
  EXPECT_EQ(0x00, first.Ascq());
  // Only the first TUR takes the unit attention; the next TUR is already good, hence the empty
  // list.
  EXPECT_EQ(std::vector<int>{}, AnswersUntilReady());

  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  EXPECT_EQ("RA7D", q.Text(32, 4));
  // The product field, bytes 16..31, keeps its 16 space-padded characters across the commit.
  EXPECT_EQ("RPX-650 DVD-RW  ", q.Text(16, 16));
}

TEST_F(Flash_, ModeTwoCommitFromAddressZero) {
  Fill(0, 1, 0, kImage, 0x11);
  // The last Commit argument is the mode; mode 2 from address 0 also ends in the new revision.
  Request c = Commit(0, 1, 0, kImage, 2);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  AnswersUntilReady();
  EXPECT_EQ("RA7D", Revision(0, 1));
}

TEST_F(Flash_, CommitOfPartlyWrittenRangeComesUpInBootMode) {
  Fill(0, 1, 0, kImage - 0x8000, 0x22);  // last chunk missing
  Request c = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  AnswersUntilReady();
  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  // A commit over a range whose last 0x8000 bytes were never written comes up with BOOT as its
  // revision and the EMU_BOOT_MODE flag set.
  EXPECT_EQ("BOOT", q.Text(32, 4));
  EXPECT_TRUE(Api().DriveFlags(0, 1) & EMU_BOOT_MODE);
}

TEST_F(Flash_, SafeFallbackMarksTheProduct) {
  Configure(base_ + "set d1 fallback safe\n");
  // Nothing was written before this commit. With fallback safe, the drive shows SAFE in its
  // product and keeps RA6K instead of coming up as BOOT.
  Request c = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  AnswersUntilReady();
  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  EXPECT_EQ("RPX-SAFEDVD-RW  RA6K", q.Text(16, 20));
}

TEST_F(Flash_, EachCommitNeedsItsOwnWrites) {
  Fill(0, 1, 0, kImage, 0x33);
  Request first = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, first.Send());
  AnswersUntilReady();
  EXPECT_EQ("RA7D", Revision(0, 1));
  // The first commit uses up the writes. Without a new Fill, the second lands in boot mode, yet
  // CommitCount counts both.
  Request second = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, second.Send());
  AnswersUntilReady();
  EXPECT_EQ("BOOT", Revision(0, 1));
  EXPECT_EQ(2, Api().CommitCount(0, 1));
}

TEST_F(Flash_, CommitOfARangeJudgesOnlyThatRange) {
  // Only 0x10000..0x17FFF is written and committed; the unwritten rest of the flash does not fail
  // the commit.
  Fill(0, 1, 0x10000, 0x8000, 0x44);
  Request c = Commit(0, 1, 0x10000, 0x8000, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  AnswersUntilReady();
  EXPECT_EQ("RA7D", Revision(0, 1));
}

TEST_F(Flash_, WithoutNewRevisionTheRevisionStays) {
  // A drive set up with revision RA5C and mode boot reports BOOT. Without new-revision, a good
  // commit brings back RA5C and clears the boot flag.
  Configure("adapter 0 targets 8\ndrive d1 0 1 revision RA5C\nset d1 mode boot\n");
  EXPECT_EQ("BOOT", Revision(0, 1));
  Fill(0, 1, 0, kImage, 0x55);
  Request c = Commit(0, 1, 0, kImage, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  AnswersUntilReady();
  EXPECT_EQ("RA5C", Revision(0, 1));
  EXPECT_FALSE(Api().DriveFlags(0, 1) & EMU_BOOT_MODE);
}

TEST_F(Flash_, DriveCanStartInSafeMode) {
  Configure("adapter 0 targets 8\ndrive d1 0 1\nset d1 mode safe\n");
  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  // mode safe puts SAFE at bytes 20..23 of the inquiry data while the revision stays RA6K.
  EXPECT_EQ("SAFE", q.Text(20, 4));
  EXPECT_EQ("RA6K", q.Text(32, 4));
}

TEST_F(Flash_, RestartAnswersSilenceThenUnitAttentions) {
  struct Case {
    const char* status;
    uint32_t silentStatus;
  } cases[] = {{"invalid-ha", SS_INVALID_HA}, {"aborted", SS_ABORTED}};
  for (const Case& c : cases) {
    // After the commit, 3 requests get the silent status with no sense and no data. Then 2 TURs
    // get key 6, and then the drive is ready. The run is repeated once for each silent status
    // word.
    Configure(base_ + "set d1 unit-attentions 2\nset d1 silent 3 " + c.status + "\n");
    Fill(0, 1, 0, kImage, 0x66);
    Request commit = Commit(0, 1, 0, kImage, 0);
    ASSERT_EQ(uint32_t{SS_COMP}, commit.Send());
    for (int i = 0; i < 3; i++) {
      Request q = Inquiry(0, 1);
      EXPECT_EQ(c.silentStatus, q.Send()) << c.status << " request " << i;
      EXPECT_EQ(c.silentStatus, q.Status());
      EXPECT_TRUE(q.SenseUntouched()) << c.status;
      EXPECT_TRUE(q.TailUntouched(0)) << c.status;
    }
    EXPECT_EQ((std::vector<int>{6, 6}), AnswersUntilReady()) << c.status;
    EXPECT_EQ("RA7D", Revision(0, 1));
  }
}

TEST_F(Flash_, UnitAttentionAnswersAnyCommandOnce) {
  // No writes precede this commit. Whatever it judges, the next command of any kind, here INQUIRY,
  // takes the single unit attention, and the one after completes.
  Request c = Commit(0, 1, 0, 0x8000, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  Request q = Inquiry(0, 1);
  EXPECT_EQ(uint32_t{SS_ERR}, q.Send());
  EXPECT_EQ(6, q.Key());
  Request again = Inquiry(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, again.Send());
}

}  // namespace
}  // namespace emutest
