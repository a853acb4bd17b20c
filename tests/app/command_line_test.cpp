// The command line: "/au" is the one switch of a run; --help, -h and
// --version answer without touching a drive; anything else ends with status 2
// before anything happens, with the switch it was close to, if any. The program cases run the real tool beside the
// emulated layer, with no display and with a display named that is not there
// (a tool that went on to open its window would fail to reach it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "update/endings.h"
#include "package/package.h"
#include "package/shipped.h"

namespace {

struct ParseCase {
  std::vector<std::string> arguments;  // after the program's path
  CommandAction action;
  bool autoMode;
  std::string badArgument;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << '[' << argument << ']';
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsTheArgumentsAfterTheProgramPath) {
  std::vector<std::string> arguments{"/usr/lib/varnok/varnok"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const CommandLine parsed = ParseCommandLine(arguments);
  EXPECT_EQ(parsed.action, GetParam().action);
  EXPECT_EQ(parsed.badArgument, GetParam().badArgument);
  if (parsed.action != CommandAction::UsageError) {
    EXPECT_EQ(parsed.autoMode, GetParam().autoMode);
  }
  // The switch that starts a run is read the same way by the start itself.
  if (parsed.action == CommandAction::Run) {
    EXPECT_EQ(ScanAutoMode(arguments), GetParam().autoMode);
  }
}

constexpr CommandAction kRun = CommandAction::Run, kHelp = CommandAction::Help,
                        kVersion = CommandAction::Version, kBad = CommandAction::UsageError;

INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTest,
    ::testing::Values(ParseCase{{}, kRun, false, ""}, ParseCase{{"/au"}, kRun, true, ""},
                      ParseCase{{"/AU"}, kRun, true, ""}, ParseCase{{"/aU"}, kRun, true, ""},
                      ParseCase{{"/au", "/AU"}, kRun, true, ""}, ParseCase{{"--help"}, kHelp, false, ""},
                      ParseCase{{"-h"}, kHelp, false, ""}, ParseCase{{"--version"}, kVersion, false, ""},
                      ParseCase{{"/au", "--help"}, kHelp, true, ""}, ParseCase{{"--version", "-h"}, kHelp, false, ""},
                      ParseCase{{"/auto"}, kBad, false, "/auto"}, ParseCase{{"au"}, kBad, false, "au"},
                      ParseCase{{"-au"}, kBad, false, "-au"}, ParseCase{{"--au"}, kBad, false, "--au"},
                      ParseCase{{" /au"}, kBad, false, " /au"}, ParseCase{{"/au "}, kBad, false, "/au "},
                      ParseCase{{"--HELP"}, kBad, false, "--HELP"}, ParseCase{{"-H"}, kBad, false, "-H"},
                      ParseCase{{"--bogus"}, kBad, false, "--bogus"}, ParseCase{{"/?"}, kBad, false, "/?"},
                      ParseCase{{""}, kBad, false, ""},
                      // The toolkit's own options are refused like any other.
                      ParseCase{{"-platform", "xcb"}, kBad, false, "-platform"},
                      // A refusal wins over everything, wherever it stands.
                      ParseCase{{"/au", "x"}, kBad, false, "x"}, ParseCase{{"--help", "--bogus"}, kBad, false, "--bogus"}));

// "/verify" is whole and case-blind in ASCII letters only, so no locale can
// turn its capital I into another letter; it sets nothing else.
TEST(CommandLine, VerifySwitchIsWholeAndCaseBlind) {
  struct {
    std::vector<std::string> arguments;
    CommandAction action;
    bool verify, autoMode;
  } const cases[] = {
      {{"/verify"}, kRun, true, false},
      {{"/VERIFY"}, kRun, true, false},
      {{"/au", "/Verify"}, kRun, true, true},
      {{"/verify", "/verify", "/AU"}, kRun, true, true},
      {{"/au"}, kRun, false, true},
      {{"/verif"}, kBad, false, false},
      {{"/verifyy"}, kBad, false, false},
      {{"/verify "}, kBad, false, false},
      {{"-verify"}, kBad, false, false},
      {{"--verify"}, kBad, false, false},
      {{"verify"}, kBad, false, false},
      {{"/VER\xC4\xB0" "FY"}, kBad, false, false},  // a dotted capital I
      {{"/ver\xC4\xB1" "fy"}, kBad, false, false},  // a dotless small i
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"varnok"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.arguments.back());
    const CommandLine parsed = ParseCommandLine(arguments);
    EXPECT_EQ(parsed.action, c.action);
    if (c.action == kBad) continue;
    EXPECT_EQ(parsed.verify, c.verify);
    EXPECT_EQ(parsed.autoMode, c.autoMode);
  }
}

// A refused argument is matched against the switches' words once its
// slashes, dashes and blanks are set aside and its case is ignored; only the
// longer words allow a letter or two amiss.
TEST(CommandLine, ARefusedArgumentCloseToASwitchNamesIt) {
  const struct {
    const char* argument;
    const char* meant;
  } cases[] = {
      {"-au", "/au"},           {"--au", "/au"},         {"au", "/au"},          {"/AU ", "/au"},
      {" /au", "/au"},          {"\\au", "/au"},          {"//au", "/au"},        {"-verify", "/verify"},
      {"VERIFY", "/verify"},    {"/verfy", "/verify"},   {"/veriyf", "/verify"}, {"/verifyyy", "/verify"},
      {"--verison", "--version"}, {"-version", "--version"}, {"--versio", "--version"},
      {"--HELP", "--help"},     {"-help", "--help"},     {"/help", "--help"},    {"--hlep", "--help"},
      {"-H", "--help"},         {"/h", "--help"},        {"/?", "--help"},       {"-?", "--help"},
      // Close to nothing: the short words must be whole, the long ones near.
      {"/a", ""},               {"/auto", ""},           {"/u", ""},             {"-x", ""},
      {"/verbose", ""},         {"--helpme", ""},        {"-platform", ""},      {"--bogus", ""},
      {"", ""},                 {"--", ""},              {" ", ""},              {"/au/au", ""},
      {"-verificationxx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("[") + c.argument + "]");
    EXPECT_EQ(SuggestedSwitch(c.argument), c.meant);
  }
  // A long argument is set aside at once, whatever it holds.
  EXPECT_EQ(SuggestedSwitch(std::string(1 << 20, 'a')), "");
}

TEST(CommandLine, TheProgramPathIsNoArgument) {
  EXPECT_FALSE(ScanAutoMode({"/au"}));
  EXPECT_EQ(ParseCommandLine({"/au"}).action, CommandAction::Run);
  EXPECT_FALSE(ParseCommandLine({"/au"}).autoMode);
  EXPECT_FALSE(ParseCommandLine({"/verify"}).verify);
  EXPECT_EQ(ParseCommandLine({"--bogus"}).action, CommandAction::Run);
  EXPECT_EQ(ParseCommandLine({}).action, CommandAction::Run);
}

TEST(CommandLine, UsageListsEveryEndingsStatusOnALineOfItsOwn) {
  const std::string usage = UsageText("varnok-recovery");
  EXPECT_EQ(usage.rfind("Usage: varnok-recovery [/au] [/verify]\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("\n  /au "), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  /verify "), std::string::npos) << usage;
  int count = 0;
  const EndingRow* rows = EndingTable(count);
  for (int i = 0; i < count; ++i) {
    const QRegularExpression line(QStringLiteral("\n *%1  %2\n").arg(rows[i].exitStatus).arg(
        QRegularExpression::escape(QString::fromLatin1(rows[i].name))));
    EXPECT_TRUE(line.match(QString::fromStdString(usage)).hasMatch()) << "no line for " << rows[i].name;
  }
}

TEST(CommandLine, VersionNamesTheReleaseCarriedOrRefusesADamagedPackage) {
  std::string problem;
  const std::string text = VersionText("varnok", FirmwarePackageBlock, problem);
  EXPECT_EQ(problem, "");
  // The build's own block carries the stand-in, and says so.
  ASSERT_TRUE(CarriesStandinImage(FirmwarePackageBlock));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^varnok \\d+\\.\\d+\\.\\d+\\nRelease RA7D for RPX-650 "
                                                "\\(demonstration image, for emulated drives only\\)\\n$"))
                  .match(QString::fromStdString(text))
                  .hasMatch())
      << text;

  std::vector<uint8_t> damaged(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize);
  damaged[kPackageSignatureOffset] ^= 0xFF;
  EXPECT_EQ(VersionText("varnok", damaged.data(), problem), "");
  EXPECT_NE(problem, "");
  CommandLine version;
  version.action = CommandAction::Version;
  EXPECT_EQ(AnswerCommandLine(version, "varnok", damaged.data()), EndingOf(Ending::DamagedPackage).exitStatus);
  UsePackage(FirmwarePackageBlock);
}

// The real program, as a person starts it at a terminal, on one emulated drive
// that keeps its state in a folder: the layer, once loaded, leaves the drive's
// state file there when it unloads.
struct ToolRun {
  bool normalExit = false;
  int status = -1;
  std::string out, err;
  bool driveTouched = true;
  bool historyWritten = true;
};

// display: a display is named (one that is not there). runtimeUsable: false
// makes the runtime folder a plain file, which a single-instance check
// would stumble on.
ToolRun RunTool(const QStringList& arguments, bool display, bool runtimeUsable) {
  ToolRun run;
  QTemporaryDir folder;
  EXPECT_TRUE(folder.isValid());
  const QString state = folder.filePath("state");
  QDir().mkpath(state);
  const QString config = folder.filePath("drives.txt");
  std::ofstream(config.toStdString()) << "adapter 0 targets 8\ndrive d 0 2 revision RA6K new-revision RA7D\nstate "
                                      << state.toStdString() << "\n";
  const QString runtime = folder.filePath("runtime");
  if (runtimeUsable) {
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  } else {
    std::ofstream(runtime.toStdString()) << "not a folder\n";
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  if (display) environment.insert("DISPLAY", ":97531");
  environment.insert("VARNOK_EMU_CONFIG", config);
  environment.insert("XDG_RUNTIME_DIR", runtime);
  environment.insert("VARNOK_HISTORY_FILE", folder.filePath("history"));
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral(VARNOK_EMU_PROGRAM), arguments);
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished();
    ADD_FAILURE() << "the program did not end";
    return run;
  }
  run.normalExit = tool.exitStatus() == QProcess::NormalExit;
  run.status = tool.exitCode();
  run.out = tool.readAllStandardOutput().toStdString();
  run.err = tool.readAllStandardError().toStdString();
  run.driveTouched = !QDir(state).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  run.historyWritten = QFile::exists(folder.filePath("history"));
  return run;
}

struct ProgramCase {
  std::vector<const char*> arguments;
  bool onStdout;  // the answer goes to stdout (else to stderr), the other stream stays empty
  int status;
  const char* firstLine;  // what the answer begins with
};

constexpr char kUsageLine[] = "Usage: varnok [/au] [/verify]\n";

void PrintTo(const ProgramCase& c, std::ostream* out) {
  for (const char* argument : c.arguments) *out << '[' << argument << ']';
}

class ProgramCommandLineTest : public ::testing::TestWithParam<std::tuple<ProgramCase, bool>> {};

TEST_P(ProgramCommandLineTest, AnswersOnItsStreamWithItsStatusAndLeavesTheDriveAlone) {
  const auto& [c, display] = GetParam();
  QStringList arguments;
  for (const char* argument : c.arguments) arguments << QString::fromUtf8(argument);
  const ToolRun run = RunTool(arguments, display, false);
  EXPECT_TRUE(run.normalExit) << run.err;
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::string& answer = c.onStdout ? run.out : run.err;
  EXPECT_EQ(answer.rfind(c.firstLine, 0), 0u) << answer;
  EXPECT_EQ(c.onStdout ? run.err : run.out, "");
  if (!c.onStdout) {
    // A near miss gets its switch and the usage's first line; anything
    // else the whole usage after a blank line.
    if (std::string(c.firstLine).find("; did you mean ") != std::string::npos) {
      EXPECT_EQ(run.err, c.firstLine + std::string(kUsageLine));
    } else {
      EXPECT_NE(run.err.find(std::string("\n\n") + kUsageLine), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("\nExit statuses:\n"), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(run.driveTouched);
  EXPECT_FALSE(run.historyWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramCommandLineTest,
    ::testing::Combine(
        ::testing::Values(ProgramCase{{"--help"}, true, 0, "Usage: varnok [/au] [/verify]\n"},
                          ProgramCase{{"-h"}, true, 0, "Usage: varnok [/au] [/verify]\n"},
                          ProgramCase{{"/au", "--help"}, true, 0, "Usage: varnok [/au] [/verify]\n"},
                          ProgramCase{{"--version"}, true, 0, "varnok 1."},
                          ProgramCase{{"/AU", "--version"}, true, 0, "varnok 1."},
                          ProgramCase{{"--bogus"}, false, 2, "varnok: unknown argument '--bogus'\n"},
                          ProgramCase{{"-au"}, false, 2, "varnok: unknown argument '-au'; did you mean /au?\n"},
                          ProgramCase{{"--au"}, false, 2, "varnok: unknown argument '--au'; did you mean /au?\n"},
                          ProgramCase{{"au"}, false, 2, "varnok: unknown argument 'au'; did you mean /au?\n"},
                          ProgramCase{{"/verify", "--help"}, true, 0, "Usage: varnok [/au] [/verify]\n"},
                          ProgramCase{{"/au", "-verify"}, false, 2,
                                      "varnok: unknown argument '-verify'; did you mean /verify?\n"},
                          ProgramCase{{"--verison"}, false, 2,
                                      "varnok: unknown argument '--verison'; did you mean --version?\n"},
                          ProgramCase{{"/?"}, false, 2, "varnok: unknown argument '/?'; did you mean --help?\n"},
                          ProgramCase{{"/auto"}, false, 2, "varnok: unknown argument '/auto'\n"},
                          ProgramCase{{"-platform", "offscreen"}, false, 2, "varnok: unknown argument '-platform'\n"}),
        ::testing::Bool()),
    [](const auto& info) {
      std::string name = std::get<1>(info.param) ? "Display" : "NoDisplay";
      for (const char* argument : std::get<0>(info.param).arguments)
        for (const char* p = argument; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name + "_" + std::to_string(info.index);
    });

// The checks above can fail: a plain run without a display loads the layer,
// lists the drive and leaves its state behind.
TEST(ProgramCommandLine, APlainRunWithoutDisplayReachesTheDrive) {
  const ToolRun run = RunTool({}, false, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("revision RA6K"), std::string::npos) << run.out;
  EXPECT_TRUE(run.driveTouched);
}

}  // namespace
