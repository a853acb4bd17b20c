// How the CD/DVD devices Windows lists become adapters and targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/spti/spti_scan.h"
#include "tests/spti/fake_windows.h"

using namespace SptiLayer;
using SptiFake::At;

namespace {

// Sets only the number and the address; every other field keeps its default.
FoundDevice Found(unsigned number, std::optional<ScsiAddress> address) {
  FoundDevice f;
  f.number = number;
  f.address = address;
  return f;
}

// "name: number@target.lun ..." for every adapter, in order.
std::vector<std::string> Layout(const std::vector<SptiAdapter>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : adapters) {
    std::string line = a.name + ":";
    for (const auto& d : a.devices)
      line += " " + std::to_string(d.found.number) + "@" + std::to_string(d.aspiTarget) + "." + std::to_string(d.lun);
    out.push_back(line);
  }
  return out;
}

// Adapters come in ascending port order, and devices inside one by id then lun, so port 3's CdRom5
// at id 0 comes before CdRom0 at id 1. Path 1 target 2 gives id 18 (16 per path), and the
// announced count is the highest id plus one: 19.
TEST(SptiArrange, AdaptersByAscendingPortThenDevicesWithoutAddressEachOnItsOwn) {
  const auto adapters = ArrangeDevices({
      Found(0, At(3, 0, 1)),
      Found(1, std::nullopt),
      Found(2, At(1, 1, 2)),  // path 1: id 16 + 2
      Found(3, At(1, 0, 0, 1)),
      Found(4, std::nullopt),
      Found(5, At(3, 0, 0)),
  });
  EXPECT_EQ(Layout(adapters), (std::vector<std::string>{"Scsi1: 3@0.1 2@18.0", "Scsi3: 5@0.0 0@1.0",
                                                        "CdRom1: 1@0.0", "CdRom4: 4@0.0"}));
  EXPECT_EQ(AnnouncedTargetCount(adapters), 19);
}

// Two devices with the same port, id and lun are both dropped. Path 15 target 15 gives 15 * 16 +
// 15 = 255, which cannot be announced, while 254 can and raises the count to 255.
TEST(SptiArrange, AmbiguousAndUnannounceableAddressesAreLeftOut) {
  const auto adapters = ArrangeDevices({
      Found(0, At(2, 0, 1)),
      Found(1, At(2, 0, 1)),    // same port, id and lun as CdRom0: both out
      Found(2, At(2, 0, 1, 1)),  // another lun: kept
      Found(3, At(4, 0, 1)),    // same id on another port: kept
      Found(4, At(5, 15, 15)),  // id 255 cannot be announced
      Found(5, At(5, 15, 14)),  // id 254 can
  });
  EXPECT_EQ(Layout(adapters), (std::vector<std::string>{"Scsi2: 2@1.1", "Scsi4: 3@1.0", "Scsi5: 5@254.0"}));
  EXPECT_EQ(AnnouncedTargetCount(adapters), 255);
}

// With no devices, or only low ids such as 3, the count falls back to kMinAnnouncedTargets.
TEST(SptiArrange, NothingFoundGivesNoAdapterAndTheLeastTargetCount) {
  EXPECT_TRUE(ArrangeDevices({}).empty());
  EXPECT_EQ(AnnouncedTargetCount({}), kMinAnnouncedTargets);
  EXPECT_EQ(AnnouncedTargetCount(ArrangeDevices({Found(0, At(0, 0, 3))})), kMinAnnouncedTargets);
}

class SptiFind : public ::testing::Test {
 protected:
  void SetUp() override { SptiFake::Reset(); }
};

// Every number from 0 to 31 gets one read-write open, 32 in all, even where nothing exists; number
// 32 is never tried. Only devices that open are reported, with their address when one is answered.
TEST_F(SptiFind, LooksAtEveryNumberBelow32AcrossGapsAndClosesWhatItOpened) {
  SptiFake::windows.devices[0] = {At(1, 0, 0)};
  SptiFake::windows.devices[7] = {std::nullopt};
  SptiFake::windows.devices[31] = {At(2, 0, 0)};
  SptiFake::windows.devices[32] = {At(3, 0, 0)};  // beyond the bound
  const auto found = FindDevices(SptiFake::kSystem);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].number, 0u);
  EXPECT_EQ(found[1].number, 7u);
  EXPECT_FALSE(found[1].address.has_value());
  EXPECT_EQ(found[2].number, 31u);
  EXPECT_EQ(found[2].address, At(2, 0, 0));
  EXPECT_EQ(SptiFake::windows.opens.size(), 32u);
  EXPECT_EQ(SptiFake::windows.opens.back(), "rw 31");
  EXPECT_EQ(SptiFake::windows.openHandles, 0u);
}

// Access denied drops a device. A sharing violation or busy keeps it, marked busy, and its address
// is asked through a query open, so the third open is "query 1" after "rw 0" and "rw 1".
TEST_F(SptiFind, HeldByAnotherProgramCountsAsBusyAndRefusedRightsDoNotCount) {
  SptiFake::windows.devices[0] = {At(1, 0, 0), kErrorAccessDenied};
  SptiFake::windows.devices[1] = {At(1, 0, 1), kErrorSharingViolation};
  SptiFake::windows.devices[2] = {At(1, 0, 2), kErrorBusy};
  const auto found = FindDevices(SptiFake::kSystem);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].number, 1u);
  EXPECT_TRUE(found[0].busy);
  EXPECT_EQ(found[0].address, At(1, 0, 1));  // asked through an open without access
  EXPECT_TRUE(found[1].busy);
  EXPECT_EQ(SptiFake::windows.opens[2], "query 1");
  EXPECT_EQ(SptiFake::windows.openHandles, 0u);
}

}  // namespace
