// Support info, adapter inquiry and device types, as the tool's scan asks them.
#include "tests/emulated/emu_fixture.h"

namespace emutest {
namespace {

class Discovery : public EmuTest {};

// Three adapters with 8, 16 and 0 targets: the disk sits at adapter 0 target 0, d1 at adapter 1
// target 0, and d2 at adapter 1 target 3, lun 1 only.
constexpr const char* kTwoAdapters = R"(
adapter 0 targets 8
adapter 1 targets 16
adapter 2 targets 0
disk 0 0
drive d1 1 0
drive d2 1 3 lun 1
)";

// Presets SRB_DeviceType to 0x7F so a query that fails without writing the type still shows 0x7F
// in the cases below. It also checks that the value SendASPI32Command returns equals the status
// left in the block.
uint8_t DevType(uint8_t ha, uint8_t target, uint8_t lun, uint8_t& type) {
  SRB_GDEVBlock g{};
  g.SRB_Cmd = SC_GET_DEV_TYPE;
  g.SRB_HaId = ha;
  g.SRB_Target = target;
  g.SRB_Lun = lun;
  g.SRB_DeviceType = 0x7F;
  const uint32_t ret = Api().SendASPI32Command(&g);
  EXPECT_EQ(ret, g.SRB_Status) << "returned and stored status differ";
  type = g.SRB_DeviceType;
  return g.SRB_Status;
}

TEST_F(Discovery, SupportInfoWithoutAdaptersReportsNoAdapters) {
  // With nothing configured, the status sits in the high byte and the adapter count in the low
  // byte is zero.
  EXPECT_EQ(uint32_t{SS_NO_ADAPTERS} << 8, Api().GetASPI32SupportInfo());
}

TEST_F(Discovery, SupportInfoCountsAdaptersAndHonoursOverride) {
  Configure(kTwoAdapters);
  // The low byte counts all three adapters, including the one with no targets. The "support 0x04"
  // line replaces only the high status byte, turning 0x0103 into 0x0403.
  EXPECT_EQ(0x0103u, Api().GetASPI32SupportInfo());
  Configure(std::string(kTwoAdapters) + "support 0x04\n");
  EXPECT_EQ(0x0403u, Api().GetASPI32SupportInfo());
}

TEST_F(Discovery, AdapterInquiryAnnouncesTargetCounts) {
  Configure(kTwoAdapters);
  const uint8_t expected[] = {8, 16, 0};
  // Every adapter reports the same total of 3 in HA_Count and its own target count in
  // HA_Unique[3].
  for (uint8_t ha = 0; ha < 3; ha++) {
    SRB_HAInquiry q{};
    q.SRB_Cmd = SC_HA_INQUIRY;
    q.SRB_HaId = ha;
    EXPECT_EQ(uint32_t{SS_COMP}, Api().SendASPI32Command(&q));
    EXPECT_EQ(SS_COMP, q.SRB_Status);
    EXPECT_EQ(3, q.HA_Count);
    EXPECT_EQ(expected[ha], q.HA_Unique[3]) << "adapter " << int(ha);
  }
  // Id 3 is one past the last configured adapter.
  SRB_HAInquiry bad{};
  bad.SRB_Cmd = SC_HA_INQUIRY;
  bad.SRB_HaId = 3;
  EXPECT_EQ(uint32_t{SS_INVALID_HA}, Api().SendASPI32Command(&bad));
  EXPECT_EQ(SS_INVALID_HA, bad.SRB_Status);
}

TEST_F(Discovery, DeviceTypesByAddress) {
  Configure(kTwoAdapters);
  struct Case {
    uint8_t ha, target, lun, status, type;
  } cases[] = {
      {0, 0, 0, SS_COMP, DTYPE_DASD},     // the disk
      {1, 0, 0, SS_COMP, DTYPE_CDROM},    // d1
      {0, 1, 0, SS_NO_DEVICE, 0x7F},      // empty target
      {1, 3, 0, SS_NO_DEVICE, 0x7F},      // d2 sits at lun 1 only
      {1, 3, 1, SS_COMP, DTYPE_CDROM},
      {3, 0, 0, SS_INVALID_HA, 0x7F},
  };
  // The {1, 3, 0} case shows that lookup matches the lun as well as the target.
  for (const Case& c : cases) {
    uint8_t type = 0;
    EXPECT_EQ(c.status, DevType(c.ha, c.target, c.lun, type)) << int(c.ha) << ":" << int(c.target) << " lun " << int(c.lun);
    EXPECT_EQ(c.type, type) << int(c.ha) << ":" << int(c.target) << " lun " << int(c.lun);
  }
}

TEST_F(Discovery, ExecuteRequestsReachOnlyExistingDevices) {
  Configure(kTwoAdapters);
  // Neither an unknown adapter nor an empty target reaches a device, so the guard bytes in the
  // sense area must stay as the constructor set them.
  Request badHa = Tur(5, 0);
  EXPECT_EQ(uint32_t{SS_INVALID_HA}, badHa.Send());
  EXPECT_TRUE(badHa.SenseUntouched());
  Request empty = Tur(0, 4);
  EXPECT_EQ(uint32_t{SS_NO_DEVICE}, empty.Send());
  EXPECT_EQ(SS_NO_DEVICE, empty.Status());
  EXPECT_TRUE(empty.SenseUntouched());
}

TEST_F(Discovery, DiskAnswersInquiryAsTypeZero) {
  Configure(kTwoAdapters);
  Request q = Inquiry(0, 0);
  ASSERT_EQ(uint32_t{SS_COMP}, q.Send());
  EXPECT_EQ(DTYPE_DASD, q.buf[0]);
  // The disk answers the standard INQUIRY but refuses the 0xF3 flash-size request with a check
  // condition, sense key 5 and ASC 0x20.
  Request flash = FlashSize(0, 0);
  EXPECT_EQ(uint32_t{SS_ERR}, flash.Send());
  EXPECT_EQ(5, flash.Key());
  EXPECT_EQ(0x20, flash.Asc());
}

TEST_F(Discovery, UnknownRequestKindIsRefused) {
  Configure(kTwoAdapters);
  // The record holds command byte 0x07 and zeros elsewhere. The layer writes its refusal into byte
  // 1, the status byte that follows the command byte in every request block.
  uint8_t record[64] = {0x07};
  EXPECT_EQ(uint32_t{SS_INVALID_CMD}, Api().SendASPI32Command(record));
  EXPECT_EQ(SS_INVALID_CMD, record[1]);
}

}  // namespace
}  // namespace emutest
