// Requests from outside to end a run (a configuration manager's time-out, a
// dropped ssh session, Ctrl-C) and output that nobody reads any more. The
// emulated drive sends the signal to the tool itself at a given request, as
// `kill` would, so each case hits the same moment of the run.
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"

namespace {

const char* const kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

std::string At(const char* kind, int nth, int signal) {
  return "fault d signal " + std::string(kind) + " nth " + std::to_string(nth) + " " + std::to_string(signal) + "\n";
}

struct SignalCase {
  const char* name;
  std::string faults;
  int exitStatus;
  std::string err;
  const char* revision;  // the drive's afterwards
  int imageChunks;
  std::vector<std::string> history;  // the endings of the history's lines
};

const std::string kWaits = "; the update finishes first, then the run ends\n";

const SignalCase kCases[] = {
    {"TermMidFlash", At("write-flash", 10, SIGTERM), 0, "varnok: SIGTERM received" + kWaits, "RA7D", 52,
     {"started", "updated"}},
    {"HupMidFlash", At("write-flash", 10, SIGHUP), 0, "varnok: SIGHUP received" + kWaits, "RA7D", 52,
     {"started", "updated"}},
    {"IntMidFlash", At("write-flash", 10, SIGINT), 0, "varnok: SIGINT received" + kWaits, "RA7D", 52,
     {"started", "updated"}},
    {"QuitAtTheCommit", At("commit", 1, SIGQUIT), 0, "varnok: SIGQUIT received" + kWaits, "RA7D", 52,
     {"started", "updated"}},
    // Said once, however many come.
    {"TermThenHup", At("write-flash", 10, SIGTERM) + At("write-flash", 11, SIGHUP), 0,
     "varnok: SIGTERM received" + kWaits, "RA7D", 52, {"started", "updated"}},
    // The update's own ending decides the status.
    {"TermThenAFailedWrite", At("write-flash", 10, SIGTERM) + "fault d fail write-flash nth 20 status err\n", 20,
     "varnok: SIGTERM received" + kWaits + "Error 911! Please contact your vendor!\n" + kHalfWritten,
     "BOOT", 19,
     {"started", "flash write failed"}},
    // Before the update: the run ends at once, nothing attempted.
    {"TermBeforeTheUpdate", At("inquiry", 1, SIGTERM), 0, "varnok: SIGTERM received; the run ends\n", "RA6K", 0, {}},
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalTest : public BlackBoxTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  QProcessEnvironment History() const {
    QProcessEnvironment environment;
    environment.insert("VARNOK_HISTORY_FILE", QString::fromStdString(Path("history")));
    return environment;
  }
  std::vector<std::string> HistoryEndings() const {
    std::ifstream in(Path("history"));
    std::vector<std::string> endings;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 6 && std::getline(fields, field, '\t'); ++i) {
      }
      endings.push_back(field);
    }
    return endings;
  }
};

// Makes `fd` of the child a pipe whose reader is gone.
std::function<void()> Gone(int fd) {
  return [fd] {
    int ends[2];
    if (pipe(ends) != 0) return;
    dup2(ends[1], fd);
    close(ends[0]);
    close(ends[1]);
  };
}

}  // namespace

TEST_P(SignalTest, UpdateRunsToItsOwnEndingAndARunBeforeItEndsAtOnce) {
  const SignalCase& c = GetParam();
  const std::string drive = kRa6k + c.faults;
  const RunResult run = Run(drive, {"/au"}, {}, {}, History());
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.err, c.err);
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, c.revision);
  EXPECT_EQ(state.chunksOfImage, c.imageChunks);
  EXPECT_EQ(HistoryEndings(), c.history);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal that cannot be caught still leaves the attempt in the history,
// and the drive starts next in its fallback mode.
TEST_F(SignalTest, AKilledRunLeavesItsStartedLine) {
  mayCrash = true;
  const std::string drive = kRa6k + At("write-flash", 10, SIGKILL);
  const RunResult run = Run(drive, {"/au"}, {}, {}, History());
  EXPECT_TRUE(run.crashed);
  EXPECT_EQ(HistoryEndings(), std::vector<std::string>{"started"});
  EXPECT_EQ(Drive(drive).revision, "BOOT");
}

// Output to a reader that went away is lost; the run and its status are not.
TEST_F(SignalTest, OutputNobodyReadsChangesNothing) {
  const std::string failing = std::string(kRa6k) + "fault d fail write-flash nth 5 status err\n";
  const RunResult failed = Run(failing, {"/au"}, {}, {}, History(), Gone(2));
  EXPECT_EQ(failed.exitStatus, 20);
  EXPECT_EQ(HistoryEndings(), (std::vector<std::string>{"started", "flash write failed"}));

  QDir(QString::fromStdString(Path("state"))).removeRecursively();  // a fresh drive
  const std::string signalled = std::string(kRa6k) + At("write-flash", 10, SIGHUP);
  EXPECT_EQ(Run(signalled, {"/au"}, {}, {}, {}, Gone(2)).exitStatus, 0);
  EXPECT_EQ(Drive(signalled).revision, "RA7D");

  const RunResult list = Run(kRa6k, {}, {}, {}, {}, Gone(1));
  EXPECT_EQ(list.exitStatus, 0);
}
