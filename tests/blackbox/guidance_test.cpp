// What a person is told when the tool finds no layer to load, and what the
// history keeps of a run: the tool's version and the layer that answered.
#include <QFile>
#include <QFileInfo>
#include <sstream>

#include "tests/blackbox/blackbox_fixture.h"
#include "tests/support/history_lines.h"

namespace {

const char* const kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

}  // namespace

// A copy of the program without its layer, or with a file in the layer's
// place that is no library: the run ends as "no drive", and stderr names the
// path looked for and the loader's reason, below the box that says no more.
TEST_F(BlackBoxTest, ProgramWithoutAUsableLayerSaysWhereItLookedAndWhy) {
  const struct {
    const char* name;
    const char* layer;  // the file in the layer's place; null: none
    const char* reason;
  } cases[] = {
      {"missing", nullptr, "cannot open shared object file: No such file or directory"},
      {"not-a-library", "not a library\n", "file too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = folder.filePath(QString::fromLatin1(c.name));
    QDir().mkpath(dir);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARNOK_EMU_PROGRAM), dir + "/varnok"));
    const std::string layer = dir.toStdString() + "/wnaspi32.so";
    if (c.layer) std::ofstream(layer) << c.layer;
    const RunResult run = Run(kRa6k, {"/au"}, dir + "/varnok");
    EXPECT_EQ(run.exitStatus, 10);
    EXPECT_EQ(run.err, "VuDizud: You don't have administrator right to process.  or No device is recognized!\n"
                       "The ASPI layer " + layer + " could not be loaded (" + c.reason + ").\n"
                       "The device does not match with the FW!\n" + kNothingWritten);
    EXPECT_EQ(run.out, "");
    // The drive was never reached: its state folder is still empty.
    EXPECT_TRUE(QDir(folder.filePath("state")).isEmpty());
  }
}

// The emulated layer refuses its configuration: the program, which carries
// the demonstration image, ends as "no drive" with the layer's own reason
// under the box, as for a layer it cannot load, and the drive is not reached.
TEST_F(BlackBoxTest, LayerThatRefusesItsConfigurationIsReportedWithItsOwnReason) {
  const std::string config = Path("drives.txt"), state = Path("state");
  const std::string layer =
      QFileInfo(QStringLiteral(VARNOK_EMU_PROGRAM)).canonicalPath().toStdString() + "/wnaspi32.so";
  const struct {
    const char* name;
    std::string drives;
    bool stateIsALink;
    std::string reason;
  } cases[] = {
      {"a bad line", "drive d 0 0\nset d colour blue\n", false,
       config + ": line 3: unknown drive setting 'colour'"},
      {"a state folder that is a link", kRa6k, true, config + ": state folder " + state + " is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QString::fromStdString(state));
    QDir(QString::fromStdString(state)).removeRecursively();
    if (c.stateIsALink) {
      ASSERT_TRUE(QDir().mkpath(folder.filePath("real-state")));
      ASSERT_TRUE(QFile::link(folder.filePath("real-state"), QString::fromStdString(state)));
    }
    for (const QStringList& arguments : {QStringList{"/au"}, QStringList{}}) {
      SCOPED_TRACE(arguments.join(' ').toStdString());
      const RunResult run = Run(c.drives, arguments);
      const bool au = !arguments.isEmpty();
      EXPECT_EQ(run.exitStatus, au ? 10 : 0);
      EXPECT_EQ(run.err, "varnok emulated layer: " + c.reason + ": no adapters\n"
                         "VuDizud: You don't have administrator right to process.  or No device is recognized!\n"
                         "The ASPI layer " + layer + " has no host adapters: " + c.reason + ".\n" +
                         (au ? "The device does not match with the FW!\n" + kNothingWritten : std::string()));
      EXPECT_EQ(run.out, au ? "" : "Release RA7D; drives found: 0\n");
    }
    EXPECT_TRUE(QDir(folder.filePath("real-state")).isEmpty()) << "the drive was reached";
  }
}

// Each line of the history names the tool's version (as --version prints it)
// and the layer's manager name: an emulated drive's run says so.
TEST_F(BlackBoxTest, HistoryLinesNameTheToolsVersionAndTheEmulatedLayer) {
  QProcess version;
  version.start(QStringLiteral(VARNOK_EMU_PROGRAM), {"--version"});
  ASSERT_TRUE(version.waitForFinished(30000));
  std::istringstream first(version.readAllStandardOutput().toStdString());
  std::string name, number;
  first >> name >> number;
  ASSERT_FALSE(number.empty());

  ASSERT_EQ(Run(kRa6k, {"/au"}).exitStatus, 0);
  const auto lines = HistoryLines(Path("history"));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 9u);
    EXPECT_EQ(line[7], number);
    EXPECT_EQ(line[8], "VARNOK EMU ASPI");
  }
  EXPECT_EQ(lines[0][5], "started");
  EXPECT_EQ(lines[1][5], "updated");
}
