// Where the tool finds its layer, seen from a separate program placed in a
// folder of its own: beside its executable, and never in the current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows_services.h"
#include "tests/drive/crafted_library.h"
#include "tests/support/child_process.h"
#include "tests/support/layer_path.h"

namespace {

namespace fs = std::filesystem;

class LoaderProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("varnok-loader-" + std::to_string(CurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tool");
    fs::create_directories(root_ / "cwd");
    // The program alone in its folder, under its own name.
    probe_ = root_ / "tool" / fs::path(VARNOK_LOADER_PROBE).filename();
    fs::copy_file(VARNOK_LOADER_PROBE, probe_);
    // In the current directory: a layer with only one entry point, so that
    // loading it would show.
    fs::copy_file(fs::path(VARNOK_BROKEN_LAYER_DIR) / kAspiLibraryName, root_ / "cwd" / kAspiLibraryName);
    const fs::path config = root_ / "drives.txt";
    std::ofstream(config) << "adapter 0 targets 8\ndrive d 0 3\n";
    SetEnvironment("VARNOK_EMU_CONFIG", config.string());
  }
  void TearDown() override {
    UnsetEnvironment("VARNOK_EMU_CONFIG");
    fs::remove_all(root_);
  }
  // The probe's five lines, run from the folder holding the planted layer.
  std::string RunFromPlantedFolder() {
    const ProgramRun run = RunProgram(probe_.string(), {"--chdir", (root_ / "cwd").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  fs::path root_, probe_;
};

TEST_F(LoaderProbe, TakesTheLayerBesideItsExecutable) {
  fs::copy_file(EmuLayerPath(), root_ / "tool" / kAspiLibraryName);
  EXPECT_EQ(RunFromPlantedFolder(), "loaded yes\nentry points 2\nemulated yes\nsupport 0x0101\ndrives 1\n");
}

TEST_F(LoaderProbe, NeverLoadsALayerFromTheCurrentDirectory) {
  EXPECT_EQ(RunFromPlantedFolder(), "loaded no\nentry points 0\nemulated no\nsupport none\ndrives 0\n");
}

// A layer of the other width beside the program: it says so, where the tool
// says it (the line under the "no device" box and on stderr).
TEST_F(LoaderProbe, LayerOfTheOtherWidthIsNamedAsSuch) {
  const fs::path layer = root_ / "tool" / kAspiLibraryName;
  crafted::Write(layer, crafted::OtherWidthLayer());
  const ProgramRun run = RunProgram(probe_.string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "loaded no\nentry points 0\nemulated no\nsupport none\ndrives 0\n");
  EXPECT_EQ(run.err, "The ASPI layer " + layer.string() + " could not be loaded: " + kAspiLibraryName +
                                       " is a " + std::to_string(crafted::kOtherBits) + "-bit library; this is the " +
                                       std::to_string(crafted::kBuildBits) + "-bit build.\n");
}

}  // namespace
