// What an unattended run tells a person while it works: one line per stage on
// stderr. At a terminal the writing line is rewritten in place after every
// chunk; in a pipe (a log) it comes at most every 10 %, with nothing but
// line ends.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"

namespace {

const char* const kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stage a progress line names ("writing" for every writing line), or ""
// for another line.
std::string StageOf(const std::string& line) {
  for (const char* stage : {"checking the drive", "ejecting the tray", "writing the firmware: ",
                            "committing the firmware", "waiting for the drive to restart", "result: "})
    if (line.rfind(std::string("varnok: ") + stage, 0) == 0) return stage;
  return "";
}

}  // namespace

TEST_F(BlackBoxTest, InAPipeEachStageIsALineAndWritingComesAtMostEveryTenPercent) {
  struct Case {
    const char* name;
    const char* drive;
    std::vector<std::string> stages;  // in order, each once
    const char* result;
    int lastWritten;  // chunks the last writing line counts
  } const cases[] = {
      {"updated", kRa6k,
       {"checking the drive", "ejecting the tray", "writing the firmware: ", "committing the firmware",
        "waiting for the drive to restart", "result: "},
       "varnok: result: updated, exit status 0", 52},
      {"write 30 fails", "drive d 0 0 revision RA6K new-revision RA7D\nfault d fail write-flash nth 30 status err\n",
       {"checking the drive", "ejecting the tray", "writing the firmware: ", "result: "},
       "varnok: result: flash write failed, exit status 20", 26},
      {"already current", "drive d 0 0 revision RA7D\n", {"checking the drive", "result: "},
       "varnok: result: already current, exit status 0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder.filePath("state")).removeRecursively();  // each case's drive starts afresh
    const RunResult run = Run(c.drive, {"/au"});
    for (char ch : run.fullErr) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    std::vector<std::string> stages, writing;
    std::string result;
    for (const std::string& line : Lines(run.fullErr)) {
      const std::string stage = StageOf(line);
      if (stage.empty()) continue;
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      if (stage == "writing the firmware: ") writing.push_back(line);
      if (stage == "result: ") result = line;
    }
    EXPECT_EQ(stages, c.stages) << run.fullErr;
    EXPECT_EQ(result, c.result);
    if (c.lastWritten < 0) continue;
    // 0 %, then each tenth crossed: never more than 11 lines.
    EXPECT_GE(writing.size(), 2u);
    EXPECT_LE(writing.size(), 11u) << run.fullErr;
    EXPECT_EQ(writing.front(), "varnok: writing the firmware: 0 of 52 chunks (0 %)");
    const std::regex shape("varnok: writing the firmware: (\\d+) of 52 chunks \\((\\d+) %\\)");
    int previousTenth = -1;
    for (const std::string& line : writing) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      const int written = std::stoi(m[1]), percent = std::stoi(m[2]);
      EXPECT_EQ(percent, written * 100 / 52) << line;
      EXPECT_GT(percent / 10, previousTenth) << "two lines in one tenth: " << line;
      previousTenth = percent / 10;
    }
    std::smatch last;
    ASSERT_TRUE(std::regex_match(writing.back(), last, shape));
    // The last tenth reached is printed; the line shows the chunk that crossed it.
    EXPECT_EQ(std::stoi(last[1]) * 10 / 52, c.lastWritten * 10 / 52) << writing.back();
  }
}

// At a terminal (a pseudo-terminal stands in for it) the writing line is
// one line: a carriage return before every chunk's count, the time left
// while chunks remain, and a line end only once the writing is over.
TEST_F(BlackBoxTest, AtATerminalTheWritingLineIsRewrittenInPlaceWithTheTimeLeft) {
  QDir().mkpath(folder.filePath("state"));
  std::ofstream(Path("drives.txt")) << Config(kRa6k);
  std::vector<std::string> environment;
  for (const QString& entry : HeadlessEnvironment().toStringList()) environment.push_back(entry.toStdString());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VARNOK_EMU_PROGRAM, argument = "/au";
  char* argv[] = {program.data(), argument.data(), nullptr};

  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  std::string output;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // A bound for a run that hangs, not a margin: the run ends long before.
    if (poll(&p, 1, 120000) <= 0) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "no output and no end: " << output;
      break;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO: the terminal's last holder has ended
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  // The terminal ends each line with CR LF; the rewrites are the bare CRs.
  const std::string start = "\rvarnok: writing the firmware: ";
  const size_t first = output.find(start), end = output.find("\r\n", first);
  ASSERT_NE(first, std::string::npos) << output;
  ASSERT_NE(end, std::string::npos) << output;
  const std::string line = output.substr(first, end - first);
  std::vector<std::string> shown;
  for (size_t at = 0; at < line.size();) {
    const size_t next = line.find('\r', at + 1);
    shown.push_back(line.substr(at + 1, (next == std::string::npos ? line.size() : next) - at - 1));
    at = next == std::string::npos ? line.size() : next;
  }
  ASSERT_EQ(shown.size(), 53u) << "a count for every chunk, 0 to 52";
  const std::regex withTimeLeft("varnok: writing the firmware: (\\d+) of 52 chunks \\(\\d+ %\\), about \\d+ (s|min) left *");
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string count = "varnok: writing the firmware: " + std::to_string(i) + " of 52 chunks";
    EXPECT_EQ(shown[i].rfind(count, 0), 0u) << shown[i];
    if (i > 0 && i < 52) {
      EXPECT_TRUE(std::regex_match(shown[i], withTimeLeft)) << shown[i];
    }
  }
  EXPECT_EQ(shown.back().substr(0, shown.back().find_last_not_of(' ') + 1),
            "varnok: writing the firmware: 52 of 52 chunks (100 %)");
  // The other stages keep lines of their own, in order.
  const size_t checking = output.find("varnok: checking the drive\r\n");
  const size_t committing = output.find("\r\nvarnok: committing the firmware\r\n");
  const size_t result = output.find("varnok: result: updated, exit status 0\r\n");
  EXPECT_LT(checking, first);
  EXPECT_EQ(committing, end);
  EXPECT_NE(result, std::string::npos);
  EXPECT_LT(committing, result);
}
