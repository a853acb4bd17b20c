// What the program's image lets it do: a program whose image no longer
// matches its recorded digest touches no drive, and the generated stand-in
// image reaches emulated drives only.
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "tests/blackbox/blackbox_fixture.h"

namespace {

std::vector<uint8_t> ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

bool WriteAll(const QString& path, const std::vector<uint8_t>& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) ==
             static_cast<qint64>(data.size());
}

// Offset of the package block in a built program, after its marker.
size_t BlockOffset(const std::vector<uint8_t>& program) {
  const std::string marker = std::string(3, '[') + "-->";
  auto at = std::search(program.begin(), program.end(), marker.begin(), marker.end());
  return at == program.end() ? 0 : static_cast<size_t>(at - program.begin()) + marker.size();
}

int RunPack(const QStringList& arguments, QString* out = nullptr) {
  QProcess pack;
  pack.start(QStringLiteral(VARNOK_PACK), arguments);
  if (!pack.waitForFinished(60000)) return -1;
  if (out) *out = QString::fromUtf8(pack.readAllStandardOutput());
  return pack.exitStatus() == QProcess::NormalExit ? pack.exitCode() : -1;
}

const char* const kRa6k = "drive d 0 0 revision RA6K new-revision RA7D\n";

class ImageTest : public BlackBoxTest {
 protected:
  // A folder holding a copy of the tool and the given layer beside it
  // (`name` may be a path of folders inside the test's folder).
  QString ToolBeside(const char* name, const QString& layer) {
    const QString dir = folder.filePath(QString::fromLatin1(name));
    QDir().mkpath(dir);
    EXPECT_TRUE(QFile::copy(QStringLiteral(VARNOK_EMU_PROGRAM), dir + "/varnok"));
    EXPECT_TRUE(QFile::copy(layer, dir + "/wnaspi32.so"));
    return dir + "/varnok";
  }

  // The layer that answers like a real one, noting each request it gets.
  QProcessEnvironment RealLayer() const {
    QProcessEnvironment extra;
    extra.insert("VARNOK_PLANTED_ANSWER", "1");
    extra.insert("VARNOK_PLANTED_MARK", folder.filePath("requests"));
    return extra;
  }
  std::string Requests() const {
    const std::vector<uint8_t> text = ReadAll(folder.filePath("requests"));
    return {text.begin(), text.end()};
  }
};

}  // namespace

// One image byte flipped in a built program: refused before the layer is
// loaded, so the drive's state folder stays empty and the drive untouched.
TEST_F(ImageTest, FlippedImageByteIsRefusedBeforeAnyLayerLoads) {
  const QString program = ToolBeside("flipped", QStringLiteral(VARNOK_EMU_LAYER));
  std::vector<uint8_t> bytes = ReadAll(program);
  const size_t block = BlockOffset(bytes);
  ASSERT_NE(block, 0u);
  bytes[block + kRawDataStart + 0x12345] ^= 0x01;
  ASSERT_TRUE(WriteAll(program, bytes));

  const RunResult run = Run(kRa6k, {"/au"}, program);
  EXPECT_EQ(run.exitStatus, 13);
  EXPECT_NE(run.err.find("The firmware package of this program is damaged (image SHA-256 "), std::string::npos)
      << run.err;
  EXPECT_TRUE(QDir(folder.filePath("state")).isEmpty()) << "the layer was loaded";
  const DriveState drive = Drive(kRa6k);
  EXPECT_EQ(drive.revision, "RA6K");
  EXPECT_EQ(drive.chunksErased, 52);
}

// The program carrying the stand-in, beside a layer that is not the emulated
// one: the adapter inquiry is the only request, listing or updating. The
// refusal names the guide an installed program has beside it, and the
// sources' own where there is none.
TEST_F(ImageTest, StandinImageIsRefusedOnARealLayerAfterTheAdapterInquiry) {
  const QString guide = folder.filePath("usr/share/doc/varnok/README.release");
  QDir().mkpath(QFileInfo(guide).path());
  QFile(guide).open(QIODevice::WriteOnly);
  const struct {
    const char* place;
    std::string named;
  } installs[] = {{"real", "release/README.md in the sources"}, {"usr/lib/varnok", guide.toStdString()}};
  for (const auto& install : installs) {
    const QString program = ToolBeside(install.place, QStringLiteral(VARNOK_PLANTED_LAYER));
    for (const QStringList& arguments : {QStringList{"/au"}, QStringList{}}) {
      SCOPED_TRACE(std::string(install.place) + " " + arguments.join(' ').toStdString());
      QFile::remove(folder.filePath("requests"));
      const RunResult run = Run("", arguments, program, {}, RealLayer());
      EXPECT_EQ(run.exitStatus, 13);
      EXPECT_EQ(run.err,
                "This program carries a demonstration image, not a firmware release: it updates emulated drives "
                "only. A release for real drives is built from the vendor's image: see " +
                    install.named + ".\n" + kNothingWritten);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Requests(), "adapter-inquiry\n");
    }
  }
}

// A release that varnok-pack builds from an image of its own is no stand-in:
// the same layer is asked for its drives and the drives are asked.
TEST_F(ImageTest, ReleaseBuiltFromAnotherImageIsTakenToTheRealLayer) {
  std::vector<uint8_t> image = ReadAll(QStringLiteral(VARNOK_STANDIN_IMAGE));
  ASSERT_EQ(image.size(), kImageSize);
  image[kRawDataStart + 0x100] ^= 0xFF;
  ASSERT_TRUE(WriteAll(folder.filePath("own.bin"), image));
  const QString block = folder.filePath("own.block");
  ASSERT_EQ(RunPack({"--build", VARNOK_RELEASE_DESCRIPTION, "--image", folder.filePath("own.bin"), "--out", block}),
            0);
  QString shown;
  ASSERT_EQ(RunPack({"--show", block}, &shown), 0);
  EXPECT_TRUE(shown.contains("\nimage: release\n")) << shown.toStdString();
  const QString program = ToolBeside("release", QStringLiteral(VARNOK_PLANTED_LAYER));
  ASSERT_EQ(RunPack({"--patch", program, block}), 0);

  const RunResult run = Run("", {"/au"}, program, {}, RealLayer());
  EXPECT_NE(run.exitStatus, 13) << run.err;
  const std::string requests = Requests();
  EXPECT_EQ(requests.rfind("adapter-inquiry\ndevice-type\n", 0), 0u) << requests;
  EXPECT_NE(requests.find("execute 12\n"), std::string::npos) << requests;
  // The history tells this run from an emulated one by the layer's name.
  std::ifstream history(Path("history"));
  std::string line, last;
  while (std::getline(history, line)) last = line;
  EXPECT_EQ(last.substr(last.rfind('\t') + 1), "LINUX SG") << last;
}
