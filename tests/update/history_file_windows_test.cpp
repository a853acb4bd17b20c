// The history file's Windows side, run under Wine: its place, whole lines
// from writers side by side, a torn last line cut away, a held lock, a link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/history_file.h"
#include "platform/windows_services.h"
#include "tests/support/child_process.h"

namespace {

const std::string kStamp = "2026-12-13T12:30:00Z\t";

// A folder of this test's own under the system's temporary folder.
std::string TestFolder(const std::string& name) {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + "varnok-history-" + name + "-" + std::to_string(CurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HistoryFileWindows, PlaceIsTheNamedFileElseTheMachinesDataFolder) {
  const char* given = std::getenv("VARNOK_HISTORY_FILE");
  const std::string named = given ? given : "";
  SetEnvironment("VARNOK_HISTORY_FILE", "C:\\elsewhere\\history");
  EXPECT_EQ(HistoryPath(), "C:\\elsewhere\\history");
  UnsetEnvironment("VARNOK_HISTORY_FILE");
  char data[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableA("ProgramData", data, sizeof data), 0u);
  EXPECT_EQ(HistoryPath(), std::string(data) + "\\varnok\\history");
  SetEnvironment("ProgramData", "");
  EXPECT_EQ(HistoryPath(), "");
  std::string problem;
  EXPECT_FALSE(AppendWhole(HistoryPath(), "x\n", problem));
  EXPECT_EQ(problem, "no ProgramData folder on this system");
  SetEnvironment("ProgramData", data);
  SetEnvironment("VARNOK_HISTORY_FILE", named);  // the runner's own, if it named one
}

// Missing folders are made; each writer's lines arrive whole, none lost.
TEST(HistoryFileWindows, WritersSideBySideLeaveOnlyWholeLines) {
  const std::string path = TestFolder("writers") + "\\new\\folder\\history";
  DeleteFileA(path.c_str());  // a run before this one's (Wine gives process ids again)
  constexpr int kWriters = 4, kLines = 50;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      const std::string line = kStamp + std::string(200 + w, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kLines; ++i) {
        std::string problem;
        if (!AppendWhole(path, line, problem)) ++failures[w];
      }
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  std::istringstream lines(Text(path));
  std::vector<int> seen(kWriters, 0);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.substr(0, kStamp.size()), kStamp);
    const char letter = line[kStamp.size()];
    ASSERT_TRUE(letter >= 'a' && letter < 'a' + kWriters) << line.substr(0, 40);
    const int w = letter - 'a';
    EXPECT_EQ(line, kStamp + std::string(200 + w, letter));
    ++seen[w];
  }
  EXPECT_EQ(seen, std::vector<int>(kWriters, kLines));
}

TEST(HistoryFileWindows, ATornLastLineIsCutAwayAndForeignTextIsKept) {
  const std::string path = TestFolder("torn") + "\\history";
  const std::string torn = kStamp + "0:0\tVEM     RPX";
  const struct {
    std::string before, after;
  } cases[] = {
      {"", "next\n"},
      {"one\ntwo\n" + torn, "one\ntwo\nnext\n"},
      {"one\n2026-12-1", "one\nnext\n"},
      {std::string(9000, 'y') + "\n" + kStamp + std::string(3000, 'x'), std::string(9000, 'y') + "\nnext\n"},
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

// Anyone who can read the history can hold the writers' lock: the line
// still goes in, on a line of its own, and nothing is cut without the lock.
TEST(HistoryFileWindows, ALockHeldByAnotherDelaysTheLineButDoesNotStopIt) {
  const std::string path = TestFolder("locked") + "\\history";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "one\n" + kStamp + "tor";
  const HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x40000000;  // the byte writers lock to take turns
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn));
  std::string problem;
  EXPECT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
  UnlockFileEx(holder, 0, 1, 0, &turn);
  CloseHandle(holder);
  EXPECT_EQ(Text(path), "one\n" + kStamp + "tor\nnext\n");
  // With the lock free again the torn line would have gone.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "one\n" + kStamp + "tor";
  ASSERT_TRUE(AppendWhole(path, "next\n", problem)) << problem;
  EXPECT_EQ(Text(path), "one\nnext\n");
}

TEST(HistoryFileWindows, AFolderOrALinkInTheFilesPlaceIsRefusedAndLeftAlone) {
  const std::string folder = TestFolder("links");
  const std::string target = folder + "\\target";
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "kept\n";
  std::string problem;
  EXPECT_FALSE(AppendWhole(folder, "x\n", problem));
  EXPECT_NE(problem.find(folder), std::string::npos) << problem;

  const std::string link = folder + "\\history";
  DeleteFileA(link.c_str());
  // Wine 8 answers yes and makes no link.
  const DWORD made = CreateSymbolicLinkA(link.c_str(), target.c_str(), 0) ? GetFileAttributesA(link.c_str()) : 0;
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no symbolic link here";
  EXPECT_FALSE(AppendWhole(link, "x\n", problem));
  EXPECT_EQ(problem, link + ": a link, not a file");
  EXPECT_EQ(Text(target), "kept\n");
}

}  // namespace
