// The drive's answers to each command: data, lengths, state and refusals.
#include "tests/emulated/emu_fixture.h"

namespace emutest {
namespace {

// One drive, d1, at adapter 0 and target 1; some tests configure it again.
class Commands : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    Configure("adapter 0 targets 8\ndrive d1 0 1\n");
  }
};

TEST_F(Commands, InquiryReportsDefaultIdentity) {
  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  EXPECT_EQ(SS_COMP, q.Status());
  EXPECT_EQ(STATUS_GOOD, q.srb.SRB_TargStat);
  EXPECT_EQ(DTYPE_CDROM, q.buf[0]);
  // Bit 7 of byte 1 marks the medium as removable.
  EXPECT_EQ(0x80, q.buf[1]);
  EXPECT_EQ(31, q.buf[4]);
  // Vendor, product and revision fill bytes 8 to 35, 8, 16 and 4 bytes wide.
  EXPECT_EQ("VEM     RPX-650 DVD-RW  RA6K", q.Text(8, 28));
  EXPECT_TRUE(q.TailUntouched(36));
  EXPECT_TRUE(q.SenseUntouched());
}

// The bytes moved are the least of allocation length, buffer length and 36: 255 with a 100-byte
// buffer moves 36, 36 with 20 moves 20, and 0 moves nothing, so byte 0 is only checked when
// something moved.
TEST_F(Commands, InquiryTransfersTheSmallestOfAllocationBufferAnd36) {
  struct Case {
    uint8_t alloc;
    uint32_t bufLen, moved;
  } cases[] = {{36, 36, 36}, {8, 36, 8}, {36, 20, 20}, {255, 100, 36}, {0, 36, 0}};
  for (const Case& c : cases) {
    Request q = Inquiry(0, 1, c.alloc, c.bufLen);
    ASSERT_EQ(uint32_t{SS_COMP}, q.Send()) << int(c.alloc) << "/" << c.bufLen;
    EXPECT_TRUE(q.TailUntouched(c.moved)) << int(c.alloc) << "/" << c.bufLen;
    if (c.moved > 0) {
      EXPECT_EQ(DTYPE_CDROM, q.buf[0]);
    }
  }
}

TEST_F(Commands, ConfiguredIdentityIsBlankPadded) {
  Configure("adapter 0 targets 8\ndrive d1 0 1 vendor \"AB\" product \"XY Z\" revision Q1\n");
  Request q = Inquiry(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  // "AB" is padded with blanks to 8 bytes, "XY Z" to 16 and Q1 to 4.
  EXPECT_EQ("AB      XY Z            Q1  ", q.Text(8, 28));
}

TEST_F(Commands, StartStopMovesTrayAndSpindle) {
  struct Case {
    uint8_t control;
    int flags;
  } cases[] = {
      {0x00, 0},                  // stop
      {0x01, EMU_SPINNING},       // start
      {0x02, EMU_TRAY_OPEN},      // eject
      {0x03, EMU_SPINNING},       // load
  };
  // The cases run in order on one drive, so each starts from the state the last one left; only the
  // spinning and tray flags are compared.
  for (const Case& c : cases) {
    Request r = StartStop(0, 1, c.control);
    ASSERT_EQ(uint32_t{SS_COMP}, r.Send()) << int(c.control);
    EXPECT_EQ(c.flags, Api().DriveFlags(0, 1) & (EMU_SPINNING | EMU_TRAY_OPEN)) << int(c.control);
  }
}

TEST_F(Commands, PreventedMediumRefusesEjectButNotStop) {
  Request hold = Prevent(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, hold.Send());
  EXPECT_TRUE(Api().DriveFlags(0, 1) & EMU_PREVENT);
  Request eject = StartStop(0, 1, 0x02);
  // Eject fails with check condition and sense key 5 while removal is prevented, and the tray
  // stays shut; stop still completes, and eject works again once Prevent with 0 clears the hold.
  EXPECT_EQ(uint32_t{SS_ERR}, eject.Send());
  EXPECT_EQ(STATUS_CHKCOND, eject.srb.SRB_TargStat);
  EXPECT_EQ(5, eject.Key());
  EXPECT_EQ(0x53, eject.Asc());
  EXPECT_FALSE(Api().DriveFlags(0, 1) & EMU_TRAY_OPEN);
  Request stop = StartStop(0, 1, 0x00);
  EXPECT_EQ(uint32_t{SS_COMP}, stop.Send());
  Request allow = Prevent(0, 1, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, allow.Send());
  Request again = StartStop(0, 1, 0x02);
  EXPECT_EQ(uint32_t{SS_COMP}, again.Send());
}

TEST_F(Commands, FlashSizeIsBigEndian) {
  Request r = FlashSize(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, r.Send());
  // The default size, 0x00200000, comes most significant byte first and fills exactly 4 bytes.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00}), std::vector<uint8_t>(r.buf.begin(), r.buf.begin() + 4));
  EXPECT_TRUE(r.TailUntouched(4));

  Configure("adapter 0 targets 8\ndrive d1 0 1\nset d1 flash-size 0x100000\n");
  Request small = FlashSize(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, small.Send());
  // A configured 0x100000 puts 0x10 in byte 1.
  EXPECT_EQ(0x10, small.buf[1]);
}

TEST_F(Commands, DriveInfoCarriesConfiguredFirstByte) {
  Configure("adapter 0 targets 8\ndrive d1 0 1\nset d1 info0 0x57\n");
  Request a = DriveInfo(0, 1), b = DriveInfo(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, a.Send());
  ASSERT_EQ(uint32_t{SS_COMP}, b.Send());
  // Configured 0x57 is 'W'; two reads return the same 84 bytes.
  EXPECT_EQ('W', a.buf[0]);
  EXPECT_EQ(a.buf, b.buf);
  EXPECT_TRUE(a.TailUntouched(84));
}

TEST_F(Commands, ParameterPageHoldsTripletAndConfiguredBytes) {
  Configure("adapter 0 targets 8\ndrive d1 0 1\nset d1 page 7 0x41\nset d1 triplet 10EF20DF30CF\n");
  Request r = ReadPage(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, r.Send());
  EXPECT_EQ(0x41, r.buf[7]);
  EXPECT_EQ(0x00, r.buf[6]);
  // The six-byte hex string fills bytes 122 to 127, the end of the 128-byte page.
  EXPECT_EQ((std::vector<uint8_t>{0x10, 0xEF, 0x20, 0xDF, 0x30, 0xCF}),
            std::vector<uint8_t>(r.buf.begin() + 122, r.buf.begin() + 128));
  EXPECT_TRUE(r.TailUntouched(128));
}

TEST_F(Commands, DefaultPageIsZeroWithDefaultTriplet) {
  uint8_t page[128];
  // Api().ReadPage reads the page directly and returns 0: all zeros except the default six bytes
  // at 122.
  ASSERT_EQ(0, Api().ReadPage(0, 1, page));
  std::vector<uint8_t> expected(128, 0);
  const uint8_t triplet[] = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};
  std::copy(triplet, triplet + 6, expected.begin() + 122);
  EXPECT_EQ(expected, std::vector<uint8_t>(page, page + 128));
}

TEST_F(Commands, WrittenPageIsReadBack) {
  std::vector<uint8_t> page(128);
  // Each byte is i times 3, wrapping past 255, so every position is distinct enough to catch a
  // shift.
  for (size_t i = 0; i < page.size(); i++) page[i] = static_cast<uint8_t>(i * 3);
  Request w = WritePage(0, 1, page);
  ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
  Request r = ReadPage(0, 1);
  ASSERT_EQ(uint32_t{SS_COMP}, r.Send());
  EXPECT_EQ(page, std::vector<uint8_t>(r.buf.begin(), r.buf.begin() + 128));
  Request part = ReadPage(0, 1, 10);
  ASSERT_EQ(uint32_t{SS_COMP}, part.Send());
  // Asking for 10 bytes moves only 10.
  EXPECT_TRUE(part.TailUntouched(10));
}

TEST_F(Commands, TestUnitReadyIsGood) {
  Request r = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_COMP}, r.Send());
  EXPECT_TRUE(r.SenseUntouched());
}

// Requests that do not fit the command end with ILLEGAL REQUEST and move no data.
TEST_F(Commands, MisfitRequestsAreIllegal) {
  // Both helpers change one field of a copied request and return the copy.
  auto wrongDir = [](Request r, uint8_t dir) {
    r.srb.SRB_Flags = dir;
    return r;
  };
  auto shortBuf = [](Request r, uint32_t len) {
    r.srb.SRB_BufLen = len;
    return r;
  };
  struct Case {
    const char* what;
    Request r;
    uint8_t asc;
  } cases[] = {
      {"unknown opcode", Request(0, 1, {0x28}, SRB_DIR_IN, 2048), 0x20},
      {"unknown F3 sub-command", Request(0, 1, {0xF3, 0x0F, 0x99}, 0, 0), 0x24},
      {"inquiry vital data page", Request(0, 1, {0x12, 0x01, 0x80, 0, 36}, SRB_DIR_IN, 36), 0x24},
      {"inquiry as data out", wrongDir(Inquiry(0, 1), SRB_DIR_OUT), 0x24},
      {"flash size into 3 bytes", shortBuf(FlashSize(0, 1), 3), 0x24},
      {"drive info as no data", wrongDir(DriveInfo(0, 1), 0), 0x24},
      {"parameter page 8", ReadPage(0, 1, 128, 8), 0x24},
      {"parameter page of 129 bytes", ReadPage(0, 1, 129), 0x24},
      {"page write as data in", wrongDir(WritePage(0, 1, std::vector<uint8_t>(128)), SRB_DIR_IN), 0x24},
      {"flash write longer than buffer", shortBuf(WriteFlash(0, 1, 0, std::vector<uint8_t>(256)), 128), 0x24},
      {"flash write shorter than buffer", shortBuf(WriteFlash(0, 1, 0, std::vector<uint8_t>(128)), 256), 0x24},
      {"flash write past the end", WriteFlash(0, 1, 0x1FFF80, std::vector<uint8_t>(0x100)), 0x21},
      {"flash read past the end", ReadFlash(0, 1, 0x200000, 1), 0x21},
      {"flash read as data out", wrongDir(ReadFlash(0, 1, 0, 16), SRB_DIR_OUT), 0x24},
      {"commit past the end", Commit(0, 1, 0x100000, 0x100001, 0), 0x21},
      {"commit in mode 1", Commit(0, 1, 0, 0x1000, 1), 0x24},
      {"commit with data", wrongDir(Commit(0, 1, 0, 0x1000, 0), SRB_DIR_OUT), 0x24},
      {"test unit ready with data", wrongDir(Tur(0, 1), SRB_DIR_IN), 0x24},
  };
  // The last 0x100 flash bytes, compared afterwards to show no refused write reached flash.
  const auto before = Flash(0, 1, 0x1FFF00, 0x100);
  for (Case& c : cases) {
    // A copy of the buffer before sending, to show no data moved in either direction.
    const std::vector<uint8_t> buffer = c.r.buf;
    EXPECT_EQ(uint32_t{SS_ERR}, c.r.Send()) << c.what;
    EXPECT_EQ(buffer, c.r.buf) << c.what << ": data moved";
    EXPECT_EQ(SS_ERR, c.r.Status()) << c.what;
    EXPECT_EQ(STATUS_CHKCOND, c.r.srb.SRB_TargStat) << c.what;
    // Fixed-format sense: 0x70 in byte 0, an additional length of 10 in byte 7, 18 bytes in all,
    // so byte 18 keeps the guard.
    EXPECT_EQ(0x70, c.r.srb.SenseArea[0]) << c.what;
    EXPECT_EQ(5, c.r.Key()) << c.what;
    EXPECT_EQ(10, c.r.srb.SenseArea[7]) << c.what;
    EXPECT_EQ(c.asc, c.r.Asc()) << c.what;
    EXPECT_EQ(kSenseGuard, c.r.srb.SenseArea[18]) << c.what << ": sense beyond 18 bytes";
  }
  EXPECT_EQ(before, Flash(0, 1, 0x1FFF00, 0x100));
  EXPECT_EQ(0, Api().CommitCount(0, 1));
}

TEST_F(Commands, SenseIsCutToSenseLength) {
  Request r(0, 1, {0x28}, 0, 0);
  // A sense length of 3 lets only bytes 0 to 2 be written, so byte 3 keeps the guard.
  r.srb.SRB_SenseLen = 3;
  EXPECT_EQ(uint32_t{SS_ERR}, r.Send());
  EXPECT_EQ(0x70, r.srb.SenseArea[0]);
  EXPECT_EQ(5, r.Key());
  EXPECT_EQ(kSenseGuard, r.srb.SenseArea[3]);
}

}  // namespace
}  // namespace emutest
