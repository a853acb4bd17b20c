// The configuration file named by VARNOK_EMU_CONFIG, and the state folder that
// carries a drive's flash, page and revision from one run to the next.
#include <filesystem>
#include <fstream>

#include "tests/emulated/emu_fixture.h"
#include "tests/support/child_process.h"

namespace emutest {
namespace {

struct ProbeRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs the probe in a child process with the given configuration file (empty: variable unset).
ProbeRun Probe(const std::string& configFile, const std::string& steps) {
  if (configFile.empty()) UnsetEnvironment("VARNOK_EMU_CONFIG");
  else SetEnvironment("VARNOK_EMU_CONFIG", configFile);
  const CommandRun child = RunCommand(ShellQuote(VARNOK_EMU_PROBE) + " " + ShellQuote(EmuLayerPath()) + " " + steps + " 2>&1");
  UnsetEnvironment("VARNOK_EMU_CONFIG");
  return ProbeRun{child.status, child.output};
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

class EnvState : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    dir_ = TempDir("env");
  }
  void TearDown() override {
    EmuTest::TearDown();
    UnsetEnvironment("VARNOK_EMU_CONFIG");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(EnvState, FreshLoadReadsTheNamedFile) {
  const std::string file = WriteFile(dir_, "good.conf", "adapter 0 targets 8\nadapter 1 targets 4\ndrive d1 1 2 revision RB1X\n");
  const ProbeRun run = Probe(file, "info rev:1:2");
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("0x0102\nRB1X\n", run.output);
}

TEST_F(EnvState, NoVariableMeansNoAdapters) {
  const ProbeRun run = Probe("", "info");
  EXPECT_EQ("0xE800\n", run.output);
}

TEST_F(EnvState, BadFileIsReportedWithFileAndLine) {
  const std::string file = WriteFile(dir_, "bad.conf", "adapter 0 targets 8\ndrive d1 0 1\nset d1 colour blue\n");
  const ProbeRun run = Probe(file, "info");
  EXPECT_NE(std::string::npos, run.output.find(file + ": line 3: unknown drive setting 'colour'")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("0xE800")) << run.output;

  const ProbeRun missing = Probe(dir_ + "/absent.conf", "info");
  EXPECT_NE(std::string::npos, missing.output.find(dir_ + "/absent.conf")) << missing.output;
  EXPECT_NE(std::string::npos, missing.output.find("0xE800")) << missing.output;
}

TEST_F(EnvState, LoaderCanBeCalledInProcess) {
  const std::string file = WriteFile(dir_, "in.conf", "adapter 0 targets 8\ndrive d1 0 3\n");
  SetEnvironment("VARNOK_EMU_CONFIG", file);
  EXPECT_EQ(0, Api().LoadEnvConfig());
  EXPECT_EQ(0x0101u, Api().GetASPI32SupportInfo());
  EXPECT_EQ("RA6K", Revision(0, 3));

  WriteFile(dir_, "in.conf", "adapter 0 targets 8\nbogus\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, Api().LoadEnvConfig());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find(file + ": line 2")) << err;
  EXPECT_EQ(uint32_t{SS_NO_ADAPTERS} << 8, Api().GetASPI32SupportInfo());
}

TEST_F(EnvState, SecondRunSeesWhatTheFirstFlashed) {
  const std::string state = dir_ + "/state";
  const std::string file = WriteFile(dir_, "s.conf",
                                     "adapter 0 targets 8\ndrive d1 0 1\nset d1 new-revision RA7D\nstate " + state + "\n");
  // First run: write the whole image but stop before the commit; the layer saves at unload.
  std::string steps;
  for (uint32_t a = 0; a < 0x1A0000; a += 0x8000) steps += " write:0:1:" + std::to_string(a) + ":32768:0x5A";
  const ProbeRun first = Probe(file, steps);
  ASSERT_EQ(0, first.exitCode) << first.output;
  std::string allGood;
  for (int i = 0; i < 52; i++) allGood += "01\n";
  EXPECT_EQ(allGood, first.output);
  EXPECT_TRUE(std::filesystem::exists(state + "/0_1.state"));

  // Second run commits what the first one wrote; the drive restarts into the new code.
  const ProbeRun second = Probe(file, "commit:0:1:0:0x1A0000");
  EXPECT_EQ("01\n", second.output);

  // Third run still owes the unit attention of that restart, then reports the new revision.
  const ProbeRun third = Probe(file, "tur:0:1 tur:0:1 rev:0:1");
  EXPECT_EQ("04 6\n01 0\nRA7D\n", third.output);
}

TEST_F(EnvState, StateFolderSurvivesReconfiguration) {
  const std::string conf = "adapter 0 targets 8\ndrive d1 0 1\nset d1 fallback safe\nstate " + dir_ + "\n";
  Configure(conf);
  std::vector<uint8_t> page(128, 0x77);
  Request w = WritePage(0, 1, page);
  ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
  Request data = WriteFlash(0, 1, 0x100, std::vector<uint8_t>(4, 0x12));
  ASSERT_EQ(uint32_t{SS_COMP}, data.Send());
  Request c = Commit(0, 1, 0, 0x1000, 0);  // partly written: safe mode
  ASSERT_EQ(uint32_t{SS_COMP}, c.Send());

  Configure(conf);
  uint8_t back[128];
  ASSERT_EQ(0, Api().ReadPage(0, 1, back));
  EXPECT_EQ(page, std::vector<uint8_t>(back, back + 128));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x12, 0x12, 0x12, 0x12, 0xFF}), Flash(0, 1, 0xFF, 6));
  EXPECT_TRUE(Api().DriveFlags(0, 1) & EMU_SAFE_MODE);
  Request ua = Tur(0, 1);
  EXPECT_EQ(uint32_t{SS_ERR}, ua.Send()) << "the restart's unit attention is still owed";
  EXPECT_EQ(6, ua.Key());
}

TEST_F(EnvState, DamagedStateFileIsIgnored) {
  WriteFile(dir_, "0_1.state", "varnok-emu-drive 1\nrevision RZZZ\nflash 12\nshort");
  Configure("adapter 0 targets 8\ndrive d1 0 1\nstate " + dir_ + "\n");
  EXPECT_EQ("RA6K", Revision(0, 1));
  EXPECT_EQ(std::vector<uint8_t>(4, 0xFF), Flash(0, 1, 0, 4));
}

}  // namespace
}  // namespace emutest
