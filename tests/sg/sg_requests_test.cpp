#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <cstring>
#include <vector>

#include "drive/aspi.h"
#include "layers/sg/sg_layer.h"
#include "layers/sg/sg_outcome.h"
#include "tests/sg/sg_tree.h"

using namespace SgLayer;

namespace {

// What the stand-in for the kernel saw and what it answers.
struct FakeKernel {
  int calls = 0;
  sg_io_hdr_t seen{};
  std::vector<uint8_t> cdb;
  int errnoToReturn = 0;
  uint8_t status = STATUS_GOOD;
  uint16_t hostStatus = kDidOk;
  std::vector<uint8_t> sense;  // offered; the kernel writes at most mx_sb_len
  bool outlivesTimeout = false;  // handed back only after the time-out ran out
};
FakeKernel fake;

int FakeSgIo(int, sg_io_hdr_t* hdr) {
  ++fake.calls;
  fake.seen = *hdr;
  fake.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
  hdr->status = fake.status;
  hdr->host_status = fake.hostStatus;
  hdr->driver_status = 0;
  size_t n = std::min<size_t>(fake.sense.size(), hdr->mx_sb_len);
  if (n > 0) std::memcpy(hdr->sbp, fake.sense.data(), n);  // no sense: data() may be null
  hdr->sb_len_wr = static_cast<unsigned char>(n);
  hdr->duration = fake.outlivesTimeout ? hdr->timeout + 1000 : 3;
  return fake.errnoToReturn;
}

// Adapter 0 is host 1: a disk at id 0, a CD/DVD drive at id 2 lun 1 only.
// Adapter 1 is host 4: a CD/DVD drive at id 0.
class SgRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process-wide layer state: a scan or seam left set would follow later tests.
    ResetSgLayer();
    fake = FakeKernel{};
    tree.Add("sg0", "1:0:0:0", 0);
    tree.Add("sg1", "1:0:2:1", 5);
    tree.Add("sg2", "4:0:0:0", 5);
    tree.NameHost(4, "usb-storage");
    SetSgRoots(tree.sys(), tree.dev());
    SetSgIo(FakeSgIo);
  }
  void TearDown() override { ResetSgLayer(); }

  SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, uint8_t lun = 0) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    srb.CDBByte[0] = 0x00;  // TEST UNIT READY
    return srb;
  }

  SRB_GDEVBlock DeviceType(uint8_t ha, uint8_t target, uint8_t lun = 0) {
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_DeviceType = 0xEE;
    SendCommand(&srb);
    return srb;
  }

  // Makes sg2's entry lead to the device directory at path under devices/.
  void Relink(const std::string& address, int type) {
    namespace fs = std::filesystem;
    const fs::path link = fs::path(tree.sys()) / "class/scsi_generic/sg2/device";
    fs::remove(link);
    fs::create_directories(fs::path(tree.sys()) / "devices" / address);
    std::ofstream(fs::path(tree.sys()) / "devices" / address / "type") << type << "\n";
    fs::create_directory_symlink("../../../devices/" + address, link);
  }

  SgTree tree;
  uint8_t buffer[512] = {};
};

TEST_F(SgRequests, SupportInfoCountsAdaptersWithUsableDevices) {
  EXPECT_EQ(SupportInfo(), uint32_t{SS_COMP} << 8 | 2);

  SgTree empty;
  empty.Add("sg0", "0:0:0:0", 5, SgTree::Node::Missing);
  SetSgRoots(empty.sys(), empty.dev());
  EXPECT_EQ(SupportInfo(), uint32_t{SS_NO_ADAPTERS} << 8);
}

TEST_F(SgRequests, HostAdapterInquiry) {
  for (uint8_t ha : {0, 1}) {
    SRB_HAInquiry srb{};
    srb.SRB_Cmd = SC_HA_INQUIRY;
    srb.SRB_HaId = ha;
    ASSERT_EQ(SendCommand(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(srb.HA_Count, 2);
    EXPECT_EQ(srb.HA_Unique[3], 8);
  }
  SRB_HAInquiry named{};
  named.SRB_Cmd = SC_HA_INQUIRY;
  named.SRB_HaId = 1;
  SendCommand(&named);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(named.HA_Identifier), 16), "usb-storage     ");

  SRB_HAInquiry beyond{};
  beyond.SRB_HaId = 2;
  EXPECT_EQ(SendCommand(&beyond), SS_INVALID_HA);
  EXPECT_EQ(beyond.SRB_Status, SS_INVALID_HA);
}

TEST_F(SgRequests, DeviceTypeAnswersOnlyAtTheExactAddress) {
  struct {
    uint8_t ha, target, lun;
    uint8_t status, type;
  } cases[] = {
      {0, 0, 0, SS_COMP, DTYPE_DASD},  {0, 2, 1, SS_COMP, DTYPE_CDROM}, {0, 2, 0, SS_NO_DEVICE, 0},
      {0, 1, 0, SS_NO_DEVICE, 0},      {0, 0, 1, SS_NO_DEVICE, 0},      {1, 0, 0, SS_COMP, DTYPE_CDROM},
      {1, 2, 1, SS_NO_DEVICE, 0},      {2, 0, 0, SS_INVALID_HA, 0},     {255, 0, 0, SS_INVALID_HA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.ha) << ":" << int(c.target) << ":" << int(c.lun));
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = c.ha;
    srb.SRB_Target = c.target;
    srb.SRB_Lun = c.lun;
    srb.SRB_DeviceType = 0xEE;
    EXPECT_EQ(SendCommand(&srb), c.status);
    EXPECT_EQ(srb.SRB_Status, c.status);
    EXPECT_EQ(srb.SRB_DeviceType, c.status == SS_COMP ? c.type : 0xEE);
  }
}

TEST_F(SgRequests, ExecuteBuildsTheKernelRequest) {
  struct {
    const char* what;
    uint8_t flags;
    uint32_t len;
    uint8_t opcode, cdbLen, senseLen;
    int direction;
    unsigned dxferLen, timeout, mxSense;
  } cases[] = {
      // The kernel is always asked for all the sense it has: the outcome may
      // hang on the sense key even when the caller wants little of it.
      {"read", SRB_DIR_IN, 36, 0x12, 12, 18, SG_DXFER_FROM_DEV, 36, kStandardTimeoutMs, 32},
      {"write", SRB_DIR_OUT, 512, 0x55, 10, 18, SG_DXFER_TO_DEV, 512, kStandardTimeoutMs, 32},
      {"no direction", 0, 512, 0x00, 6, 18, SG_DXFER_NONE, 0, kStandardTimeoutMs, 32},
      {"no length", SRB_DIR_IN, 0, 0x1B, 12, 18, SG_DXFER_NONE, 0, kStandardTimeoutMs, 32},
      {"flash write", SRB_DIR_OUT, 512, kFlashOpcode, 12, 18, SG_DXFER_TO_DEV, 512, kFlashTimeoutMs, 32},
      {"flash no data", 0, 0, kFlashOpcode, 16, 18, SG_DXFER_NONE, 0, kFlashTimeoutMs, 32},
      {"no sense asked", 0, 0, 0x00, 1, 0, SG_DXFER_NONE, 0, kStandardTimeoutMs, 32},
      {"too much sense asked", 0, 0, 0x00, 1, 200, SG_DXFER_NONE, 0, kStandardTimeoutMs, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SRB_ExecSCSICmd srb = Exec(1, 0);
    srb.SRB_Flags = c.flags;
    srb.SRB_BufLen = c.len;
    srb.SRB_BufPointer = buffer;
    srb.SRB_CDBLen = c.cdbLen;
    srb.SRB_SenseLen = c.senseLen;
    for (int i = 0; i < 16; ++i) srb.CDBByte[i] = static_cast<uint8_t>(i == 0 ? c.opcode : 0xA0 + i);
    fake.calls = 0;

    EXPECT_EQ(SendCommand(&srb), SS_COMP);
    ASSERT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.seen.interface_id, 'S');
    EXPECT_EQ(fake.seen.dxfer_direction, c.direction);
    EXPECT_EQ(fake.seen.dxfer_len, c.dxferLen);
    if (c.dxferLen) {
      EXPECT_EQ(fake.seen.dxferp, buffer);
    }
    EXPECT_EQ(fake.seen.timeout, c.timeout);
    EXPECT_EQ(fake.seen.mx_sb_len, c.mxSense);
    EXPECT_EQ(fake.cdb, std::vector<uint8_t>(srb.CDBByte, srb.CDBByte + c.cdbLen));
  }
}

TEST_F(SgRequests, CheckConditionDeliversSenseWithinTheAskedLength) {
  const std::vector<uint8_t> shortSense = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00};
  std::vector<uint8_t> longSense(26, 0x33);
  longSense[0] = 0x70;
  longSense[2] = 0x05;
  for (const auto& offered : {shortSense, longSense}) {  // 14 and 26 of 18 asked
    SRB_ExecSCSICmd srb = Exec(0, 2, 1);
    std::memset(srb.SenseArea, 0x5A, sizeof srb.SenseArea);  // an older request's sense
    srb.SRB_HaStat = 0x77;
    fake.status = STATUS_CHKCOND;
    fake.sense = offered;

    EXPECT_EQ(SendCommand(&srb), SS_ERR);

    EXPECT_EQ(LoadSrbStatus(srb), SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(srb.SRB_HaStat, kHaStatOk);
    std::vector<uint8_t> expected = offered;
    expected.resize(18, 0x00);
    expected.resize(ASPI_SENSE_AREA, 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(srb.SenseArea, srb.SenseArea + ASPI_SENSE_AREA), expected);
  }
}

TEST_F(SgRequests, AtapiTimeOutIsAnAbortNotARefusal) {
  // libata's error handler after the time-out: CHECK CONDITION, 0B/00/00.
  fake.status = STATUS_CHKCOND;
  fake.sense = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x00};
  for (bool late : {true, false}) {
    SCOPED_TRACE(late ? "after the time-out" : "in time");
    fake.outlivesTimeout = late;
    SRB_ExecSCSICmd srb = Exec(1, 0);
    srb.CDBByte[0] = kFlashOpcode;
    const uint8_t expected = late ? SS_ABORTED : SS_ERR;
    EXPECT_EQ(SendCommand(&srb), expected);
    EXPECT_EQ(srb.SRB_Status, expected);
    EXPECT_EQ(srb.SRB_HaStat, late ? kHaStatCommandTimeout : kHaStatOk);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(srb.SenseArea[2], 0x0B);
  }
  // Decided on the kernel's sense even when the caller asks for none of it.
  fake.outlivesTimeout = true;
  SRB_ExecSCSICmd blind = Exec(1, 0);
  blind.SRB_SenseLen = 0;
  EXPECT_EQ(SendCommand(&blind), SS_ABORTED);
}

TEST_F(SgRequests, UnknownTransportFailureCarriesTheHostStatus) {
  fake.hostStatus = kDidError;
  SRB_ExecSCSICmd srb = Exec(1, 0);
  EXPECT_EQ(SendCommand(&srb), SS_ERR);
  EXPECT_EQ(srb.SRB_HaStat, kDidError);
  EXPECT_EQ(srb.SRB_TargStat, 0);
}

TEST_F(SgRequests, FailureWithoutCheckConditionLeavesSenseAlone) {
  fake.sense = {0x70, 0, 0x02};
  for (auto [status, host, err, final] : {std::tuple<uint8_t, uint16_t, int, uint8_t>{0x08, kDidOk, 0, SS_ERR},
                                          {STATUS_GOOD, kDidTimeOut, 0, SS_ABORTED},
                                          {STATUS_GOOD, kDidOk, ENODEV, SS_INVALID_HA},
                                          {STATUS_GOOD, kDidOk, 0, SS_COMP}}) {
    SRB_ExecSCSICmd srb = Exec(1, 0);
    std::memset(srb.SenseArea, 0x5A, sizeof srb.SenseArea);
    fake.status = status;
    fake.hostStatus = host;
    fake.errnoToReturn = err;
    EXPECT_EQ(SendCommand(&srb), final);
    EXPECT_EQ(srb.SRB_Status, final);
    EXPECT_EQ(srb.SRB_TargStat, final == SS_ERR ? status : 0);
    EXPECT_EQ(std::vector<uint8_t>(srb.SenseArea, srb.SenseArea + ASPI_SENSE_AREA),
              std::vector<uint8_t>(ASPI_SENSE_AREA, 0x5A));
  }
}

TEST_F(SgRequests, MalformedOrMisaddressedRequestsNeverReachTheKernel) {
  struct {
    const char* what;
    void (*spoil)(SRB_ExecSCSICmd&);
    uint8_t status;
  } cases[] = {
      {"no CDB", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 0; }, SS_INVALID_CMD},
      {"CDB too long", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 17; }, SS_INVALID_CMD},
      {"both directions", [](SRB_ExecSCSICmd& s) { s.SRB_Flags = SRB_DIR_IN | SRB_DIR_OUT; }, SS_INVALID_CMD},
      {"event notify", [](SRB_ExecSCSICmd& s) { s.SRB_Flags = 0x40; }, SS_INVALID_CMD},
      {"no buffer",
       [](SRB_ExecSCSICmd& s) {
         s.SRB_Flags = SRB_DIR_IN;
         s.SRB_BufLen = 36;
         s.SRB_BufPointer = nullptr;
       },
       SS_INVALID_CMD},
      {"adapter out of range", [](SRB_ExecSCSICmd& s) { s.SRB_HaId = 2; }, SS_INVALID_HA},
      {"empty target", [](SRB_ExecSCSICmd& s) { s.SRB_Target = 1; }, SS_NO_DEVICE},
      {"lun 0 where only lun 1 is", [](SRB_ExecSCSICmd& s) { s.SRB_Target = 2; }, SS_NO_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SRB_ExecSCSICmd srb = Exec(0, 0);
    c.spoil(srb);
    EXPECT_EQ(SendCommand(&srb), c.status);
    EXPECT_EQ(srb.SRB_Status, c.status);
  }
  EXPECT_EQ(fake.calls, 0);
}

// The status a posted request has when its routine runs, and how often it ran.
struct Posted {
  int calls = 0;
  uint8_t statusSeen = 0xEE;
};
Posted posted;
void ASPI_CALL RecordPost(void* srb) {
  ++posted.calls;
  posted.statusSeen = LoadSrbStatus(*static_cast<SRB_ExecSCSICmd*>(srb));
}

// Done, failed and refused requests are each posted once, after their status is in.
TEST_F(SgRequests, PostingRequestIsPostedOnceWithItsStatusInPlace) {
  struct {
    const char* what;
    uint8_t target;
    int errnoToReturn;
    uint8_t status;
  } cases[] = {{"done", 0, 0, SS_COMP}, {"cut short", 0, EINTR, SS_ABORTED}, {"no device", 1, 0, SS_NO_DEVICE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    posted = Posted{};
    fake.errnoToReturn = c.errnoToReturn;
    SRB_ExecSCSICmd srb = Exec(1, c.target);
    srb.SRB_Flags = SRB_POSTING;
    srb.SRB_PostProc = reinterpret_cast<void*>(&RecordPost);
    EXPECT_EQ(SendCommand(&srb), c.status);
    EXPECT_EQ(posted.calls, 1);
    EXPECT_EQ(posted.statusSeen, c.status);
  }
}

TEST_F(SgRequests, DriveWhoseNodeVanishedIsAnInvalidAdapter) {
  SupportInfo();
  tree.RemoveNode("sg2");
  SRB_ExecSCSICmd srb = Exec(1, 0);
  EXPECT_EQ(SendCommand(&srb), SS_INVALID_HA);
  EXPECT_EQ(fake.calls, 0);
}

TEST_F(SgRequests, NodeTakenOverByAnotherDeviceIsNeverSentTo) {
  SupportInfo();
  // The drive behind sg2 went away and sg2 now stands for a device elsewhere.
  namespace fs = std::filesystem;
  const fs::path link = fs::path(tree.sys()) / "class/scsi_generic/sg2/device";
  fs::remove(link);
  fs::create_directories(fs::path(tree.sys()) / "devices/6:0:0:0");
  fs::create_directory_symlink("../../../devices/6:0:0:0", link);
  SRB_ExecSCSICmd srb = Exec(1, 0);
  EXPECT_EQ(SendCommand(&srb), SS_INVALID_HA);
  EXPECT_EQ(fake.calls, 0);
}

TEST_F(SgRequests, DeviceTypeIsNotAnsweredForADeviceThatIsNoLongerThere) {
  for (const char* what : {"drive gone from sysfs", "node leads to another address", "a disk at the drive's address"}) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(tree.sys() + "/class/scsi_generic/sg2");
    tree.Add("sg2", "4:0:0:0", 5);
    SetSgRoots(tree.sys(), tree.dev());
    fake.calls = 0;
    SupportInfo();
    ASSERT_EQ(DeviceType(1, 0).SRB_DeviceType, DTYPE_CDROM);

    const std::string change = what;
    if (change == "drive gone from sysfs") std::filesystem::remove_all(tree.sys() + "/class/scsi_generic/sg2");
    if (change == "node leads to another address") Relink("6:0:0:0", 5);
    if (change == "a disk at the drive's address") Relink("replaced/4:0:0:0", 0);

    SRB_GDEVBlock srb = DeviceType(1, 0);
    EXPECT_EQ(srb.SRB_Status, SS_NO_DEVICE);
    EXPECT_EQ(srb.SRB_DeviceType, 0xEE);
    SRB_ExecSCSICmd exec = Exec(1, 0);
    EXPECT_EQ(SendCommand(&exec), SS_INVALID_HA);
    EXPECT_EQ(fake.calls, 0);
  }
}

TEST_F(SgRequests, UnknownRequestKindIsRefused) {
  uint8_t srb[64] = {0x07};
  EXPECT_EQ(SendCommand(srb), SS_INVALID_CMD);
  EXPECT_EQ(srb[1], SS_INVALID_CMD);
  EXPECT_EQ(SendCommand(nullptr), SS_INVALID_CMD);
}


// The kernel's rule for sg nodes, for the tree's plain files: while a node
// is open with O_EXCL every other open of it is EBUSY, and so is an O_EXCL
// open while another program has it open. `others` is another program's
// exclusive hold, let go after `othersLetGoAfter` refused opens (-1: never).
struct FakeNodes {
  struct Open {
    std::string node;
    bool exclusive;
  };
  std::vector<Open> opens;  // every open the layer tried
  std::string ours;         // the node we hold exclusively, once taken
  std::string others;
  int othersLetGoAfter = -1;
};
FakeNodes nodes;

int FakeOpen(const char* path, int flags) {
  const std::string node = std::filesystem::path(path).filename().string();
  const bool exclusive = (flags & O_EXCL) != 0;
  nodes.opens.push_back({node, exclusive});
  if (node == nodes.others && nodes.othersLetGoAfter != 0) {
    if (nodes.othersLetGoAfter > 0) --nodes.othersLetGoAfter;
    errno = EBUSY;
    return -1;
  }
  if (node == nodes.ours) {
    errno = EBUSY;
    return -1;
  }
  if (exclusive) nodes.ours = node;
  return ::open(path, flags & ~O_EXCL);
}

class SgHold : public SgRequests {
 protected:
  void SetUp() override {
    SgRequests::SetUp();
    nodes = FakeNodes{};
    SetSgOpen(FakeOpen, 0);
    SupportInfo();  // the tool's scan at the start; its opens are not counted below
    nodes.opens.clear();
  }
  // A vendor command: 0F 82 writes flash, 0F 80 commits, 0E 02 reads the drive information.
  uint8_t Vendor(uint8_t ha, uint8_t target, uint8_t lun, uint8_t group, uint8_t op) {
    SRB_ExecSCSICmd srb = Exec(ha, target, lun);
    srb.SRB_Flags = op == 0x02 ? SRB_DIR_IN : SRB_DIR_OUT;
    srb.SRB_BufLen = 84;
    srb.SRB_BufPointer = buffer;
    srb.CDBByte[0] = kFlashOpcode;
    srb.CDBByte[1] = group;
    srb.CDBByte[2] = op;
    return static_cast<uint8_t>(SendCommand(&srb));
  }
  uint8_t Tur(uint8_t ha, uint8_t target, uint8_t lun = 0) {
    SRB_ExecSCSICmd srb = Exec(ha, target, lun);
    return static_cast<uint8_t>(SendCommand(&srb));
  }
  // The opens of one node, as "x" (exclusive) and "-" (shared), in order.
  static std::string OpensOf(const std::string& node) {
    std::string seen;
    for (const auto& o : nodes.opens)
      if (o.node == node) seen += o.exclusive ? "x" : "-";
    return seen;
  }
  static int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }
};

TEST_F(SgHold, TheFirstRequestThatChangesTheDriveTakesItsNodeForTheRestOfTheRun) {
  const int before = OpenDescriptors();
  // Listing: reads, each on a node opened for the request alone.
  EXPECT_EQ(Tur(1, 0), SS_COMP);
  EXPECT_EQ(Vendor(1, 0, 0, 0x0E, 0x02), SS_COMP);
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x02), SS_COMP);
  EXPECT_EQ(OpensOf("sg2"), "---");
  EXPECT_EQ(OpenDescriptors(), before);

  // The first flash write opens it exclusively; what follows, the commit and
  // the waits for the drive's return, goes through that same descriptor.
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x82), SS_COMP);
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x82), SS_COMP);
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x80), SS_COMP);
  EXPECT_EQ(Tur(1, 0), SS_COMP);
  EXPECT_EQ(OpensOf("sg2"), "---x");
  EXPECT_EQ(fake.calls, 7);
  EXPECT_EQ(OpenDescriptors(), before + 1);

  // A rescan lists the drive as it was, without opening it again (which our
  // own hold would refuse), and the other drives as before.
  EXPECT_EQ(SupportInfo(), uint32_t{SS_COMP} << 8 | 2);
  EXPECT_EQ(DeviceType(1, 0).SRB_DeviceType, DTYPE_CDROM);
  EXPECT_EQ(Tur(1, 0), SS_COMP);
  EXPECT_EQ(OpensOf("sg2"), "---x");

  // The other drive is not held.
  EXPECT_EQ(Tur(0, 2, 1), SS_COMP);
  EXPECT_EQ(Tur(0, 2, 1), SS_COMP);
  EXPECT_EQ(OpensOf("sg1"), "---");  // one of them the rescan's

  ResetSgLayer();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SgHold, PageWriteAndCommitTakeTheHoldToo) {
  for (uint8_t op : {0x01, 0x80}) {
    SCOPED_TRACE(int(op));
    ResetSgLayer();
    SetSgRoots(tree.sys(), tree.dev());
    SetSgIo(FakeSgIo);
    SetSgOpen(FakeOpen, 0);
    nodes = FakeNodes{};
    SupportInfo();
    nodes.opens.clear();
    EXPECT_EQ(Vendor(1, 0, 0, 0x0F, op), SS_COMP);
    EXPECT_EQ(Tur(1, 0), SS_COMP);
    EXPECT_EQ(OpensOf("sg2"), "x");
  }
}

TEST_F(SgHold, BriefBusyIsWaitedOutAndLongBusyIsReportedWithTheNode) {
  struct {
    const char* what;
    int letGoAfter;
    uint8_t status;
    std::string opens;
  } cases[] = {
      {"busy for two tries", 2, SS_COMP, "---"},
      {"busy for nine tries", 9, SS_COMP, "----------"},
      {"busy for good", -1, SS_ERR, "----------"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nodes = FakeNodes{};
    nodes.others = "sg2";
    nodes.othersLetGoAfter = c.letGoAfter;
    fake.calls = 0;
    std::memset(buffer, 0xEE, sizeof buffer);
    SRB_ExecSCSICmd srb = Exec(1, 0);  // INQUIRY
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_BufLen = 36;
    srb.SRB_BufPointer = buffer;
    srb.CDBByte[0] = 0x12;

    EXPECT_EQ(SendCommand(&srb), c.status);
    EXPECT_EQ(OpensOf("sg2"), c.opens.substr(0, c.letGoAfter >= 0 ? c.letGoAfter + 1 : 10));
    if (c.status == SS_COMP) {
      EXPECT_EQ(fake.calls, 1);
      continue;
    }
    // Never sent; the drive is busy (SCSI status BUSY), and the buffer names
    // the node, for the drive list.
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(srb.SRB_HaStat, kHaStatOk);
    EXPECT_EQ(srb.SRB_TargStat, kScsiStatusBusy);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), tree.dev() + "/sg2");
  }
}

TEST_F(SgHold, DriveHeldByAnotherProgramAtTheStartIsListedButNotWritten) {
  nodes.others = "sg2";
  EXPECT_EQ(SupportInfo(), uint32_t{SS_COMP} << 8 | 2);
  EXPECT_EQ(DeviceType(1, 0).SRB_Status, SS_COMP);
  EXPECT_EQ(DeviceType(1, 0).SRB_DeviceType, DTYPE_CDROM);
  // A flash write cannot take it either: nothing reaches the drive.
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x82), SS_ERR);
  EXPECT_EQ(OpensOf("sg2"), "-xxxxxxxxxx");
  EXPECT_EQ(fake.calls, 0);
}

TEST_F(SgHold, HoldOnADriveThatWentAwayIsTakenAgainOnItsReturn) {
  EXPECT_EQ(Vendor(1, 0, 0, 0x0F, 0x80), SS_COMP);  // the commit: the drive restarts
  fake.errnoToReturn = ENODEV;
  EXPECT_EQ(Tur(1, 0), SS_INVALID_HA);
  nodes.ours.clear();  // the kernel let go of the node with the device
  fake.errnoToReturn = 0;
  EXPECT_EQ(Tur(1, 0), SS_COMP);
  EXPECT_EQ(Tur(1, 0), SS_COMP);
  EXPECT_EQ(OpensOf("sg2"), "xx");
}

}  // namespace
