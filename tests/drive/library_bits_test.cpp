// Telling a layer's width from its file, and what a person hears when the
// layer beside the tool is of the other width.
#include <filesystem>
#include <string>

#include "tests/drive/crafted_library.h"
#include "tests/drive/drive_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/layer_path.h"

namespace {

namespace fs = std::filesystem;
using namespace crafted;

// A named file content and the width LibraryBits should report, 0 where it must claim none.
struct BitsCase {
  const char* name;
  std::string bytes;
  int bits;
};

// Each test gets its own temporary folder, named by process id and emptied before and after.
class LibraryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("varnok-bits-" + std::to_string(CurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LibraryFiles, WidthComesFromTheHeaderAndNothingElseIsClaimed) {
  std::string dosProgram = Pe(kPeI386);
  // Overwrites the signature at e_lfanew 0x80 with "NE", so the file is MZ but not PE.
  dosProgram.replace(0x80, 4, "NE\0\0");
  const std::string pe = Pe(kPeX8664);
  // Little-endian is data 1; data 2 marks this ELF64 as big-endian, which must give 0.
  std::string bigEndian64 = Elf(2, kEmX8664, 2);
  // The far PE grows to 0x10018 bytes so its header fits. Cuts stop mid-field: 0x3E bytes ends
  // inside e_lfanew at 0x3C to 0x3F, 0x85 keeps one byte of Machine at 0x84, and 19 bytes keeps
  // one byte of e_machine at 18. An e_lfanew of 0x1000 points past the 0x200-byte file, and
  // 0xFFFFFFFF wraps a 32-bit sum.
  const BitsCase cases[] = {
      {"PE32, i386", Pe(kPeI386), 32},
      {"PE32+, x86-64", Pe(kPeX8664), 64},
      {"PE far into the file", Pe(kPeI386, 0x10000), 32},
      {"PE for ARM64", Pe(0xAA64), 0},
      {"ELF32, i386", Elf(1, kEm386), 32},
      {"ELF64, x86-64", Elf(2, kEmX8664), 64},
      {"ELF32 naming x86-64", Elf(1, kEmX8664), 0},
      {"ELF64 naming i386", Elf(2, kEm386), 0},
      {"ELF32, ARM", Elf(1, 40), 0},
      {"ELF64 big-endian", bigEndian64, 0},
      {"empty", "", 0},
      {"MZ alone", "MZ", 0},
      {"MZ cut before e_lfanew", pe.substr(0, 0x3E), 0},
      {"PE cut inside the Machine field", pe.substr(0, 0x85), 0},
      {"ELF cut before e_machine", Elf(1, kEm386).substr(0, 19), 0},
      {"e_lfanew past the end", [] { std::string b = Pe(kPeI386); Put32(b, 0x3C, 0x1000); return b; }(), 0},
      {"e_lfanew at the top of its range", [] { std::string b = Pe(kPeI386); Put32(b, 0x3C, 0xFFFFFFFF); return b; }(),
       0},
      {"MZ without a PE signature", dosProgram, 0},
      {"text", "GetASPI32SupportInfo SendASPI32Command\n", 0},
  };
  // Every case rewrites the same file, so a leftover from a longer case cannot leak in.
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "layer";
    Write(file, c.bytes);
    EXPECT_EQ(LibraryBits(file.string()), c.bits);
  }
  EXPECT_EQ(LibraryBits((dir_ / "no such file").string()), 0);
  // A missing file and a folder both read as width 0.
  EXPECT_EQ(LibraryBits(dir_.string()), 0);  // a folder
}

TEST_F(LibraryFiles, BuiltLayerAndProgramHaveTheBuildsWidth) {
  // The emulated layer and the probe program are built here, so both carry the build's width.
  EXPECT_EQ(LibraryBits(EmuLayerPath()), kBuildBits);
  EXPECT_EQ(LibraryBits(VARNOK_LOADER_PROBE), kBuildBits);
}

// What the tool adds under its "no device" box when the file beside it did
// not load: the width only when the header shows the other one.
TEST_F(LibraryFiles, NoDeviceLineNamesTheOtherWidthOnly) {
  // The layer file sits in the temporary folder under the library name the loader expects there.
  const std::string path = (dir_ / kAspiLibraryName).string();
  const std::string otherWidth = "The ASPI layer " + path + " could not be loaded: " + kAspiLibraryName + " is a " +
                                 std::to_string(kOtherBits) + "-bit library; this is the " +
                                 std::to_string(kBuildBits) + "-bit build.";
  const std::string notLoaded = "The ASPI layer " + path + " could not be loaded (";
  struct {
    const char* name;
    std::string bytes;
    bool otherWidth;
  } cases[] = {
      {"other width", OtherWidthLayer(), true},
      {"this width, header only", SameWidthHeaderOnly(), false},
      {"garbled", std::string(300, '\x55'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(path, c.bytes);
    // Clearing DriveAccess before each case keeps the previous case's hint from carrying over.
    ResetDriveAccess();
    DriveAccess.LayerDirectory = dir_.string();
    EXPECT_FALSE(LoadAspi());
    EXPECT_EQ(DriveAccess.AspiModule, nullptr);
    const std::string hint = NoDriveHint();
    // Only the other width earns the exact width message; the other two must get the generic
    // failure with the loader's reason and no width claim.
    if (c.otherWidth) {
      EXPECT_EQ(hint, otherWidth);
    } else {
      EXPECT_EQ(hint.rfind(notLoaded, 0), 0u) << hint;
      EXPECT_EQ(hint.find("-bit library"), std::string::npos) << hint;
    }
  }
  // Leaves no DriveAccess pointing at the temporary folder TearDown removes.
  ResetDriveAccess();
}

}  // namespace
