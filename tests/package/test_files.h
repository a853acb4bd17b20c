// Files and child processes for the package tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test_files {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, which the callers' size assertions then catch.
inline std::vector<uint8_t> Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const fs::path &path) {
  std::vector<uint8_t> data = Read(path);
  return std::string(data.begin(), data.end());
}

inline void Write(const fs::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const fs::path &path, const std::string &text) {
  Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Every offset at which the six marker characters start.
inline std::vector<size_t> MarkerOffsets(const std::vector<uint8_t> &data) {
  // Six characters, matching the 6 that callers add to a found offset.
  const std::string marker = std::string("[[") + "[-->";
  std::vector<size_t> found;
  // The search resumes one byte past each hit, so overlapping occurrences are each counted.
  for (auto it = data.begin();
       (it = std::search(it, data.end(), marker.begin(), marker.end())) != data.end(); ++it)
    found.push_back(static_cast<size_t>(it - data.begin()));
  return found;
}

// A program's exit status and both its output streams (RunProgram).
using Outcome = ProgramRun;

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  // The suite name, test name and process id keep concurrent runs apart. Removing first clears
  // what an earlier run with the same name left behind.
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) /
          ("varnok-package-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
           std::to_string(CurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace test_files
