// Ctrl-C and the console's close as the program takes them from its loop:
// before the update the run ends at once; during it the request waits for
// the update's own ending, and stderr says so once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/application.h"
#include "platform/windows_services.h"
#include "tests/support/child_process.h"
#include "update/endings.h"
#include "update/view.h"
#include "win/end_requests.h"
#include "win/program_view.h"

namespace {

// What `action` prints on stderr.
std::string StderrOf(const std::function<void()>& action) {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  const std::string path = std::string(temp) + "varnok-end-requests-" + std::to_string(CurrentProcessId()) + ".txt";
  std::fflush(stderr);
  const int saved = _dup(2);
  FILE* file = std::fopen(path.c_str(), "wb");
  _dup2(_fileno(file), 2);
  action();
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::fclose(file);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return UnixLineEnds(text.str());
}

class EndRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    SetEnvironment("VARNOK_HISTORY_FILE", std::string(temp) + "varnok-end-requests-history");
    App = ApplicationState{};
    App.Headless = true;
    App.AutoMode = true;
    EndRequests = EndRequestState{};
    SetView(&view);
  }
  void TearDown() override {
    SetView(nullptr);
    App = ApplicationState{};
    EndRequests = EndRequestState{};
  }
  WinProgramView view;
};

TEST_F(EndRequestTest, BeforeTheUpdateARequestEndsTheRunAndNoLaterEndingIsShown) {
  EXPECT_EQ(StderrOf([] { OnEndRequest("Ctrl-C"); }), "varnok: Ctrl-C received; the run ends\n");
  EXPECT_TRUE(App.TerminateRequested);
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::Closed).exitStatus);
  // A box the run was about to show goes with it.
  EXPECT_EQ(StderrOf([] { FinishRun(Ending::NoMatchingDrive); }), "");
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::Closed).exitStatus);
  EXPECT_EQ(StderrOf([] { OnEndRequest("Ctrl-Break"); }), "");
}

TEST_F(EndRequestTest, DuringTheUpdateRequestsWaitForItsOwnEnding) {
  App.BusyFlag = true;
  EXPECT_EQ(StderrOf([] {
              OnEndRequest("Ctrl-C");
              OnEndRequest("the console's close");
            }),
            "varnok: Ctrl-C received; the update finishes first, then the run ends\n");
  EXPECT_FALSE(App.TerminateRequested);
  EXPECT_EQ(StderrOf([] { FinishRun(Ending::WriteFailed); }).rfind("Error 911! Please contact your vendor!\n", 0), 0u);
  EXPECT_TRUE(App.TerminateRequested);
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::WriteFailed).exitStatus);
}

}  // namespace
