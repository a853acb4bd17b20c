// The configuration file named by VARNOK_EMU_CONFIG, and the state folder that
// carries a drive's flash, page and revision from one run to the next.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/emulated/emu_fixture.h"
#include "tests/support/child_process.h"

namespace emutest {
namespace {

struct ProbeRun {
  int exitCode = -1;
  std::string output;  // stderr (the layer's messages, unbuffered), then stdout
};

// Runs the probe in a child process with the given configuration file (empty:
// variable unset) and the steps, separated by blanks. A shell command (e.g. a
// ulimit) may run before it, in the shell that then becomes the probe.
ProbeRun Probe(const std::string& configFile, const std::string& steps, const std::string& before = "") {
  if (configFile.empty()) UnsetEnvironment("VARNOK_EMU_CONFIG");
  else SetEnvironment("VARNOK_EMU_CONFIG", configFile);
  std::vector<std::string> arguments{EmuLayerPath()};
  std::istringstream words(steps);
  for (std::string step; words >> step;) arguments.push_back(step);
  ProgramRun child;
  if (before.empty()) {
    child = RunProgram(VARNOK_EMU_PROBE, arguments);
  } else {
    arguments.insert(arguments.begin(), {"-c", before + " exec \"$0\" \"$@\"", VARNOK_EMU_PROBE});
    child = RunProgram("sh", arguments);
  }
  UnsetEnvironment("VARNOK_EMU_CONFIG");
  return ProbeRun{child.status, child.err + child.out};
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;  // as given: no CRLF on Windows
  return path;
}

// ASan and TSan builds (gcc says so by macro, clang by feature test).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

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

TEST_F(EnvState, FolderGivenAsTheFileIsNamed) {
  const ProbeRun run = Probe(dir_, "info");
  EXPECT_EQ("varnok emulated layer: " + dir_ + " is a folder, not a configuration file: no adapters\n0xE800\n",
            run.output);
}

TEST_F(EnvState, OutOfMemoryInsideTheLayerIsReportedNotThrown) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#ifdef _WIN32
  GTEST_SKIP() << "the address-space limit is set with the shell's ulimit";
#endif
  // 32 drives of 8 MiB are within the limits, and a drive's flash takes
  // memory only once written; writing to each in turn soon outgrows the
  // 128 MiB of address space the probe gets. The failing request ends with
  // an error status, and the layer goes on answering.
  std::string text = "adapter 0 targets 64\n";
  std::string steps = "info";
  for (int t = 0; t < 32; t++) {
    text += "drive d" + std::to_string(t) + " 0 " + std::to_string(t) + "\nset d" + std::to_string(t) +
            " flash-size 0x800000\n";
    steps += " write:0:" + std::to_string(t) + ":0:16:90";
  }
  const std::string file = WriteFile(dir_, "big.conf", text);
  const ProbeRun run = Probe(file, steps + " info rev:0:0", "ulimit -v 131072;");
  EXPECT_EQ(0, run.exitCode) << run.output;
  // The layer's messages go to stderr, unbuffered, so they come first.
  std::istringstream lines(run.output);
  std::string line;
  int good = 0, failed = 0, reported = 0;
  std::vector<std::string> rest;
  while (std::getline(lines, line)) {
    if (line == "varnok emulated layer: SendASPI32Command failed: out of memory") reported++;
    else if (line == "01") good++;
    else if (line == "04") failed++;
    else rest.push_back(line);
  }
  EXPECT_GT(good, 0) << run.output;
  EXPECT_GT(failed, 0) << run.output;
  EXPECT_EQ(32, good + failed) << run.output;
  EXPECT_EQ(failed, reported) << run.output;
  EXPECT_EQ((std::vector<std::string>{"0x0101", "0x0101", "RA6K"}), rest) << run.output;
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

  EXPECT_STREQ("", Api().LayerProblem());

  WriteFile(dir_, "in.conf", "adapter 0 targets 8\nbogus\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, Api().LoadEnvConfig());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("varnok emulated layer: " + file + ": line 2: unknown keyword 'bogus': no adapters\n", err);
  EXPECT_EQ(uint32_t{SS_NO_ADAPTERS} << 8, Api().GetASPI32SupportInfo());
  // The same reason for the tool to show.
  EXPECT_EQ(file + ": line 2: unknown keyword 'bogus'", std::string(Api().LayerProblem()));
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

TEST_F(EnvState, StateFileOfAnotherFlashSizeStartsAfresh) {
  WriteFile(dir_, "0_1.state", "varnok-emu-drive 1\nrevision RZZZ\nflash 12\nshort");
  Configure("adapter 0 targets 8\ndrive d1 0 1\nstate " + dir_ + "\n");
  EXPECT_EQ("RA6K", Revision(0, 1));
  EXPECT_EQ(std::vector<uint8_t>(4, 0xFF), Flash(0, 1, 0, 4));
}

// A state file as the layer writes it for a drive with the default 2 MiB
// flash, with `lines` between the page and the flash; its text lines end in `eol`.
std::string StateFile(const std::string& lines, size_t flashBytes = 0x200000, const std::string& eol = "\n") {
  std::string head = "varnok-emu-drive 1\nrevision RA6K\nmode normal\nrestart 0 0\npage " + std::string(256, '0') +
                     "\n" + lines + "flash 2097152\n";
  for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos; at += eol.size()) head.replace(at, 1, eol);
  return head + std::string(flashBytes, '\xFF');
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EnvState, DamagedStateFileIsRefusedWithFileAndLine) {
  const std::string conf = "adapter 0 targets 8\ndrive d1 0 1\nstate " + dir_ + "\n";
  const std::string path = dir_ + "/0_1.state";
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {StateFile("written -1 7\n"), "line 6: bad written start '-1'"},  // start + length wraps
      {StateFile("written 18446744073709551615 7\n"), "line 6: bad written start '18446744073709551615'"},
      {StateFile("written 16 18446744073709551600\n"), "line 6: bad written length '18446744073709551600'"},
      {StateFile("written 2097150 3\n"), "line 6: bad written length '3'"},
      {StateFile("written 7\n"), "line 6: bad written length ''"},
      {StateFile("written 0x10 4\n"), "line 6: bad written start '0x10'"},
      {StateFile("restart 4294967295 0\n"), "line 6: bad silent count '4294967295'"},
      {StateFile("restart 0 1000001\n"), "line 6: bad unit attention count '1000001'"},
      {StateFile("mode sideways\n"), "line 6: bad mode 'sideways'"},
      {StateFile("colour blue\n"), "line 6: unknown line 'colour'"},
      {StateFile("written 0 4 4\n"), "line 6: unexpected '4'"},
      {StateFile("", 100), "line 6: 100 flash bytes, want 2097152"},
      {"varnok-emu-drive 1\nrevision RA6K\n", "line 3: no flash contents"},
      {"varnok-emu-drive 9\n", "line 1: not a drive state file"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_, "0_1.state", c.file);
    char err[256] = "";
    EXPECT_EQ(-1, Api().Configure(conf.c_str(), err, sizeof err)) << c.message;
    EXPECT_EQ(path + ": " + c.message, err);
    EXPECT_EQ(uint32_t{SS_NO_ADAPTERS} << 8, Api().GetASPI32SupportInfo()) << c.message;
    // The damaged file stays as it was, for someone to look at. Compared
    // whole but not printed: most of these files hold 2 MiB of flash.
    const std::string left = ReadWhole(path);
    EXPECT_TRUE(left == c.file) << c.message << ": " << left.size() << " bytes left, " << c.file.size() << " written";
  }

  // A fresh load says it on stderr, with the configuration file too.
  const std::string file = WriteFile(dir_, "s.conf", conf);
  WriteFile(dir_, "0_1.state", StateFile("written -1 7\n"));
  const ProbeRun run = Probe(file, "info");
  EXPECT_EQ("varnok emulated layer: " + file + ": damaged state file " + path +
                ": line 6: bad written start '-1': no adapters\n0xE800\n",
            run.output);
}

TEST_F(EnvState, GoodStateFileWithWrittenRangesAndRestartCountsLoads) {
  // The ranges reach the flash's last byte; the restart counts owed are
  // lowered to what a restart of this drive gives (1 unit attention, no silence).
  // Lines ending in CRLF (a file that went through Windows in text mode) read the same;
  // the flash bytes after them are taken as they stand.
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    std::string file = StateFile("restart 5 5\nwritten 0 16\nwritten 2097136 16\n", 0x200000, eol);
    file[file.size() - 0x200000 + 3] = '\r';  // a CR in the flash is a byte like any other
    file[file.size() - 1] = '\n';
    WriteFile(dir_, "0_1.state", file);
    Configure("adapter 0 targets 8\ndrive d1 0 1\nset d1 new-revision RA7D\nstate " + dir_ + "\n");
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, '\r', 0xFF}), Flash(0, 1, 0, 5));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, '\n'}), Flash(0, 1, 0x1FFFFE, 2));
    Request ua = Tur(0, 1);
    EXPECT_EQ(uint32_t{SS_ERR}, ua.Send());
    EXPECT_EQ(6, ua.Key());
    Request ready = Tur(0, 1);
    EXPECT_EQ(uint32_t{SS_COMP}, ready.Send());
    // Only what was written counts: committing the two ranges brings the new code.
    Request head = Commit(0, 1, 0, 16, 0);
    ASSERT_EQ(uint32_t{SS_COMP}, head.Send());
    EXPECT_EQ("RA7D", Revision(0, 1));
    // What the layer saves has plain LF lines again.
    Configure("adapter 0 targets 8\n");
    const std::string saved = ReadWhole(dir_ + "/0_1.state");
    EXPECT_EQ(0u, saved.substr(0, saved.size() - 0x200000).find("varnok-emu-drive 1\nrevision RA7D\n"));
    EXPECT_EQ(std::string::npos, saved.substr(0, saved.size() - 0x200000).find('\r'));
  }
}


#ifndef _WIN32
// A state folder that is a link, or that its group may write to without the
// sticky bit, is refused with its path; one the layer makes is its own.
TEST_F(EnvState, StateFolderThatIsALinkOrOpenToItsGroupIsRefused) {
  const std::string state = dir_ + "/state", link = dir_ + "/link";
  std::filesystem::create_directory(state);
  std::filesystem::create_directory_symlink(state, link);
  const struct {
    const char* what;
    std::string folder;
    mode_t mode;
    const char* reason;  // empty: taken
  } cases[] = {
      {"a link to a folder of this user's", link, 0700, " is a link"},
      {"the same link written with a slash", link + "/", 0700, " is a link"},
      {"writable by its group", state, 0770, " is writable by its group and has no sticky bit"},
      {"writable by its group and others", state, 0777, " is writable by others and has no sticky bit"},
      {"writable by its group, sticky", state, 01770, ""},
      {"this user's alone", state, 0700, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, ::chmod(state.c_str(), c.mode));
    const std::string conf = "adapter 0 targets 8\ndrive d1 0 1\nstate " + c.folder + "\n";
    char err[256] = "";
    const bool refused = *c.reason != '\0';
    EXPECT_EQ(refused ? -1 : 0, Api().Configure(conf.c_str(), err, sizeof err));
    EXPECT_EQ(refused ? "state folder " + c.folder + c.reason : "", err);
    EXPECT_EQ(refused ? uint32_t{SS_NO_ADAPTERS} << 8 : 0x0101u, Api().GetASPI32SupportInfo());
    ASSERT_EQ(0, Api().Configure("adapter 0 targets 8\n", err, sizeof err)) << err;
  }

  // Made by the layer under a umask that would leave it open to the group.
  const std::string made = dir_ + "/made/state";
  const mode_t umaskBefore = ::umask(002);
  char err[256] = "";
  const int configured =
      Api().Configure(("adapter 0 targets 8\ndrive d1 0 1\nstate " + made + "\n").c_str(), err, sizeof err);
  ::umask(umaskBefore);
  EXPECT_EQ(0, configured) << err;
  struct stat st {};
  ASSERT_EQ(0, ::stat(made.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

// The state folder is the run's own, and nothing another user puts in it
// leads the run to write or read through a link.
class StateFolderOfOthers : public EnvState {
 protected:
  void SetUp() override {
    EnvState::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user with runuser";
    state_ = dir_ + "/state";
    std::filesystem::create_directory(state_);
    // The victim: a file of this user's that only this user may touch.
    victim_ = WriteFile(dir_, "victim", "precious\n");
    ::chmod(victim_.c_str(), 0600);
  }
  // Runs a shell command as the unprivileged user "nobody".
  static void AsNobody(const std::string& command) {
    const CommandRun run = RunCommand("runuser -u nobody -- sh -c " + ShellQuote(command) + " 2>&1");
    ASSERT_EQ(0, run.status) << command << ": " << run.output;
  }
  std::string Victim() const {
    std::ifstream in(victim_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Conf() const { return "adapter 0 targets 8\ndrive d1 0 1\nstate " + state_ + "\n"; }
  // A configuration without a state folder, so the next one saves nothing on its way in.
  void Drop() {
    char err[64] = "";
    ASSERT_EQ(0, Api().Configure("adapter 0 targets 8\n", err, sizeof err)) << err;
  }
  std::string state_, victim_;
};

TEST_F(StateFolderOfOthers, FolderNotOursIsRefusedWithItsPath) {
  const std::string link = dir_ + "/link-to-theirs";
  const struct {
    const char* what;
    void (*make)(const std::string& state, const std::string& link);
    bool refused;
    const char* reason;
  } cases[] = {
      {"writable by others, no sticky bit", [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0777); },
       true, " is writable by others and has no sticky bit"},
      {"writable by others, sticky", [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 01777); },
       false, ""},
      {"owned by another user", [](const std::string& d, const std::string&) { ::chown(d.c_str(), 65534, 65534); },
       true, " is owned by another user (uid 65534)"},
      {"a link to another user's folder",
       [](const std::string& d, const std::string& l) {
         ::chown(d.c_str(), 65534, 65534);
         std::filesystem::create_directory_symlink(d, l);
       },
       true, " is a link"},
      {"another user's link to a folder of this user's",
       [](const std::string& d, const std::string& l) {
         std::filesystem::create_directory_symlink(d, l);
         ::lchown(l.c_str(), 65534, 65534);
       },
       true, " is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(state_);
    std::filesystem::remove(link);
    std::filesystem::create_directory(state_);
    c.make(state_, link);
    const std::string folder = std::filesystem::is_symlink(link) ? link : state_;
    const std::string conf = "adapter 0 targets 8\ndrive d1 0 1\nstate " + folder + "\n";
    char err[256] = "";
    EXPECT_EQ(c.refused ? -1 : 0, Api().Configure(conf.c_str(), err, sizeof err));
    EXPECT_EQ(c.refused ? "state folder " + folder + c.reason : "", err);
    EXPECT_EQ(c.refused ? uint32_t{SS_NO_ADAPTERS} << 8 : 0x0101u, Api().GetASPI32SupportInfo());
    Drop();
  }

  // A run that loads its configuration says so on stderr and finds no drive.
  ASSERT_EQ(0, ::chown(state_.c_str(), 0, 0));
  ::chmod(state_.c_str(), 0777);
  const std::string file = WriteFile(dir_, "s.conf", Conf());
  const ProbeRun run = Probe(file, "info");
  EXPECT_EQ("varnok emulated layer: " + file + ": state folder " + state_ +
                " is writable by others and has no sticky bit: no adapters\n0xE800\n",
            run.output);
}

TEST_F(StateFolderOfOthers, LinksPlantedInASharedFolderAreNeverFollowed) {
  // A folder like /tmp: ours, writable by all, sticky.
  ::chmod(state_.c_str(), 01777);
  for (const char* planted : {"0_1.state.tmp", "0_1.state"}) {
    SCOPED_TRACE(planted);
    Drop();
    std::filesystem::remove_all(state_ + "/0_1.state");
    std::filesystem::remove_all(state_ + "/0_1.state.tmp");
    AsNobody("ln -s " + ShellQuote(victim_) + " " + ShellQuote(state_ + "/" + planted));
    char err[256] = "";
    const bool loads = std::string(planted) != "0_1.state";
    ASSERT_EQ(loads ? 0 : -1, Api().Configure(Conf().c_str(), err, sizeof err)) << err;
    if (!loads) {
      // Their link stands where our state would be: refused, named, left alone.
      EXPECT_EQ(state_ + "/0_1.state: not a regular file of this user", err);
      EXPECT_TRUE(std::filesystem::is_symlink(state_ + "/0_1.state"));
      EXPECT_EQ("precious\n", Victim());
      continue;
    }
    // A page write saves the drive: through a temporary file of our own.
    Request w = WritePage(0, 1, std::vector<uint8_t>(128, 0x77));
    ASSERT_EQ(uint32_t{SS_COMP}, w.Send());
    EXPECT_EQ("precious\n", Victim());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(state_ + "/0_1.state.tmp")));
    struct stat st {};
    ASSERT_EQ(0, ::lstat((state_ + "/0_1.state").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // And the next run reads back what this one saved.
    Configure(Conf());
    uint8_t back[128];
    ASSERT_EQ(0, Api().ReadPage(0, 1, back));
    EXPECT_EQ(std::vector<uint8_t>(128, 0x77), std::vector<uint8_t>(back, back + 128));
  }
}
#endif

}  // namespace
}  // namespace emutest
