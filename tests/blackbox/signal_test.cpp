// Requests from outside to end a run (a configuration manager's time-out, a
// dropped ssh session, Ctrl-C) and output that nobody reads any more. The
// emulated drive sends the signal to the tool itself at a given request, as
// `kill` would, so each case hits the same moment of the run.
#include <signal.h>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"
#include "tests/support/history_lines.h"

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

class SignalRuns : public BlackBoxTest {
 protected:
  QProcessEnvironment History() const {
    QProcessEnvironment environment;
    environment.insert("VARNOK_HISTORY_FILE", QString::fromStdString(Path("history")));
    return environment;
  }
  std::vector<std::vector<std::string>> HistoryLines() const { return ::HistoryLines(Path("history")); }
  std::vector<std::string> HistoryEndings() const { return ::HistoryEndings(Path("history")); }
};

class SignalTest : public SignalRuns, public ::testing::WithParamInterface<SignalCase> {};

// Into a pipe the writing is printed at 0 % and at every further 10 %.
constexpr int kWritingLinesInAPipe = 11;
// Into a pipe: checking, ejecting, the writing, committing, waiting, result.
constexpr int kProgressLinesInAPipe = 5 + kWritingLinesInAPipe;

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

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

// Every other signal whose default would end the run, sent at the tenth flash
// write as `kill` sends it: the update goes on to its own ending. SIGUSR1 and
// SIGUSR2 ask for the progress line: one progress line more than the run
// prints of itself.
struct OtherSignal {
  const char* name;
  int signal;
  bool printsProgress;
};

const OtherSignal kOtherSignals[] = {
    {"Usr1", SIGUSR1, true},       {"Usr2", SIGUSR2, true},        {"Alrm", SIGALRM, false},
    {"Vtalrm", SIGVTALRM, false},  {"Prof", SIGPROF, false},       {"Xfsz", SIGXFSZ, false},
    {"Xcpu", SIGXCPU, false},      {"Io", SIGIO, false},           {"Pwr", SIGPWR, false},
    {"Stkflt", SIGSTKFLT, false},  {"RtMin", SIGRTMIN, false},     {"RtMinPlus1", SIGRTMIN + 1, false},
    {"RtMid", (SIGRTMIN + SIGRTMAX) / 2, false}, {"RtMax", SIGRTMAX, false},
};

void PrintTo(const OtherSignal& c, std::ostream* out) { *out << c.name; }

class OtherSignalTest : public SignalRuns, public ::testing::WithParamInterface<OtherSignal> {};

TEST_P(OtherSignalTest, UpdateGoesOnToItsEnding) {
  const OtherSignal& c = GetParam();
  const std::string drive = kRa6k + At("write-flash", 10, c.signal);
  const RunResult run = Run(drive, {"/au"}, {}, {}, History());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // The line asked for is the stage the run is at when the request is
  // taken: the writing, or a later stage where the writes were quicker.
  const std::string printed = WithoutInhibitorNotice(run.fullErr);
  EXPECT_EQ(Lines(printed) - Lines(WithoutProgress(printed)), kProgressLinesInAPipe + (c.printsProgress ? 1 : 0))
      << run.fullErr;
  const DriveState state = Drive(drive);
  EXPECT_EQ(state.revision, "RA7D");
  EXPECT_EQ(state.chunksOfImage, 52);
  const std::vector<std::vector<std::string>> history = HistoryLines();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0][5], "started");
  ASSERT_EQ(history[1].size(), 9u) << "a complete line";
  EXPECT_EQ(history[1][4], "RA7D");
  EXPECT_EQ(history[1][5], "updated");
  EXPECT_EQ(history[1][6], "0");
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignalTest, ::testing::ValuesIn(kOtherSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A history file at the user's file-size limit: its write fails (SIGXFSZ is
// ignored) and stderr says so, the run ends with the update's own status.
// The file is larger than the drive's state file, which the emulated layer
// writes within the same limit.
TEST_F(SignalRuns, HistoryAtTheFileSizeLimitIsAWarningNotTheEnd) {
  const std::string earlier =
      "2026-01-01T00:00:00Z\t0:0\tVEM     RPX-650 DVD-RW\tRA6J\tRA6K\tupdated\t0\t1.0.0\tVARNOK EMU ASPI\n";
  std::string filled;
  while (filled.size() < 4u << 20) filled += earlier;
  // The "started" line of this run, whose time has the same length.
  const std::string started =
      "2026-01-01T00:00:00Z\t0:0\tVEM     RPX-650 DVD-RW\tRA6K\t?\tstarted\t-\t" VARNOK_VERSION "\tVARNOK EMU ASPI\n";
  const std::string notWritten =
      "varnok: the update history was not written (" + Path("history") + ": File too large)\n";
  struct Case {
    const char* name;
    size_t room;  // bytes the limit leaves after the file's end
    const char* fault;
    int exitStatus;
    std::string err;
    std::vector<std::string> newLines;  // the endings of the lines added
  } const cases[] = {
      {"no room at all", 0, "", 0, notWritten + notWritten, {}},
      {"room for the started line only, and a failed write", started.size(),
       "fault d fail write-flash nth 20 status err\n", 20,
       // The ending's line is written before its box is shown.
       notWritten + "Error 911! Please contact your vendor!\n" + kHalfWritten, {"started"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(QString::fromStdString(Path("state"))).removeRecursively();  // a fresh drive
    std::ofstream(Path("history"), std::ios::binary | std::ios::trunc) << filled;
    const rlim_t limit = filled.size() + c.room;
    const RunResult run = Run(kRa6k + std::string(c.fault), {"/au"}, {}, {}, History(), [limit] {
      const rlimit fileSize{limit, limit};
      setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    const std::vector<std::string> endings = HistoryEndings();
    ASSERT_GE(endings.size(), c.newLines.size());
    EXPECT_EQ(std::vector<std::string>(endings.end() - static_cast<long>(c.newLines.size()), endings.end()),
              c.newLines);
    EXPECT_EQ(endings.size(), filled.size() / earlier.size() + c.newLines.size());
  }
}
