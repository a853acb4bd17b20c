/*
 * Tests how the ASPI layer's path follows the operating system version, and how LoadAspi fills
 * DriveAccess from an emulated layer. ConfigureDrives takes text lines that declare adapters with
 * their target counts, disks and drives at an adapter and target, and the support status. LoadAspi
 * then scans them and stores the drives it finds as adapter-and-target entries. The fixture resets
 * every piece of state around each test. The last tests load a missing layer and a broken one,
 * release the layer, and check the hint text NoDriveHint builds from the failure.
 */
#include <vector>

#include "tests/drive/drive_fixture.h"

// One operating system version and the folder the library path should start with.
struct PathCase {
  uint32_t major, minor;
  const char* folder;  // where the layer is looked for; null: nowhere
};

TEST(AspiLibraryPath, FollowsTheOperatingSystemVersion) {
  // Versions 4.0, 4.10 and 4.90 look in the first folder, other 4.x minors such as 4.3 and 4.11
  // get no path, and 5.0 and later look in the tool's folder.
  const PathCase cases[] = {
      {4, 0, "/sys32"},     {4, 10, "/sys32"},    {4, 90, "/sys32"},    {4, 3, nullptr},      {4, 11, nullptr},
      {5, 0, "/opt/tool"},  {5, 1, "/opt/tool"},  {6, 0, "/opt/tool"},  {10, 0, "/opt/tool"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // A case with a folder expects folder, separator and library name joined; a null folder
    // expects the empty string, as for 4.3.
    const std::string expected = c.folder ? c.folder + std::string(1, kPathSeparator) + kAspiLibraryName : "";
    EXPECT_EQ(AspiLibraryPath(c.major, c.minor, "/sys32", "/opt/tool"), expected);
  }
}

TEST(AspiLibraryPath, NeverFallsBackToTheCurrentDirectory) {
  // An empty tool folder gives an empty path, not the bare library name.
  EXPECT_EQ(AspiLibraryPath(6, 1, "/sys32", ""), "");
}

// Copies the first DriveCount table entries, so a whole table compares in one expectation.
std::vector<uint32_t> Table() {
  return std::vector<uint32_t>(DriveAccess.DriveTable, DriveAccess.DriveTable + DriveAccess.DriveCount);
}

TEST_F(DriveTest, DiskBesideADriveLeavesOnlyTheDrive) {
  ConfigureDrives("adapter 0 targets 8\nadapter 1 targets 8\ndisk 0 0\ndrive d 1 0\n");
  EXPECT_TRUE(LoadAspi());
  // Entries hold the adapter in the high byte and the target in the low byte: the drive at adapter
  // 1, target 0 is 0x0100, and the disk at 0 0 is left out.
  EXPECT_EQ(Table(), std::vector<uint32_t>({0x0100}));
  EXPECT_NE(DriveAccess.AspiModule, nullptr);
  // Each adapter's manager name, its padding cut; none for an adapter that is not there.
  EXPECT_EQ(ManagerIdOf(0x0100), "VARNOK EMU ASPI");
  // Adapter 2 is not declared, so its manager name reads "-".
  EXPECT_EQ(ManagerIdOf(0x0200), "-");
}

TEST_F(DriveTest, AdapterAnnouncingNoTargetsMeansEight) {
  ConfigureDrives("adapter 0 targets 0\ndrive a 0 7\ndrive b 0 8\n");
  EXPECT_TRUE(LoadAspi());
  // A count of 0 is read as 8 targets, 0 to 7, so drive b at target 8 is never reached.
  EXPECT_EQ(DriveAccess.MaxTargets, 8);
  EXPECT_EQ(Table(), std::vector<uint32_t>({0x0007}));
}

TEST_F(DriveTest, AdapterAnnouncingSixteenTargetsIsScannedToFifteen) {
  ConfigureDrives("adapter 0 targets 16\ndrive a 0 15\n");
  EXPECT_TRUE(LoadAspi());
  EXPECT_EQ(Table(), std::vector<uint32_t>({0x000F}));
}

TEST_F(DriveTest, LastAdapterToAnswerDecidesTheTargetsOfAll) {
  // Adapter 0 announces 16 but adapter 1 answers later with 0, so MaxTargets becomes 8 for both
  // and drive b at target 9 is missed.
  ConfigureDrives("adapter 0 targets 16\nadapter 1 targets 0\ndrive a 0 7\ndrive b 0 9\ndrive c 1 3\n");
  EXPECT_TRUE(LoadAspi());
  EXPECT_EQ(DriveAccess.MaxTargets, 8);
  EXPECT_EQ(Table(), std::vector<uint32_t>({0x0007, 0x0103}));
}

TEST_F(DriveTest, DriveAtLogicalUnitOneIsNotFound) {
  ConfigureDrives("adapter 0 targets 8\ndisk 0 0\ndrive d 0 2 lun 1\n");
  EXPECT_TRUE(LoadAspi());
  // The disk is not a drive, and the drive sits at logical unit 1, so nothing is stored.
  EXPECT_EQ(DriveAccess.DriveCount, 0);
}

TEST_F(DriveTest, NoMoreThanEightDrivesAreStored) {
  std::string config = "adapter 0 targets 16\n";
  // Ten drives at targets 0 to 9; the table keeps only the first eight.
  for (int t = 0; t < 10; ++t) config += "drive d" + std::to_string(t) + " 0 " + std::to_string(t) + "\n";
  ConfigureDrives(config);
  EXPECT_TRUE(LoadAspi());
  EXPECT_EQ(Table(), std::vector<uint32_t>({0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(DriveTest, NoAdaptersFindsNothing) {
  ConfigureDrives("");
  EXPECT_FALSE(LoadAspi());
  EXPECT_EQ(DriveAccess.DriveCount, 0);
  EXPECT_EQ(DriveAccess.MaxTargets, 0);
  // A layer that loaded and found nothing, on a machine without drive nodes:
  // nothing to add to the box.
  DriveAccess.NodeClass = DriveAccess.NodeFolder = "/nonexistent-node-class";
  EXPECT_EQ(NoDriveHint(), "");
}

TEST_F(DriveTest, SupportStatusOtherThanCompleteAsksNoAdapter) {
  ConfigureDrives("adapter 0 targets 8\nadapter 1 targets 8\ndrive d 0 0\nsupport 0x04\n");
  EXPECT_EQ(Emu().GetASPI32SupportInfo() & 0xFF, 2u);  // two adapters, but not usable
  // A status other than complete ends discovery before any adapter inquiry.
  EXPECT_FALSE(LoadAspi());
  EXPECT_EQ(DriveAccess.MaxTargets, 0);  // no adapter inquiry was sent
  EXPECT_EQ(DriveAccess.DriveCount, 0);
}

// The hint names the path looked for and the loader's reason, once.
TEST_F(DriveTest, MissingLibraryFindsNothingAndSaysWhereItLooked) {
  DriveAccess.LayerDirectory = "/nonexistent-layer-folder";
  EXPECT_FALSE(LoadAspi());
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_EQ(DriveAccess.DriveCount, 0);
  const std::string path = std::string("/nonexistent-layer-folder") + kPathSeparator + kAspiLibraryName;
  const std::string hint = NoDriveHint();
  // rfind at position 0 tests for a prefix: the hint must begin with the path and an open
  // parenthesis.
  EXPECT_EQ(hint.rfind("The ASPI layer " + path + " could not be loaded (", 0), 0u) << hint;
  // The first and last match of the path coincide, so it appears once.
  EXPECT_EQ(hint.find(path), hint.rfind(path)) << hint;
  // Longer than the text with empty parentheses, so the loader gave a non-empty reason.
  EXPECT_GT(hint.size(), ("The ASPI layer " + path + " could not be loaded ().").size()) << hint;
}

TEST_F(DriveTest, LayerWithoutBothExportsGetsNoRequest) {
  // The library in this folder lacks one of the two exports, so SendCommand stays null.
  DriveAccess.LayerDirectory = VARNOK_BROKEN_LAYER_DIR;
  EXPECT_FALSE(LoadAspi());
  EXPECT_EQ(DriveAccess.SendCommand, nullptr);
  EXPECT_EQ(DriveAccess.DriveCount, 0);
  EXPECT_EQ(NoDriveHint(), std::string("The ASPI layer ") + VARNOK_BROKEN_LAYER_DIR + kPathSeparator +
                               kAspiLibraryName + " does not export GetASPI32SupportInfo and SendASPI32Command.");
  ReleaseAspi();
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
}

TEST_F(DriveTest, ReleaseFreesTheLayerOnceAndStopsRequests) {
  LoadOneDrive();
  ReleaseAspi();
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  ReleaseAspi();  // a second way out finds nothing to free
  // With the layer released, no command can be prepared.
  EXPECT_FALSE(PrepareCommand());
}
