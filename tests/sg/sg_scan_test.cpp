/*
 * Builds throwaway sysfs and /dev trees with SgTree and checks how ScanSgDevices turns sg entries
 * into ASPI adapters. Each host with at least one usable device becomes one adapter in ascending
 * host order, with its devices sorted by target and lun. A channel is folded into the target id,
 * and entries that collide, lack an address or type, or cannot be opened are dropped. An injected
 * open function covers nodes busy elsewhere, and AnnouncedTargetCount gives the id range reported
 * for every adapter.
 */
#include "layers/sg/sg_scan.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "tests/sg/sg_tree.h"

using namespace SgLayer;

namespace {

// (host, aspi target, lun, type) of every device, adapter by adapter.
using Seen = std::vector<std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned>>>;

// Flattens the scan result for whole-vector comparison and checks on the way that each device
// carries its adapter's host number.
Seen Describe(const std::vector<SgAdapter>& adapters) {
  Seen seen;
  for (const auto& a : adapters) {
    seen.emplace_back();
    for (const auto& d : a.devices) {
      EXPECT_EQ(d.host, a.host);
      seen.back().emplace_back(d.host, d.aspiTarget, d.lun, d.type);
    }
  }
  return seen;
}

TEST(SgScan, HostsBecomeAdaptersInAscendingOrderWithDevicesSorted) {
  SgTree tree;
  tree.Add("sg0", "3:0:0:0", 5);
  tree.Add("sg1", "1:0:2:0", 5);
  tree.Add("sg2", "1:0:0:0", 0);
  tree.Add("sg3", "1:0:2:1", 5);

  auto adapters = ScanSgDevices(tree.sys(), tree.dev());

  Seen expected = {{{1, 0, 0, 0}, {1, 2, 0, 5}, {1, 2, 1, 5}}, {{3, 0, 0, 5}}};
  EXPECT_EQ(Describe(adapters), expected);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].devices[0].node, tree.dev() + "/sg0");
  // The highest id here is 2, yet the count is 8, so the count has a floor of 8.
  EXPECT_EQ(AnnouncedTargetCount(adapters), 8);
}

TEST(SgScan, DevicesThatCannotBeOpenedReadWriteDoNotCount) {
  SgTree tree;
  tree.Add("sg0", "0:0:0:0", 5, SgTree::Node::Missing);
  tree.Add("sg1", "1:0:0:0", 5, SgTree::Node::Directory);
  tree.Add("sg2", "1:0:1:0", 5);
  tree.Add("sg3", "2:0:0:0", 0, SgTree::Node::Missing);

  // Host 0 and host 2 have nothing usable, so host 1 alone is adapter 0.
  Seen expected = {{{1, 1, 0, 5}}};
  EXPECT_EQ(Describe(ScanSgDevices(tree.sys(), tree.dev())), expected);
}

TEST(SgScan, NothingUsableMeansNoAdapters) {
  SgTree tree;
  tree.Add("sg0", "0:0:0:0", 5, SgTree::Node::Missing);
  EXPECT_TRUE(ScanSgDevices(tree.sys(), tree.dev()).empty());
  // A sysfs root that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(ScanSgDevices(tree.sys() + "/absent", tree.dev()).empty());
}

TEST(SgScan, NonzeroChannelIsFoldedIntoTheTargetId) {
  SgTree tree;
  tree.Add("sg0", "2:0:3:0", 0);
  tree.Add("sg1", "2:1:0:0", 5);
  tree.Add("sg2", "2:15:14:0", 5);
  tree.Add("sg3", "2:15:15:0", 5);  // would be id 255: not reachable

  auto adapters = ScanSgDevices(tree.sys(), tree.dev());

  // The folded id is channel × 16 + id: 1:0 gives 16 and 15:14 gives 254. 15:15 would give 255,
  // which is left out.
  Seen expected = {{{2, 3, 0, 0}, {2, 16, 0, 5}, {2, 254, 0, 5}}};
  EXPECT_EQ(Describe(adapters), expected);
  EXPECT_EQ(AnnouncedTargetCount(adapters), 255);
}

TEST(SgScan, DevicesFoldedOntoOneAddressAreBothLeftOut) {
  SgTree tree;
  tree.Add("sg0", "0:0:20:0", 5);
  tree.Add("sg1", "0:1:4:0", 5);
  tree.Add("sg2", "0:1:4:1", 0);  // same id, other lun: unambiguous

  // 0:0:20:0 and 0:1:4:0 both fold to id 20, lun 0, so neither is kept; lun 1 at id 20 has no
  // rival.
  Seen expected = {{{0, 20, 1, 0}}};
  EXPECT_EQ(Describe(ScanSgDevices(tree.sys(), tree.dev())), expected);
}

TEST(SgScan, EntriesWithoutAddressOrTypeAreSkipped) {
  SgTree tree;
  tree.Add("sg0", "not-an-address", 5);
  tree.Add("sg1", "0:0:1:0", 5);
  std::filesystem::remove(tree.sys() + "/devices/0:0:1:0/type");
  tree.Add("sg2", "0:0:2:0", 99);
  tree.Add("sg3", "0:0:3:0", 5);

  // An address that does not parse, a missing type file and type 99 each drop their entry.
  Seen expected = {{{0, 3, 0, 5}}};
  EXPECT_EQ(Describe(ScanSgDevices(tree.sys(), tree.dev())), expected);
}

TEST(SgScan, AnnouncedTargetsCoverTheHighestIdOnAnyAdapter) {
  SgTree tree;
  tree.Add("sg0", "0:0:11:0", 5);
  tree.Add("sg1", "1:0:0:0", 5);
  // The tool keeps only the last adapter's count, so adapter 1 must announce 12 too.
  EXPECT_EQ(AnnouncedTargetCount(ScanSgDevices(tree.sys(), tree.dev())), 12);
}


// Another program holds sg1 exclusively; anything else opens as asked.
int OpenWithSg1Held(const char* path, int flags) {
  if (std::string(path).ends_with("/sg1")) {
    errno = EBUSY;
    return -1;
  }
  return ::open(path, flags);
}

TEST(SgScan, NodeHeldByAnotherProgramIsListedAsBusy) {
  SgTree tree;
  tree.Add("sg0", "0:0:0:0", 5);
  tree.Add("sg1", "0:0:1:0", 5);
  tree.Add("sg2", "0:0:2:0", 5, SgTree::Node::Missing);  // no rights, no node: still left out

  // An open that fails with EBUSY keeps the device listed, marked busy, unlike a node that is
  // missing.
  auto adapters = ScanSgDevices(tree.sys(), tree.dev(), OpenWithSg1Held);
  Seen expected = {{{0, 0, 0, 5}, {0, 1, 0, 5}}};
  EXPECT_EQ(Describe(adapters), expected);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_FALSE(adapters[0].devices[0].busy);
  EXPECT_TRUE(adapters[0].devices[1].busy);
  EXPECT_EQ(adapters[0].devices[1].node, tree.dev() + "/sg1");

  // Our own hold on sg1 is not another program's: listed, not busy.
  adapters = ScanSgDevices(tree.sys(), tree.dev(), OpenWithSg1Held, {tree.dev() + "/sg1"});
  EXPECT_EQ(Describe(adapters), expected);
  EXPECT_FALSE(adapters[0].devices[1].busy);
}

// A proc_name of "(null)", an empty one, or none at all falls back to the host's driver name. With
// no driver either, the name is empty.
TEST(SgScan, AdapterNameIsTheDriversWhereProcNameIsNull) {
  struct {
    const char* procName;  // nullptr: no proc_name file
    const char* driver;    // nullptr: the host hangs off no driver
    const char* name;
  } cases[] = {
      {"usb-storage", "usb-storage", "usb-storage"},
      {"(null)", "uas", "uas"},
      {"", "uas", "uas"},
      {nullptr, "uas", "uas"},
      {"(null)", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.procName ? c.procName : "no proc_name");
    SgTree tree;
    tree.Add("sg0", "6:0:0:0", 5);
    if (c.driver) tree.HostDriver(6, c.driver);
    if (c.procName) tree.NameHost(6, c.procName);
    auto adapters = ScanSgDevices(tree.sys(), tree.dev());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, c.name);
  }
}

}  // namespace
