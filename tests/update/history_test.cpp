// The update history: one whole line per attempt, in the file the
// environment names, and never a torn line.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <fstream>

#include "app/history.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

std::vector<std::vector<std::string>> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// Sets an environment variable for one scope (unset when null).
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = getenv(name)) previous = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { previous ? setenv(name, previous->c_str(), 1) : unsetenv(name); }
  const char* name;
  std::optional<std::string> previous;
};

}  // namespace

class HistoryTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    path = folder.filePath("state/varnok/history").toStdString();
    env.emplace("VARNOK_HISTORY_FILE", path.c_str());
  }
  void TearDown() override {
    UpdateTest::TearDown();
    env.reset();
  }
  QTemporaryDir folder;
  std::string path;
  std::optional<ScopedEnv> env;
};

TEST_F(HistoryTest, EachAttemptAppendsOneLineWithTheDriveItsRevisionsAndTheEnding) {
  struct Case {
    const char* name;
    const char* drive;
    const char* before;
    const char* after;
    Ending ending;
  } const cases[] = {
      {"updated", "", "RA6K", "RA7D", Ending::Updated},
      {"already current", "set d revision RA7Z\n", "RA7Z", "RA7Z", Ending::AlreadyCurrent},
      {"refused by its page", "set d page 7 0x4E\n", "RA6K", "RA6K", Ending::DriveRefusedByPage},
      {"write failed: the flash is not known", "fault d fail write-flash nth 2 status err\n", "RA6K", "?",
       Ending::WriteFailed},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The fixture's folder outlives the cases: each attempt adds a line
    // below the others.
    Start(Drive("d", 3, "RA6K", c.drive));
    Click();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), ++count);
    const std::vector<std::string>& line = lines.back();
    ASSERT_EQ(line.size(), 7u);
    EXPECT_EQ(line[0].size(), std::string("2026-12-13T12:30:00Z").size());
    EXPECT_EQ(line[0].back(), 'Z');
    EXPECT_EQ(line[1], "0:3");
    EXPECT_EQ(line[2], "VEM     RPX-650 DVD-RW");
    EXPECT_EQ(line[3], c.before);
    EXPECT_EQ(line[4], c.after);
    EXPECT_EQ(line[5], EndingOf(c.ending).name);
    EXPECT_EQ(line[6], std::to_string(EndingOf(c.ending).exitStatus));
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
  }
}

TEST_F(HistoryTest, AnAttemptWithoutADriveIsRecordedAndARunWithoutAnAttemptIsNot) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  form.bbExit->click();  // CANCEL: no update was started
  EXPECT_TRUE(Lines(path).empty());

  TearDown();
  SetUp();
  Start(Drive("d", 0, "BA6K"));  // another family: nothing queued
  Click();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
            std::vector<std::string>({"-", "-", "-", "-", "no matching drive", "10"}));
}

TEST(HistoryFile, ControlCharactersFromTheDriveStayInsideTheirField) {
  EXPECT_EQ(HistoryLine("t", "0:1", "  VEM\nRPX\t650  ", "RA6K", "RA7D", "updated", 0),
            "t\t0:1\tVEM?RPX?650\tRA6K\tRA7D\tupdated\t0");
}

TEST(HistoryFile, PlaceFollowsTheUserAndTheEnvironment) {
  ScopedEnv named("VARNOK_HISTORY_FILE", nullptr);
  ScopedEnv state("XDG_STATE_HOME", "/srv/state");
  ScopedEnv home("HOME", "/home/someone");
  if (geteuid() == 0) {
    EXPECT_EQ(HistoryPath(), "/var/lib/varnok/history");
  } else {
    EXPECT_EQ(HistoryPath(), "/srv/state/varnok/history");
    ScopedEnv relative("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
    EXPECT_EQ(HistoryPath(), "/home/someone/.local/state/varnok/history");
  }
  ScopedEnv other("VARNOK_HISTORY_FILE", "/tmp/elsewhere");
  EXPECT_EQ(HistoryPath(), "/tmp/elsewhere");
}

// Writers running side by side never interleave inside a line, and after a
// writer is killed at any moment, the next append leaves only whole lines.
TEST(HistoryFile, KilledAndConcurrentWritersLeaveOnlyWholeLines) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("history").toStdString();
  const std::string lineOf[2] = {std::string(3000, 'a') + '\n', std::string(3000, 'b') + '\n'};
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      std::string problem;
      for (;;)
        if (!AppendWhole(path, lineOf[w], problem)) _exit(1);
    }
  }
  // Both writers are at work once the file holds some lines of each.
  auto countOf = [&](char c) {
    size_t n = 0;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == c;
    return n;
  };
  for (;;) {
    if (countOf('a') >= 50 && countOf('b') >= 50) break;
    int status;
    ASSERT_EQ(waitpid(-1, &status, WNOHANG), 0) << "a writer stopped";
  }
  for (pid_t writer : writers) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
  }
  std::string problem;
  ASSERT_TRUE(AppendWhole(path, lineOf[0], problem)) << problem;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.size() % lineOf[0].size(), 0u);
  for (size_t at = 0; at + lineOf[0].size() <= text.size(); at += lineOf[0].size()) {
    const std::string line = text.substr(at, lineOf[0].size());
    ASSERT_TRUE(line == lineOf[0] || line == lineOf[1]) << "torn line at byte " << at;
  }
}

// What a killed writer left at the end of the file is cut away before the
// next line goes in; whole lines stay.
TEST(HistoryFile, ATornLastLineIsCutAwayByTheNextAppend) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("history").toStdString();
  const std::string longTorn(9000, 'x');  // reaches back over more than one read block
  const struct {
    std::string before, after;
  } cases[] = {
      {"", "next\n"},
      {"one\n", "one\nnext\n"},
      {"one\ntwo\ntor", "one\ntwo\nnext\n"},
      {"torn", "next\n"},
      {"one\n" + longTorn, "one\nnext\n"},
      {longTorn, "next\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
    std::string problem;
    ASSERT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.after) << "before: " << c.before.substr(0, 20);
  }
}

// Anyone who can read the history can lock it: the line still goes in, on a
// line of its own.
TEST(HistoryFile, ALockHeldByAnotherDelaysTheLineButDoesNotStopIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("history").toStdString();
  std::ofstream(path, std::ios::binary) << "one\ntor";
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string problem;
  EXPECT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
  close(holder);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "one\ntor\nnext\n");  // not cut, since that needs the lock
}

TEST(HistoryFile, AnUnwritablePlaceIsReported) {
  std::string problem;
  EXPECT_FALSE(AppendWhole("/proc/varnok-history-cannot-be-here/history", "x\n", problem));
  EXPECT_NE(problem.find("/proc/varnok-history-cannot-be-here/history"), std::string::npos);
}
