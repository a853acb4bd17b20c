// Fault shapes: a failed n-th request, NOT READY answers, late and hung requests.
#include <algorithm>
#include <thread>

#include "tests/emulated/emu_fixture.h"

namespace emutest {
namespace {

constexpr const char* kBase = "adapter 0 targets 8\ndrive d1 0 1\n";

class Faults : public EmuTest {
 protected:
  void With(const std::string& lines) { Configure(std::string(kBase) + lines); }
};

// Counting is per kind, so the TUR sent first does not move the inquiry count. The second INQUIRY
// is the one that fails, and the third succeeds again, so nth 2 picks a single request, not every
// request from the second on.
TEST_F(Faults, FailHitsOnlyTheNthRequestOfItsKind) {
  With("fault d1 fail inquiry nth 2 status 0x04 sense 2/3A/00\n");
  Request tur = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, tur.Send());  // other kinds do not count
  Request first = Inquiry(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, first.Send());
  Request second = Inquiry(0, 1);
  EXPECT_EQ(uint32_t{SS_ERR}, second.Send());
  // The sense part 2/3A/00 of the fault line comes back as key 2, ASC 0x3A and ASCQ 0x00, with a
  // check-condition target status.
  EXPECT_EQ(STATUS_CHKCOND, second.srb.SRB_TargStat);
  EXPECT_EQ(2, second.Key());
  EXPECT_EQ(0x3A, second.Asc());
  EXPECT_EQ(0x00, second.Ascq());
  // The failed inquiry writes no data; the buffer is untouched from byte 0.
  EXPECT_TRUE(second.TailUntouched(0));
  Request third = Inquiry(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, third.Send());
}

TEST_F(Faults, FailWithoutSenseLeavesSenseAlone) {
  // With no sense part, the status word 'aborted' comes back as SS_ABORTED from both Send and
  // Status, and the sense area keeps its initial bytes.
  With("fault d1 fail write-flash nth 1 status aborted\n");
  Request w = WriteFlash(0, 1, 0, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(uint32_t{SS_ABORTED}, w.Send());
  EXPECT_EQ(SS_ABORTED, w.Status());
  EXPECT_TRUE(w.SenseUntouched());
  // Unwritten flash reads 0xFF in these tests, so 16 bytes of 0xFF mean the failed write stored
  // nothing.
  EXPECT_EQ(std::vector<uint8_t>(16, 0xFF), Flash(0, 1, 0, 16)) << "a failed write stored data";
}

// The n-th write answers good but stores its bytes from the offset on
// inverted; the range counts as written, so the commit takes the new code.
// Only a read-back tells.
TEST_F(Faults, CorruptWriteStoresWrongBytesBehindAGoodAnswer) {
  // nth 2 picks the second of the three writes below, the one at 0x40. Its offset 0x10 counts from
  // that write's start.
  With("set d1 new-revision RA7D\nfault d1 corrupt write-flash nth 2 from 0x10\n");
  const std::vector<uint8_t> data(0x40, 0x5A);
  for (uint32_t address : {0x0u, 0x40u, 0x80u}) {
    Request w = WriteFlash(0, 1, address, data);
    EXPECT_EQ(uint32_t{SS_COMP}, w.Send()) << address;
  }
  Request r = ReadFlash(0, 1, 0, 0xC0);
  ASSERT_EQ(uint32_t{SS_COMP}, r.Send());
  std::vector<uint8_t> expected(0xC0, 0x5A);
  // Worked: the second write covers flash 0x40..0x7F, and from 0x10 gives 0x50..0x7F. 0x5A
  // inverted (0x5A ^ 0xFF) is 0xA5, so those 0x30 bytes expect 0xA5 and every other byte expects
  // 0x5A.
  std::fill(expected.begin() + 0x50, expected.begin() + 0x80, uint8_t{0xA5});
  EXPECT_EQ(std::vector<uint8_t>(r.buf.begin(), r.buf.begin() + 0xC0), expected);

  Request c = Commit(0, 1, 0, 0xC0, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());
  EXPECT_EQ("RA7D", Revision(0, 1));
}

TEST_F(Faults, CorruptFromPastTheWriteChangesNothing) {
  // The write is 0x40 bytes long, so offset 0x40 lies just past its last byte and no byte is
  // inverted.
  With("fault d1 corrupt write-flash nth 1 from 0x40\n");
  Request w = WriteFlash(0, 1, 0x100, std::vector<uint8_t>(0x40, 0x11));
  ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
  EXPECT_EQ(std::vector<uint8_t>(0x40, 0x11), Flash(0, 1, 0x100, 0x40));
}

TEST_F(Faults, AnyCountsEveryRequest) {
  // 'any' counts requests of every kind together, so the third request, FlashSize, takes the
  // fault, and its status 0x81 comes back as SS_INVALID_HA. The fourth is past nth and completes.
  With("fault d1 fail any nth 3 status 0x81\n");
  Request a = Tur(0, 1), b = Inquiry(0, 1), c = FlashSize(0, 1), d = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, a.Send());
  EXPECT_EQ(uint32_t{SS_COMP}, b.Send());
  EXPECT_EQ(uint32_t{SS_INVALID_HA}, c.Send());
  EXPECT_EQ(uint32_t{SS_COMP}, d.Send());
}

TEST_F(Faults, NotReadyShapesAnswerNTimes) {
  struct Case {
    const char* shape;
    uint8_t asc, ascq;
  } cases[] = {{"not-ready", 0x04, 0x01}, {"no-medium", 0x3A, 0x00}};
  for (const Case& c : cases) {
    // Each pass rebuilds the whole text from kBase, so the shape under test starts its count of 3
    // afresh.
    With(std::string("fault d1 ") + c.shape + " startstop 3\n");
    // Only StartStop requests count toward the shape; a TUR before them is answered normally.
    Request other = Tur(0, 1);
    EXPECT_EQ(uint32_t{SS_COMP}, other.Send()) << c.shape;
    for (int i = 0; i < 3; i++) {
      Request stop = StartStop(0, 1, 0);
      EXPECT_EQ(uint32_t{SS_ERR}, stop.Send()) << c.shape << " " << i;
      EXPECT_EQ(2, stop.Key());
      EXPECT_EQ(c.asc, stop.Asc());
      EXPECT_EQ(c.ascq, stop.Ascq());
    }
    Request stop = StartStop(0, 1, 0);
    EXPECT_EQ(uint32_t{SS_COMP}, stop.Send()) << c.shape;
  }
}

TEST_F(Faults, DelayedRequestCompletesLaterFromAnotherThread) {
  With("fault d1 delay inquiry 150\n");
  Request q = Inquiry(0, 1);
  // Send returns SS_PENDING at once, and the answer is written later from another thread.
  EXPECT_EQ(uint32_t{SS_PENDING}, q.Send());
  EXPECT_EQ(SS_PENDING, q.Status());
  // WaitIdle returns 0 once no delayed request is left; its argument bounds the wait if one never
  // completes.
  ASSERT_EQ(0, Api().WaitIdle(10000));
  EXPECT_EQ(SS_COMP, q.Status());
  // The completed inquiry holds the revision at bytes 32..35 and writes nothing from byte 36 on.
  EXPECT_EQ("RA6K", q.Text(32, 4));
  EXPECT_TRUE(q.TailUntouched(36));
}

TEST_F(Faults, PollingSeesDelayedErrorWithItsSense) {
  With("fault d1 delay write-flash 50\n");
  Request w = WriteFlash(0, 1, 0x1FFFFF, std::vector<uint8_t>(2, 0));
  EXPECT_EQ(uint32_t{SS_PENDING}, w.Send());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.Status() == SS_PENDING && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(SS_ERR, w.Status());
  EXPECT_EQ(5, w.Key());  // sense is in place once the status is final
  EXPECT_EQ(0x21, w.Asc());
}

TEST_F(Faults, HungRequestIsAbortedByReset) {
  With("fault d1 hang commit\n");
  Request c = Commit(0, 1, 0, 0x8000, 0);
  EXPECT_EQ(uint32_t{SS_PENDING}, c.Send());
  EXPECT_EQ(0, Api().WaitIdle(0)) << "a hung request does not count as delayed";
  // While the commit hangs, the drive counts no commit at all.
  EXPECT_EQ(0, Api().CommitCount(0, 1));
  EXPECT_EQ(SS_PENDING, c.Status());
  // Reset ends the hung request with SS_ABORTED and writes no sense.
  Api().Reset();
  EXPECT_EQ(SS_ABORTED, c.Status());
  EXPECT_TRUE(c.SenseUntouched());
}

TEST_F(Faults, HangCanPickOneRequest) {
  With("fault d1 hang tur nth 2\n");
  // Only the second TUR hangs. The third is answered at once while the second is still pending, so
  // a hung request does not hold back later ones to the same drive.
  Request a = Tur(0, 1), b = Tur(0, 1), c = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, a.Send());
  EXPECT_EQ(uint32_t{SS_PENDING}, b.Send());
  EXPECT_EQ(uint32_t{SS_COMP}, c.Send());
  Api().Reset();
  EXPECT_EQ(SS_ABORTED, b.Status());
}

TEST_F(Faults, ResetAbortsRequestsStillDelayed) {
  // A delay of 60000 would outlast the test. After Reset aborts it, WaitIdle(0) returns 0 because
  // nothing is left pending.
  With("fault d1 delay tur 60000\n");
  Request t = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_PENDING}, t.Send());
  Api().Reset();
  EXPECT_EQ(SS_ABORTED, t.Status());
  EXPECT_EQ(0, Api().WaitIdle(0));
}

}  // namespace
}  // namespace emutest
