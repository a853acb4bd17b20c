/*
 * Checks that each command builder puts exact bytes on the wire. A parameterized table compares
 * the single trace line of each request with the expected address, 12-byte CDB, direction, length
 * and status, and checks the record's lengths and buffer pointer. Further tests cover a drive
 * picked through DriveAccess.CurrentDrive, data coming back in Channel.DataBuffer, and a flash
 * write read back both directly and through the drive. A substitute layer answering busy shows how
 * DriveWasBusy and BusyDriveNode judge an answer and the text it leaves in the buffer.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "drive/commands.h"
#include "tests/drive/drive_fixture.h"

struct CommandCase {
  const char* name;
  std::function<bool()> send;
  // The trace line has one more field after the status. The test cuts it off with rfind(' ')
  // before comparing.
  const char* traced;  // address, CDB, direction, length, status
  // Whether the command must leave Channel.LongCommandMode at 1.
  bool longCommand;
};

class CommandTest : public DriveTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, SendsItsExactBytesDirectionAndLength) {
  LoadOneDrive();
  const CommandCase& c = GetParam();
  EXPECT_TRUE(c.send());
  const auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].rfind(' ')), c.traced);
  EXPECT_EQ(Channel.LongCommandMode, c.longCommand ? 1 : 0);
  const SRB_ExecSCSICmd& srb = Channel.CommandBlock;
  EXPECT_EQ(srb.SRB_CDBLen, 12);
  EXPECT_EQ(srb.SRB_SenseLen, 18);
  EXPECT_EQ(static_cast<uint8_t*>(srb.SRB_BufPointer), Channel.DataBuffer);  // a copy: the record is packed
  // Only 12 CDB bytes are sent, and the bytes after them in the record must stay zero.
  for (int i = 12; i < 16; ++i) EXPECT_EQ(srb.CDBByte[i], 0) << "CDB byte " << i;
}

// Flash commands carry the address big-endian in CDB bytes 5 to 7 and the length in bytes 8 and 9.
// For example, WriteFlash(256, 128) gives 00 01 00 and 00 80. In the wide case, 0x12345678 &
// 0x1FFF00 gives 0x145600, so the bytes are 14 56 00. Inquiry(0x1FF) keeps only the low byte 0xFF
// in the CDB, yet 36 bytes are transferred.
INSTANTIATE_TEST_SUITE_P(
    CommandSet, CommandTest,
    ::testing::Values(
        CommandCase{"Inquiry", [] { return Inquiry(36); }, "0:0 120000002400000000000000 IN 36 01", false},
        CommandCase{"InquiryAlwaysTransfers36", [] { return Inquiry(0x1FF); },
                    "0:0 12000000FF00000000000000 IN 36 01", false},
        CommandCase{"TestUnitReady", [] { return TestUnitReady(); }, "0:0 000000000000000000000000 NONE 0 01",
                    false},
        CommandCase{"Stop", [] { return StartStopUnit(0, 0); }, "0:0 1B0000000000000000000000 NONE 0 01", false},
        CommandCase{"Eject", [] { return StartStopUnit(2, 0); }, "0:0 1B0000000200000000000000 NONE 0 01", false},
        CommandCase{"PreventMediumRemoval", [] { return PreventMediumRemoval(); },
                    "0:0 1E0000000100000000000000 NONE 0 01", false},
        CommandCase{"ReadFlashSize", [] { return ReadFlashSize(); }, "0:0 F30E10000000000000000000 IN 4 01", false},
        CommandCase{"ReadDriveInfo", [] { return ReadDriveInfo(); }, "0:0 F30E02000000000000000000 IN 84 01", false},
        CommandCase{"ReadParameterPage", [] { return ReadParameterPage(128, 7); },
                    "0:0 F30F02000000070080000000 IN 128 01", false},
        CommandCase{"WriteParameterPage", [] { return WriteParameterPage(128, 7); },
                    "0:0 F30F01000000070080000000 OUT 128 01", false},
        CommandCase{"CommitFlash", [] { return CommitFlash(0, 256, 2); },
                    "0:0 F30F80020000000000000100 NONE 0 01", true},
        CommandCase{"WriteFlash", [] { return WriteFlash(256, 128); }, "0:0 F30F82000000010000800000 OUT 128 01",
                    true},
        CommandCase{"ReadFlash", [] { return ReadFlash(0x1F8000, 0x8000); },
                    "0:0 F30F8100001F800080000000 IN 32768 01", false},
        CommandCase{"WriteFlashWideAddress", [] { return WriteFlash(0x12345678 & 0x1FFF00, 0x8000); },
                    "0:0 F30F82000014560080000000 OUT 32768 01", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveTest, RequestsGoToTheSelectedDriveOnly) {
  // Two drives on different adapters and targets. The trace order 1:5 then 0:3 shows that each
  // request follows the CurrentDrive set just before it.
  ConfigureDrives("adapter 0 targets 8\nadapter 1 targets 8\ndrive a 0 3\ndrive b 1 5\n");
  ASSERT_TRUE(LoadAspi());
  Emu().TraceClear();
  DriveAccess.CurrentDrive = 1;
  EXPECT_TRUE(TestUnitReady());
  DriveAccess.CurrentDrive = 0;
  EXPECT_TRUE(TestUnitReady());
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({"1:5 000000000000000000000000", "0:3 000000000000000000000000"}));
}

TEST_F(DriveTest, DriveOutsideTheTableGetsNoRequest) {
  LoadOneDrive();
  // With one drive in the table, indexes 1 and 255 both fall outside it. Nothing is traced, and
  // the refused flash write does not switch to long command mode.
  DriveAccess.CurrentDrive = 1;
  EXPECT_FALSE(Inquiry(36));
  DriveAccess.CurrentDrive = 255;
  EXPECT_FALSE(WriteFlash(0, 16));
  EXPECT_TRUE(TraceLines().empty());
  EXPECT_EQ(Channel.LongCommandMode, 0);
}

TEST_F(DriveTest, DataComesBackInTheBuffer) {
  LoadOneDrive("set d revision RA6K\nset d info0 0x57\n");
  ASSERT_TRUE(Inquiry(36));
  // The configured revision appears in INQUIRY bytes 32 to 35. The flash size comes back as four
  // big-endian bytes, here 0x200000, and info0 comes back as the first byte of the drive
  // information.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Channel.DataBuffer) + 32, 4), "RA6K");
  ASSERT_TRUE(ReadFlashSize());
  EXPECT_EQ(Channel.DataBuffer[0] << 24 | Channel.DataBuffer[1] << 16 | Channel.DataBuffer[2] << 8 |
                Channel.DataBuffer[3],
            0x200000);
  ASSERT_TRUE(ReadDriveInfo());
  EXPECT_EQ(Channel.DataBuffer[0], 0x57);
}

TEST_F(DriveTest, WriteFlashSendsTheBufferToTheGivenAddressAndReadFlashBringsItBack) {
  LoadOneDrive();
  for (int i = 0; i < 128; ++i) Channel.DataBuffer[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_TRUE(WriteFlash(256, 128));
  uint8_t flash[128 + 2];
  // Reading from 255 for 130 bytes takes one byte on each side of the 128 written at 256.
  ASSERT_EQ(Emu().ReadFlash(0, 0, 255, flash, sizeof flash), 0);
  EXPECT_EQ(flash[0], 0xFF);  // erased bytes on both sides stay as they were
  EXPECT_EQ(flash[129], 0xFF);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(flash[i + 1], static_cast<uint8_t>(i * 7 + 1)) << i;

  // Read back through the drive, one erased byte on each side.
  std::memset(Channel.DataBuffer, 0, 256);
  // The same window read through the drive must match the bytes read directly from the emulator.
  ASSERT_TRUE(ReadFlash(255, 130));
  EXPECT_TRUE(std::equal(flash, flash + sizeof flash, Channel.DataBuffer));
}

namespace {

// A layer that answers every request as busy: SS_ERR with the SCSI status
// BUSY, and on a read the text it was given in the data buffer (nullptr:
// the buffer left alone).
const char* busyText = nullptr;
uint32_t AnswerBusy(void* record) {
  auto& srb = *static_cast<SRB_ExecSCSICmd*>(record);
  // The text and its terminating zero are copied only on a request with SRB_DIR_IN set.
  if (busyText && (srb.SRB_Flags & SRB_DIR_IN)) std::memcpy(srb.SRB_BufPointer, busyText, std::strlen(busyText) + 1);
  srb.SRB_TargStat = 0x08;
  StoreSrbStatus(srb, SS_ERR);
  return SS_ERR;
}

}  // namespace

TEST_F(DriveTest, BusyDriveIsToldApartAndNamedOnlyByAPlainNodeName) {
  LoadOneDrive();
  struct {
    const char* text;
    const char* node;
  } cases[] = {
      {"/dev/sg3", "/dev/sg3"},
      {nullptr, ""},                                      // the last request's data stay: not a name
      {"dev/sg3", ""},                                    // not a path
      {"/dev/sg 3", ""},                                  // a blank
      {"/dev/sg3\x1B[2J", ""},                            // a control character
      {"/dev/a-very-long-name-that-never-ends-here", ""},  // no end within the INQUIRY length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no text");
    DriveAccess.SendCommand = AnswerBusy;
    // The stale bytes must never be taken for a node name.
    std::memcpy(Channel.DataBuffer, "\x05\x80", 2);  // INQUIRY data of an earlier request
    busyText = c.text;
    EXPECT_FALSE(Inquiry(36));
    // The answer counts as busy whatever the buffer holds. Only the node name depends on the text.
    EXPECT_TRUE(DriveWasBusy());
    EXPECT_EQ(BusyDriveNode(), c.node);
  }
  // A request without data names nothing, and the drive's own refusal is not busy.
  busyText = "/dev/sg3";
  // TEST UNIT READY has no data in, so AnswerBusy copies nothing and no name can be found.
  EXPECT_FALSE(TestUnitReady());
  EXPECT_TRUE(DriveWasBusy());
  EXPECT_EQ(BusyDriveNode(), "");
  // This answer carries SS_ERR with a status other than the busy one. DriveWasBusy is then false,
  // so SS_ERR alone does not make a drive busy.
  DriveAccess.SendCommand = [](void* record) -> uint32_t {
    auto& srb = *static_cast<SRB_ExecSCSICmd*>(record);
    srb.SRB_TargStat = 0x02;
    StoreSrbStatus(srb, SS_ERR);
    return SS_ERR;
  };
  EXPECT_FALSE(Inquiry(36));
  EXPECT_FALSE(DriveWasBusy());
}
