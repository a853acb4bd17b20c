// The two entry points over a stand-in Windows: what the tool gets back and
// what reaches the devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/aspi.h"
#include "layers/spti/spti_layer.h"
#include "tests/spti/fake_windows.h"

using namespace SptiLayer;
using SptiFake::At;
using SptiFake::windows;

namespace {

// Adapter 0, "Scsi1": CdRom0 at id 0 and CdRom3 at path 0 target 2.
// Adapter 1, "CdRom2": a device that does not say its address, at id 0.
class SptiRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process-wide layer state: a scan or seam left set would follow later tests.
    ResetSptiLayer();
    SptiFake::Reset();
    // At(1, 0, x) is port 1, named Scsi1, so numbers 0 and 3 share adapter 0. Number 2 answers no
    // address and gets adapter 1 to itself.
    windows.devices[0] = {At(1, 0, 0)};
    windows.devices[2] = {std::nullopt};
    windows.devices[3] = {At(1, 0, 2)};
    // Installs the fake, so every open, address query, pass-through and close the layer makes
    // lands in SptiFake::windows.
    SetSystem(SptiFake::kSystem, 0);
  }
  void TearDown() override { ResetSptiLayer(); }

  // An execute request aimed at ha/target/lun that asks for 18 sense bytes and carries a 12-byte
  // CDB of zeros. Each test sets flags, buffer and opcode itself.
  static SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, uint8_t lun = 0) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    return srb;
  }
  static SRB_GDEVBlock DeviceType(uint8_t ha, uint8_t target, uint8_t lun = 0) {
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    return srb;
  }
};

// The status sits in bits 8 and up and the adapter count in the low byte, so SS_COMP << 8 | 2
// means two adapters. Each call scans again: a cleared device map gives SS_NO_ADAPTERS, and a
// device whose read-write open is refused is not counted.
TEST_F(SptiRequests, SupportInfoRescansEveryCall) {
  EXPECT_EQ(SupportInfo(), uint32_t{SS_COMP} << 8 | 2);
  windows.devices.clear();
  EXPECT_EQ(SupportInfo(), uint32_t{SS_NO_ADAPTERS} << 8);
  windows.devices[9] = {At(0, 0, 0), kErrorAccessDenied};  // present, but not ours to use
  EXPECT_EQ(SupportInfo(), uint32_t{SS_NO_ADAPTERS} << 8);
  windows.devices[9].openError = 0;
  EXPECT_EQ(SupportInfo(), uint32_t{SS_COMP} << 8 | 1);
}

// Identifiers are padded with spaces to 16 bytes. An adapter built from a port is named
// Scsi<port>, and one built from a device without an address takes that device's name. Both report
// the same count and fixed fields.
TEST_F(SptiRequests, HostAdapterInquiryNamesThePortOrTheDevice) {
  SupportInfo();
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  const struct {
    uint8_t ha;
    const char* name;
  } cases[] = {{0, "Scsi1           "}, {1, "CdRom2          "}};
  for (const auto& c : cases) {
    srb.SRB_HaId = c.ha;
    ASSERT_EQ(SendCommand(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(srb.HA_Count, 2);
    EXPECT_EQ(srb.HA_SCSI_ID, 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_Identifier), 16), c.name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_ManagerId), 16), "WINDOWS SPTI    ");
    EXPECT_EQ(srb.HA_Unique[3], 8);
  }
  srb.SRB_HaId = 2;
  // Only adapters 0 and 1 exist, so 2 is refused by the return value alone.
  EXPECT_EQ(SendCommand(&srb), SS_INVALID_HA);
}

// (0, 2) is CdRom3 at path 0 target 2, and the addressless CdRom2 is target 0 of adapter 1. Each
// later query checks that the same device still answers at its number with the address it had at
// scan time.
TEST_F(SptiRequests, DeviceTypeAnswersOnlyForTheDeviceStillAtItsAddress) {
  SupportInfo();
  SRB_GDEVBlock found = DeviceType(0, 2);
  EXPECT_EQ(SendCommand(&found), SS_COMP);
  EXPECT_EQ(found.SRB_DeviceType, DTYPE_CDROM);
  SRB_GDEVBlock noAddress = DeviceType(1, 0);
  EXPECT_EQ(SendCommand(&noAddress), SS_COMP);

  const struct {
    const char* what;
    uint8_t ha, target, lun;
    uint8_t status;
  } misses[] = {{"empty id", 0, 1, 0, SS_NO_DEVICE},
                {"other lun", 0, 2, 1, SS_NO_DEVICE},
                {"no such adapter", 2, 0, 0, SS_INVALID_HA}};
  for (const auto& m : misses) {
    SRB_GDEVBlock srb = DeviceType(m.ha, m.target, m.lun);
    EXPECT_EQ(SendCommand(&srb), m.status) << m.what;
    EXPECT_EQ(srb.SRB_Status, m.status) << m.what;
  }

  // CdRom3 now leads to a drive at another address, CdRom0 is gone, and
  // CdRom2 has started to say an address: none is the device scanned.
  windows.devices[3].address = At(1, 0, 5);
  windows.devices.erase(0);
  windows.devices[2].address = At(0, 0, 0);
  for (SRB_GDEVBlock srb : {DeviceType(0, 2), DeviceType(0, 0), DeviceType(1, 0)}) {
    // A marker value: it must come back unchanged, which shows that no type was written on a miss.
    srb.SRB_DeviceType = 0x1F;
    EXPECT_EQ(SendCommand(&srb), SS_NO_DEVICE);
    EXPECT_EQ(srb.SRB_DeviceType, 0x1F);
  }
  // Answering device type never sends a pass-through request.
  EXPECT_TRUE(windows.sent.empty());
}

// Each row checks how flags become a direction, a length and a time-out. The rows with opcode 0xF3
// expect 300 seconds and the others 60. A direction flag with a length of zero becomes
// Direction::None.
TEST_F(SptiRequests, ExecutePassesTheRequestThroughAsGiven) {
  SupportInfo();
  const struct {
    const char* what;
    uint8_t flags;
    uint8_t opcode;
    uint32_t length;
    Direction direction;
    uint32_t timeout;
  } cases[] = {
      {"read", SRB_DIR_IN, 0x12, 96, Direction::In, 60},
      {"flash write", SRB_DIR_OUT, 0xF3, 32768, Direction::Out, 300},
      {"largest", SRB_DIR_OUT, 0xF3, kMaxTransfer, Direction::Out, 300},
      {"no data", 0, 0x00, 0, Direction::None, 60},
      {"direction without data", SRB_DIR_IN, 0x1B, 0, Direction::None, 60},
  };
  std::vector<uint8_t> buffer(kMaxTransfer);
  // i * 7 truncated to a byte runs 0, 7, 14, … 252, 3, so a shifted or short copy of the outgoing
  // data would not match.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    windows.sent.clear();
    SRB_ExecSCSICmd srb = Exec(0, 2);
    srb.SRB_Flags = c.flags;
    srb.SRB_BufLen = c.length;
    srb.SRB_BufPointer = buffer.data();
    srb.SRB_CDBLen = 10;
    srb.CDBByte[0] = c.opcode;
    srb.CDBByte[9] = 0x5A;
    // With a 10-byte CDB, byte 9 is the last one copied, and byte 10 must arrive as zero.
    srb.CDBByte[10] = 0xEE;  // past the CDB's length: not sent
    EXPECT_EQ(SendCommand(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    ASSERT_EQ(windows.sent.size(), 1u);
    const PassRequest& p = windows.sent[0];
    EXPECT_EQ(p.cdbLength, 10);
    EXPECT_EQ(p.cdb[0], c.opcode);
    EXPECT_EQ(p.cdb[9], 0x5A);
    EXPECT_EQ(p.cdb[10], 0);
    EXPECT_EQ(p.direction, c.direction);
    // Without a direction the request carries no length, even though SRB_BufLen was set.
    EXPECT_EQ(p.length, c.direction == Direction::None ? 0u : c.length);
    EXPECT_EQ(p.timeoutSeconds, c.timeout);
    if (c.direction == Direction::Out) {
      EXPECT_EQ(windows.sentData, std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length));
    }
  }
  // Every handle opened for these requests has been closed again.
  EXPECT_EQ(windows.openHandles, 0u);
}

// The fake hands over 3 bytes against a 6-byte request, so only 3 are copied. 0xCC in bytes 3 to 7
// shows nothing was written past the transferred count, inside the asked length or beyond it.
TEST_F(SptiRequests, ReadGetsTheDevicesBytesAndNothingBeyondThem) {
  windows.dataIn = {'R', 'P', 'X'};
  uint8_t buffer[8];
  std::memset(buffer, 0xCC, sizeof buffer);
  SRB_ExecSCSICmd srb = Exec(1, 0);  // the device without an address
  srb.SRB_Flags = SRB_DIR_IN;
  srb.SRB_BufLen = 6;
  srb.SRB_BufPointer = buffer;
  srb.CDBByte[0] = 0x12;
  EXPECT_EQ(SendCommand(&srb), SS_COMP);
  const uint8_t expected[8] = {'R', 'P', 'X', 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
}

// The device returns 14 sense bytes. The first min(SenseLen, ASPI_SENSE_AREA) bytes of SenseArea
// are filled with the device's bytes, then zeros from byte 14, and the rest keep 0x55. For
// example, SenseLen 8 copies bytes 0-7, while SenseLen 18 copies bytes 0-13 and zeroes bytes
// 14-17.
TEST_F(SptiRequests, CheckConditionHandsBackAtMostTheAskedSenseZeroFilled) {
  windows.answer.scsiStatus = STATUS_CHKCOND;
  windows.answer.senseLength = 14;
  for (uint8_t i = 0; i < 14; ++i) windows.answer.sense[i] = static_cast<uint8_t>(0xA0 + i);
  windows.answer.sense[0] = 0x70;
  windows.answer.sense[2] = 0x06;
  struct {
    uint8_t senseLen;
  } cases[] = {{18}, {8}, {0}, {32}, {200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.senseLen);
    SRB_ExecSCSICmd srb = Exec(0, 0);
    srb.SRB_SenseLen = c.senseLen;
    std::memset(srb.SenseArea, 0x55, sizeof srb.SenseArea);
    EXPECT_EQ(SendCommand(&srb), SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(srb.SRB_HaStat, 0);
    const size_t want = std::min<size_t>(c.senseLen, ASPI_SENSE_AREA);
    for (size_t i = 0; i < ASPI_SENSE_AREA; ++i) {
      const uint8_t expected = i >= want ? 0x55 : i < 14 ? windows.answer.sense[i] : 0;
      EXPECT_EQ(srb.SenseArea[i], expected) << "byte " << i;
    }
  }
}

// Even with senseLength set, a failed ioctl's record is not copied. The port time-out comes back
// as SS_ABORTED with haStat 0x0B, as the outcome table gives it.
TEST_F(SptiRequests, FailedIoctlLeavesTheSenseAreaAlone) {
  windows.answer.ioctlOk = false;
  windows.answer.error = kErrorSemTimeout;
  windows.answer.sense[0] = 0x70;  // stale bytes in the record
  windows.answer.senseLength = 18;
  SRB_ExecSCSICmd srb = Exec(0, 0);
  std::memset(srb.SenseArea, 0x55, sizeof srb.SenseArea);
  EXPECT_EQ(SendCommand(&srb), SS_ABORTED);
  EXPECT_EQ(srb.SRB_HaStat, 0x0B);
  EXPECT_EQ(srb.SenseArea[0], 0x55);
}

// Each row is refused before anything is sent, with its status both returned and stored. CDB
// lengths 0 and 17 are out of range, and kMaxTransfer + 1 is one byte over the most a pass-through
// takes.
TEST_F(SptiRequests, MalformedOrMisaddressedRequestsAreNeverSent) {
  SupportInfo();
  uint8_t buffer[16] = {};
  const struct {
    const char* what;
    uint8_t ha, target, lun, cdbLen, flags;
    uint32_t length;
    bool withBuffer;
    uint8_t status;
  } cases[] = {
      {"empty CDB", 0, 0, 0, 0, 0, 0, true, SS_INVALID_CMD},
      {"CDB of 17", 0, 0, 0, 17, 0, 0, true, SS_INVALID_CMD},
      {"both directions", 0, 0, 0, 12, SRB_DIR_IN | SRB_DIR_OUT, 16, true, SS_INVALID_CMD},
      {"event", 0, 0, 0, 12, SRB_EVENT_NOTIFY, 0, true, SS_INVALID_CMD},
      {"data without a buffer", 0, 0, 0, 12, SRB_DIR_IN, 16, false, SS_INVALID_CMD},
      {"more than one pass-through takes", 0, 0, 0, 12, SRB_DIR_OUT, kMaxTransfer + 1, true, SS_INVALID_CMD},
      {"no such adapter", 2, 0, 0, 12, 0, 0, true, SS_INVALID_HA},
      {"empty id", 0, 1, 0, 12, 0, 0, true, SS_NO_DEVICE},
      {"other lun", 0, 0, 1, 12, 0, 0, true, SS_NO_DEVICE},
  };
  for (const auto& c : cases) {
    SRB_ExecSCSICmd srb = Exec(c.ha, c.target, c.lun);
    srb.SRB_CDBLen = c.cdbLen;
    srb.SRB_Flags = c.flags;
    srb.SRB_BufLen = c.length;
    srb.SRB_BufPointer = c.withBuffer ? buffer : nullptr;
    EXPECT_EQ(SendCommand(&srb), c.status) << c.what;
    EXPECT_EQ(srb.SRB_Status, c.status) << c.what;
  }
  EXPECT_TRUE(windows.sent.empty());
}

// The status a posted request has when its routine runs, and how often it ran.
struct Posted {
  int calls = 0;
  // No case expects 0xEE, so a routine that never ran shows up.
  uint8_t statusSeen = 0xEE;
};
Posted posted;
// Reads the status the way a posting routine would see it at the moment it is called.
void ASPI_CALL RecordPost(void* srb) {
  ++posted.calls;
  posted.statusSeen = LoadSrbStatus(*static_cast<SRB_ExecSCSICmd*>(srb));
}

// Whether the request completes, is cut short, misses its device or is malformed, the routine runs
// exactly once, and only after the final status is stored.
TEST_F(SptiRequests, PostingRequestIsPostedOnceWithItsStatusInPlace) {
  const struct {
    const char* what;
    uint8_t target;
    uint8_t cdbLen;
    bool ioctlOk;
    uint8_t status;
  } cases[] = {{"done", 0, 12, true, SS_COMP},
               {"cut short", 0, 12, false, SS_ABORTED},
               {"no device", 1, 12, true, SS_NO_DEVICE},
               {"malformed", 0, 0, true, SS_INVALID_CMD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    posted = Posted{};
    windows.answer.ioctlOk = c.ioctlOk;
    windows.answer.error = c.ioctlOk ? 0 : kErrorOperationAborted;
    SRB_ExecSCSICmd srb = Exec(0, c.target);
    srb.SRB_CDBLen = c.cdbLen;
    srb.SRB_Flags = SRB_POSTING;
    srb.SRB_PostProc = reinterpret_cast<void*>(&RecordPost);
    EXPECT_EQ(SendCommand(&srb), c.status);
    EXPECT_EQ(posted.calls, 1);
    EXPECT_EQ(posted.statusSeen, c.status);
  }
}

TEST_F(SptiRequests, DeviceHeldByAnotherProgramIsTriedThenReportedBusyByName) {
  SupportInfo();
  // Every read-write open fails for sharing, so the layer tries kBusyAttempts times. It then
  // returns SS_ERR with the busy target status, leaves the sense untouched, sends nothing, and
  // writes the device's path into the read buffer.
  windows.devices[3].busyOpens = kBusyAttempts;  // every try
  uint8_t buffer[64];
  std::memset(buffer, 0xCC, sizeof buffer);
  SRB_ExecSCSICmd srb = Exec(0, 2);
  srb.SRB_Flags = SRB_DIR_IN;
  srb.SRB_BufLen = sizeof buffer;
  srb.SRB_BufPointer = buffer;
  std::memset(srb.SenseArea, 0x55, sizeof srb.SenseArea);
  EXPECT_EQ(SendCommand(&srb), SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, kScsiStatusBusy);
  EXPECT_EQ(srb.SRB_HaStat, 0);
  EXPECT_EQ(srb.SenseArea[0], 0x55);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "\\\\.\\CdRom3");
  EXPECT_TRUE(windows.sent.empty());

  // Let go before the last try: the request goes through.
  windows.devices[3].busyOpens = kBusyAttempts - 1;
  const size_t opensBefore = windows.opens.size();
  srb = Exec(0, 2);
  EXPECT_EQ(SendCommand(&srb), SS_COMP);
  EXPECT_EQ(windows.opens.size() - opensBefore, kBusyAttempts);
  EXPECT_EQ(windows.sent.size(), 1u);

  // A busy write has no buffer to name the device in: its data stays as it was.
  windows.devices[3].busyOpens = kBusyAttempts;
  uint8_t out[4] = {1, 2, 3, 4};
  srb = Exec(0, 2);
  srb.SRB_Flags = SRB_DIR_OUT;
  srb.SRB_BufLen = sizeof out;
  srb.SRB_BufPointer = out;
  EXPECT_EQ(SendCommand(&srb), SS_ERR);
  EXPECT_EQ(out[0], 1);
}

// A removed CdRom0 and a CdRom3 now at target 4 both give SS_INVALID_HA with zero host and target
// status. Nothing is sent, and the handles opened to check them are closed.
TEST_F(SptiRequests, DeviceGoneOrReplacedAtItsNumberIsNeverSentTo) {
  SupportInfo();
  windows.devices.erase(0);
  windows.devices[3].address = At(1, 0, 4);  // another drive took CdRom3
  for (SRB_ExecSCSICmd srb : {Exec(0, 0), Exec(0, 2)}) {
    EXPECT_EQ(SendCommand(&srb), SS_INVALID_HA);
    EXPECT_EQ(srb.SRB_HaStat, 0);
    EXPECT_EQ(srb.SRB_TargStat, 0);
  }
  EXPECT_TRUE(windows.sent.empty());
  EXPECT_EQ(windows.openHandles, 0u);
}

TEST_F(SptiRequests, UnknownRequestKindIsRefused) {
  // Byte 0 is the request kind, and 0x07 is refused with the status written back into byte 1. A
  // null request gets the same return value.
  uint8_t srb[64] = {0x07};
  EXPECT_EQ(SendCommand(srb), SS_INVALID_CMD);
  EXPECT_EQ(srb[1], SS_INVALID_CMD);
  EXPECT_EQ(SendCommand(nullptr), SS_INVALID_CMD);
}

}  // namespace
