// The real program, a copy beside the emulated layer, run as a person or a
// script runs it: a separate process with no display, its own runtime
// folder and state folder. A case reads what the run printed, its exit
// status, and the drive as the next run will find it (the state folder).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/shipped.h"
#include "tests/support/emulated_layer.h"

// The second line under an ending's box: what the person does next.
const std::string kNothingWritten = "Nothing was written to the drive: its firmware is as it was.\n";
// The advice under a box of 20 to 29 names the update program beside the
// program that ran, as a command to type.
inline std::string UpdateCommandBeside(const QString& program) {
  return QFileInfo(program).canonicalPath().toStdString() + "/varnok /au";
}
inline std::string HalfWritten(const QString& program = QStringLiteral(VARNOK_EMU_PROGRAM)) {
  return "The drive's flash may be half-written. Do not switch off or restart the computer yet: first run " +
         UpdateCommandBeside(program) +
         " with the same rights as this program; it takes the drive in whatever state this run left it. If it does "
         "not bring the drive back, contact your vendor.\n";
}
const std::string kHalfWritten = HalfWritten();

constexpr uint32_t kChunk = 0x8000;
constexpr uint32_t kWrittenRange = 0x1A0000;

struct RunResult {
  int exitStatus = -1;
  bool crashed = false;  // ended by a signal
  std::string out;
  std::string err;      // without the progress lines
  std::string fullErr;  // as printed
};

// The drive as the state folder keeps it.
struct DriveState {
  std::string revision;
  int flags = 0;  // EMU_BOOT_MODE, EMU_SAFE_MODE, ...
  int chunksOfImage = 0;  // 32 KiB chunks of 0 .. 0x1A0000 holding the image's bytes
  int chunksErased = 0;   // ... still erased
};

class BlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  void TearDown() override { Emu().Reset(); }

  std::string Path(const char* name) const { return folder.filePath(QString::fromLatin1(name)).toStdString(); }

  // The runtime folder of the runs' single-instance sockets, private as the
  // toolkit wants it, unless a case left it as it made it.
  QString Runtime() const {
    const QString runtime = folder.filePath("runtime");
    if (runtimeAsItIs) return runtime;
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return runtime;
  }

  // Drive lines go after the adapter; the state folder comes last.
  std::string Config(const std::string& drives) const {
    return "adapter 0 targets 8\n" + drives + "state " + Path("state") + "\n";
  }

  // No display at all, as over ssh; the drives of drives.txt.
  QProcessEnvironment HeadlessEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    environment.insert("VARNOK_EMU_CONFIG", QString::fromStdString(Path("drives.txt")));
    environment.insert("XDG_RUNTIME_DIR", Runtime());
    // Each case keeps its runs' history to itself, never the machine's.
    environment.insert("VARNOK_HISTORY_FILE", folder.filePath("history"));
    return environment;
  }

  // Starts the tool beside the emulated layer on these drives and leaves it
  // running: the test waits for it.
  void StartInBackground(QProcess& tool, const std::string& drives, const QStringList& arguments) {
    QDir().mkpath(folder.filePath("state"));
    std::ofstream(Path("drives.txt")) << Config(drives);
    tool.setProcessEnvironment(HeadlessEnvironment());
    tool.start(QStringLiteral(VARNOK_EMU_PROGRAM), arguments);
  }

  // True once the drive's state file shows flash written since its last
  // commit: the run is inside its transfer (the drive saves its state at the
  // first flash write of an update).
  bool TransferBegun(int target = 0) const {
    std::ifstream in(Path("state") + "/0_" + std::to_string(target) + ".state", std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head.find("\nwritten ") != std::string::npos;
  }

  // program: the tool to run (default: the copy beside the emulated layer).
  // childSetup runs in the child before the program starts.
  RunResult Run(const std::string& drives, const QStringList& arguments, const QString& program = {},
                const QString& workingDirectory = {}, const QProcessEnvironment& extra = {},
                const std::function<void()>& childSetup = {}) {
    QDir().mkpath(folder.filePath("state"));
    std::ofstream(Path("drives.txt")) << Config(drives);
    QProcess tool;
    QProcessEnvironment environment = HeadlessEnvironment();
    for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
    tool.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) tool.setWorkingDirectory(workingDirectory);
    if (childSetup) tool.setChildProcessModifier(childSetup);
    tool.start(program.isEmpty() ? QStringLiteral(VARNOK_EMU_PROGRAM) : program, arguments);
    RunResult result;
    if (!tool.waitForStarted(10000) || !tool.waitForFinished(120000)) {
      tool.kill();
      tool.waitForFinished();
      ADD_FAILURE() << "the program did not end";
      return result;
    }
    result.crashed = tool.exitStatus() == QProcess::CrashExit;
    if (!mayCrash) {
      EXPECT_FALSE(result.crashed);
    }
    result.exitStatus = tool.exitCode();
    result.out = tool.readAllStandardOutput().toStdString();
    result.fullErr = tool.readAllStandardError().toStdString();
    result.err = WithoutProgress(WithoutInhibitorNotice(result.fullErr));
    return result;
  }

  // The lines that tell how far an update has come (the progress test reads
  // them); the other cases read what is left.
  static std::string WithoutProgress(const std::string& err) {
    static const char* const kStages[] = {"checking the drive", "ejecting the tray", "writing the firmware: ",
                                          "reading the written firmware back", "committing the firmware",
                                          "waiting for the drive to restart", "result: "};
    std::string kept;
    for (size_t at = 0; at < err.size();) {
      size_t end = err.find('\n', at);
      end = end == std::string::npos ? err.size() : end + 1;
      const std::string line = err.substr(at, end - at);
      bool progress = false;
      for (const char* stage : kStages) progress = progress || line.rfind(std::string("varnok: ") + stage, 0) == 0;
      if (!progress) kept += line;
      at = end;
    }
    return kept;
  }

  // The test runs keep off the machine's system bus (the ctest environment
  // names a bus that is not there), so every run that reaches the transfer
  // says that sleep is not blocked. The inhibitor has tests of its own.
  static std::string WithoutInhibitorNotice(const std::string& err) {
    const std::string notice = "varnok: sleep and shutdown are not blocked during the update (no system bus)\n";
    std::string kept = err;
    for (size_t at; (at = kept.find(notice)) != std::string::npos;) kept.erase(at, notice.size());
    return kept;
  }

  DriveState Drive(const std::string& drives, int target = 0) {
    DriveState state;
    char error[256] = {};
    EXPECT_EQ(Emu().Configure(Config(drives).c_str(), error, sizeof error), 0) << error;
    char revision[5] = {};
    EXPECT_EQ(Emu().Revision(0, target, revision), 0);
    state.revision = revision;
    state.flags = Emu().DriveFlags(0, target);
    std::vector<uint8_t> flash(kWrittenRange);
    EXPECT_EQ(Emu().ReadFlash(0, target, 0, flash.data(), kWrittenRange), 0);
    const uint8_t* image = FirmwarePackageBlock + kRawDataStart;
    for (uint32_t at = 0; at < kWrittenRange; at += kChunk) {
      if (std::equal(flash.begin() + at, flash.begin() + at + kChunk, image + at)) ++state.chunksOfImage;
      if (std::all_of(flash.begin() + at, flash.begin() + at + kChunk, [](uint8_t b) { return b == 0xFF; }))
        ++state.chunksErased;
    }
    Emu().Reset();
    return state;
  }

  QTemporaryDir folder;
  bool mayCrash = false;  // a run may end by a signal
  bool runtimeAsItIs = false;  // the runtime folder is the case's own doing: removed, or open
};
