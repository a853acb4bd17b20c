// The update history: one whole line per attempt, in the file the
// environment names, and never a torn line.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "update/history.h"
#include "tests/support/history_lines.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

const std::string kStamp = "2026-12-13T12:30:00Z\t";

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// What a forked child wrote into its report pipe, once it has ended.
std::string ReportOf(int readEnd, pid_t child, int* status = nullptr) {
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  close(readEnd);
  waitpid(child, status, 0);
  return report;
}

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

// An attempt that reaches the flash leaves a "started" line first, so a run
// killed halfway still shows; its ending's line follows.
TEST_F(HistoryTest, EachAttemptAppendsItsLinesWithTheDriveItsRevisionsAndTheEnding) {
  struct Case {
    const char* name;
    const char* drive;
    const char* before;
    const char* after;
    Ending ending;
    bool started;
  } const cases[] = {
      {"updated", "", "RA6K", "RA7D", Ending::Updated, true},
      {"already current", "set d revision RA7Z\n", "RA7Z", "RA7Z", Ending::AlreadyCurrent, false},
      {"refused by its page", "set d page 7 0x4E\n", "RA6K", "RA6K", Ending::DriveRefusedByPage, false},
      {"write failed: the flash is not known", "fault d fail write-flash nth 2 status err\n", "RA6K", "?",
       Ending::WriteFailed, true},
      {"back in boot mode", "set d restart-mode boot\n", "RA6K", "BOOT", Ending::DriveNotOnRelease, true},
      {"back with its old firmware", "set d new-revision RA6K\n", "RA6K", "RA6K", Ending::DriveNotOnRelease, true},
      {"unit attention past the bound", "set d unit-attentions 1000\n", "RA6K", "?", Ending::DriveNotBack, true},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The fixture's folder outlives the cases: each attempt adds its lines
    // below the others.
    Start(Drive("d", 3, "RA6K", c.drive));
    Click();
    const auto lines = HistoryLines(path);
    count += c.started ? 2 : 1;
    ASSERT_EQ(lines.size(), count);
    if (c.started) {
      EXPECT_EQ(std::vector<std::string>(lines[count - 2].begin() + 1, lines[count - 2].end()),
                std::vector<std::string>({"0:3", "VEM     RPX-650 DVD-RW", c.before, "?", "started", "-",
                                          VARNOK_VERSION, "VARNOK EMU ASPI"}));
    }
    const std::vector<std::string>& line = lines.back();
    ASSERT_EQ(line.size(), 9u);
    EXPECT_EQ(line[0].size(), std::string("2026-12-13T12:30:00Z").size());
    EXPECT_EQ(line[0].back(), 'Z');
    EXPECT_EQ(line[1], "0:3");
    EXPECT_EQ(line[2], "VEM     RPX-650 DVD-RW");
    EXPECT_EQ(line[3], c.before);
    EXPECT_EQ(line[4], c.after);
    EXPECT_EQ(line[5], EndingOf(c.ending).name);
    EXPECT_EQ(line[6], std::to_string(EndingOf(c.ending).exitStatus));
    // The tool that wrote the line, and the layer it reached the drive by.
    EXPECT_EQ(line[7], VARNOK_VERSION);
    EXPECT_EQ(line[8], "VARNOK EMU ASPI");
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
  }
}

TEST_F(HistoryTest, AnAttemptWithoutADriveIsRecordedAndARunWithoutAnAttemptIsNot) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  form.bbExit->click();  // CANCEL: no update was started
  EXPECT_TRUE(HistoryLines(path).empty());

  TearDown();
  SetUp();
  Start(Drive("d", 0, "BA6K"));  // another family: nothing queued
  Click();
  const auto lines = HistoryLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
            std::vector<std::string>({"-", "-", "-", "-", "no matching drive", "10", VARNOK_VERSION,
                                      "VARNOK EMU ASPI"}));
}

TEST(HistoryFile, ControlCharactersFromTheDriveOrTheLayerStayInsideTheirField) {
  EXPECT_EQ(HistoryLine("t", "0:1", "  VEM\nRPX\t650  ", "RA6K", "RA7D", "updated", 0, "1.0.0", "SG\tLAYER\n"),
            "t\t0:1\tVEM?RPX?650\tRA6K\tRA7D\tupdated\t0\t1.0.0\tSG?LAYER?");
  EXPECT_EQ(HistoryLine("t", "0:1", "VEM", "RA6K", "RA7D", "updated", 0, "1.0.0", ""),
            "t\t0:1\tVEM\tRA6K\tRA7D\tupdated\t0\t1.0.0\t-");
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
  const std::string lineOf[2] = {kStamp + std::string(3000, 'a') + '\n', kStamp + std::string(3000, 'b') + '\n'};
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
    for (std::string line; std::getline(in, line);) n += line.size() > kStamp.size() && line[kStamp.size()] == c;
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

// What a killed writer left at the end of the file, the start of a history
// line, is cut away before the next line goes in. Anything else after the
// last newline is not the tool's: it stays, and the line starts below it.
TEST(HistoryFile, ATornLastLineIsCutAwayByTheNextAppendAndForeignTextIsKept) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("history").toStdString();
  const std::string torn = kStamp + "0:0\tVEM     RPX";
  const std::string longTorn = kStamp + std::string(3000, 'x');
  const struct {
    std::string before, after;
  } cases[] = {
      {"", "next\n"},
      {"one\n", "one\nnext\n"},
      {"one\ntwo\n" + torn, "one\ntwo\nnext\n"},
      {"one\n2026-12-1", "one\nnext\n"},
      {torn, "next\n"},
      {"one\n" + longTorn, "one\nnext\n"},
      {std::string(9000, 'y') + "\n" + longTorn, std::string(9000, 'y') + "\nnext\n"},
      // A file without any newline, and a last line that is no history line.
      {"notes, not a history", "notes, not a history\nnext\n"},
      {"one\ntor", "one\ntor\nnext\n"},
      {"one\n" + std::string(9000, 'x'), "one\n" + std::string(9000, 'x') + "\nnext\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
    std::string problem;
    ASSERT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
    EXPECT_EQ(Text(path), c.after) << "before: " << c.before.substr(0, 20);
  }
}

// Anyone who can read the history can lock it: the line still goes in, on a
// line of its own.
TEST(HistoryFile, ALockHeldByAnotherDelaysTheLineButDoesNotStopIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.filePath("history").toStdString();
  std::ofstream(path, std::ios::binary) << "one\n" + kStamp + "tor";
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string problem;
  EXPECT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
  close(holder);
  EXPECT_EQ(Text(path), "one\n" + kStamp + "tor\nnext\n");  // not cut, since that needs the lock
}

TEST(HistoryFile, AnUnwritablePlaceIsReported) {
  std::string problem;
  EXPECT_FALSE(AppendWhole("/proc/varnok-history-cannot-be-here/history", "x\n", problem));
  EXPECT_NE(problem.find("/proc/varnok-history-cannot-be-here/history"), std::string::npos);
}

namespace {

// Runs a shell command as the unprivileged user "nobody" (tests run as root
// here); false when that cannot be done.
bool AsNobody(const std::string& command) {
  const std::string line = "runuser -u nobody -- sh -c '" + command + "' 2>/dev/null";
  return std::system(line.c_str()) == 0;
}

}  // namespace

// Another user plants something where the history goes: the tool writes
// nothing through it, and the file behind it stays as it was.
TEST(HistoryFile, APlantedLinkOrAFileThatIsNotTheUsersIsRefusedAndLeftAlone) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string root = folder.path().toStdString();
  // A shared folder, as /tmp is, that the other user can reach.
  ASSERT_EQ(chmod(root.c_str(), 0711), 0);
  const std::string shared = root + "/shared", theirs = root + "/theirs", victim = root + "/victim";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  // A folder of the other user's own, without the sticky bit's protection.
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  const std::string precious = "precious\nlast line without a newline";
  auto plantLink = [&](const std::string& place) {
    if (geteuid() != 0) return symlink(victim.c_str(), place.c_str()) == 0;
    return AsNobody("ln -s " + victim + " " + place);
  };
  struct Case {
    const char* name;
    std::string folder;
    std::vector<std::string> why;  // the kernel's own protection may refuse first
    std::function<bool(const std::string& place)> plant;  // false: cannot be set up here
  } const cases[] = {
      {"a link planted in a shared folder", shared, {"a link, not a file", "Permission denied"}, plantLink},
      {"a link planted in the other user's folder", theirs, {"a link, not a file"}, plantLink},
      {"a file of another user", shared, {"owned by another user"},
       [&](const std::string& place) { return geteuid() == 0 && AsNobody("printf x > " + place); }},
      {"root's file that others may write", shared, {"writable by others"},
       [&](const std::string& place) {
         if (geteuid() != 0) return false;
         std::ofstream(place) << "x";
         return chmod(place.c_str(), 0666) == 0;
       }},
      {"a pipe", shared, {"not a regular file"},
       [&](const std::string& place) { return mkfifo(place.c_str(), 0600) == 0; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << precious;
    const std::string place = c.folder + "/history" + std::to_string(++n);
    if (!c.plant(place)) {
      std::printf("skipped: %s (needs root and runuser)\n", c.name);
      continue;
    }
    struct stat before {};
    lstat(place.c_str(), &before);
    std::string problem;
    EXPECT_FALSE(AppendWhole(place, kStamp + "line\n", problem));
    const std::string why = problem.substr(std::min(problem.size(), place.size() + 2));
    EXPECT_EQ(problem.rfind(place + ": ", 0), 0u) << problem;
    EXPECT_NE(std::find(c.why.begin(), c.why.end(), why), c.why.end()) << problem;
    EXPECT_EQ(Text(victim), precious);
    struct stat after {};
    lstat(place.c_str(), &after);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

// A line goes in whole or not at all: on a full disk, or past the size a
// process may write, the part that went in is taken out again.
TEST(HistoryFile, AShortWriteLeavesTheFileAsItWas) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string kept = kStamp + "0:0\tVEM\tRA6K\t?\tstarted\t-\n";
  const std::string line = kStamp + std::string(300, 'z') + "\n";
  struct Case {
    const char* name;
    // In a child process: makes the place small; false when it cannot.
    std::function<bool(const std::string& dir, std::string& path)> narrow;
  } const cases[] = {
      {"a full tmpfs",
       [&](const std::string& dir, std::string& path) {
         if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") != 0)
           return false;
         path = dir + "/history";
         // Two pages: all but 100 bytes filled with whole lines.
         std::ofstream(path, std::ios::binary) << std::string(8192 - 100 - kept.size() - 1, '#') + "\n" + kept;
         return Text(path).size() == 8192 - 100;
       }},
      {"the process's file size limit",
       [&](const std::string& dir, std::string& path) {
         path = dir + "/history";
         std::ofstream(path, std::ios::binary) << kept;
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{static_cast<rlim_t>(kept.size() + 100), static_cast<rlim_t>(kept.size() + 100)};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder.filePath(QString::fromLatin1(c.name).replace(' ', '-')).toStdString();
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      std::string path, problem, out;
      if (!c.narrow(dir, path)) {
        out = "skip";
      } else {
        const std::string before = Text(path);
        const bool appended = AppendWhole(path, line, problem);
        out = std::string(appended ? "appended" : "refused") + "|" + problem + "|" +
              (Text(path) == before ? "unchanged" : "changed");
      }
      [[maybe_unused]] const ssize_t ignored = write(report[1], out.data(), out.size());
      _exit(0);
    }
    close(report[1]);
    const std::string out = ReportOf(report[0], child);
    if (out == "skip") {
      std::printf("skipped: %s (cannot be set up here)\n", c.name);
      continue;
    }
    EXPECT_EQ(out, "refused|" + dir + "/history: no room for the whole line|unchanged");
  }
}

// Without HOME the history goes below the account's own home folder, never
// into a place other users share.
TEST(HistoryFile, WithoutHomeTheAccountsHomeFolderIsUsed) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();  // root's own place does not depend on HOME
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(1);
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("VARNOK_HISTORY_FILE");
    const std::string path = HistoryPath();
    [[maybe_unused]] const ssize_t ignored = write(report[1], path.data(), path.size());
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  const std::string path = ReportOf(report[0], child, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const passwd* account = getpwuid(user);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(path, std::string(account->pw_dir) + "/.local/state/varnok/history");
}
