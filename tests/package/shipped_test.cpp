// The shipped RA7D package: its stand-in image, its fields, and its place in
// a built program.
#include <gtest/gtest.h>

#include <algorithm>

#include "package/package.h"
#include "package/shipped.h"
#include "tests/package/test_files.h"
#include "tools/standin.h"

using namespace test_files;

namespace {

// Each test sees the compiled-in block as the chosen package, and it is cleared afterwards.
class ShippedPackage : public ::testing::Test {
 protected:
  void SetUp() override { UsePackage(FirmwarePackageBlock); }
  void TearDown() override { UsePackage(nullptr); }
};

TEST_F(ShippedPackage, LinkedBlockIsTheGeneratedBlockFile) {
  std::vector<uint8_t> file = Read(SHIPPED_BLOCK);
  // Asserting the size first keeps std::equal from reading past the end of FirmwarePackageBlock
  // when the file is shorter.
  ASSERT_EQ(file.size(), kBlockSize);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), FirmwarePackageBlock));
}

TEST_F(ShippedPackage, KeepsEveryLimitAndDecodesAsReleased) {
  EXPECT_EQ(CheckPackage(FirmwarePackageBlock), "");
  EXPECT_EQ(TargetModel(), "RPX-650");
  EXPECT_EQ(VersionLabelText(), "RA7D");
  RevisionLetters letters = DecodeVersionLabel();
  EXPECT_EQ(letters.FirstLetter, 'R');
  EXPECT_EQ(letters.SecondLetter, 'A');
  EXPECT_EQ(letters.VersionNumber, 90);
  EXPECT_EQ(CommitVariant(), 0);
  EXPECT_EQ(PatchByte6(), 0);
  EXPECT_EQ(PatchByte5(), 0);
  EXPECT_EQ(ForceFlag(), 0);
  EXPECT_EQ(StoredImageLayout(), 1);
  // Byte17 keeps the fixture's default record value.
  EXPECT_EQ(FirmwarePackageBlock[kVersionRecordOffset + kRecordByte17], 0x42);
  // The 15 bytes compared include the literal's terminating zero, so the byte after the visible
  // text must be zero too.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(FirmwarePackageBlock + kPackageSignatureOffset), 15),
            std::string("VEM F/W File  ", 15));
}

// Runs only ReadVersionRecord and DetectImageLayout, without a boot mode, so these are the
// normal-mode values read straight from the record.
TEST_F(ShippedPackage, NormalModeDerivationKeepsTheRawLayout) {
  ReadVersionRecord();
  DetectImageLayout();
  const TransferParametersT &t = Package.TransferParameters;
  EXPECT_EQ(t.TransferStart, 0u);
  EXPECT_EQ(t.TransferLength, 0x1A0000u);
  EXPECT_EQ(t.ChunkSize, 0x8000u);
  EXPECT_EQ(t.ProgressMax, 60u);
  EXPECT_EQ(Package.IdBlockOffset, 0x190000u);
  EXPECT_EQ(Package.ImageLayout, 1);
  // RawIdTriplet reads the six bytes at the raw position that IdBlockOffset gives.
  EXPECT_TRUE(std::equal(RawIdTriplet(), RawIdTriplet() + 6, kStandinIdTriplet));
}

// The block begins with the image, so only its first kImageSize bytes are compared.
TEST_F(ShippedPackage, ImageIsTheStandin) {
  std::vector<uint8_t> standin = MakeStandinImage();
  ASSERT_EQ(standin.size(), kImageSize);
  EXPECT_TRUE(std::equal(standin.begin(), standin.end(), FirmwarePackageBlock));
}

// Zero regions around the data, the triplet at its raw place, each data word equal to StandinWord
// of its offset, and no two data words alike.
TEST(Standin, EveryDataWordDistinctAndInPlace) {
  const std::vector<uint8_t> image = MakeStandinImage();
  EXPECT_EQ(image[0], 0x20);
  EXPECT_TRUE(std::all_of(image.begin() + 1, image.begin() + kRawDataStart, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(image.begin() + kRawDataStart + kStandinDataLength, image.end(),
                          [](uint8_t b) { return b == 0; }));
  const uint32_t tripletAt = kStandinIdBlockOffset + kIdTripletInIdBlock;
  EXPECT_TRUE(std::equal(kStandinIdTriplet, kStandinIdTriplet + 6, image.begin() + kRawDataStart + tripletAt));

  std::vector<uint32_t> words;
  for (uint32_t d = 0; d < kStandinDataLength; d += 4) {
    // Skips every word that overlaps the six triplet bytes. If tripletAt were 8, the words at 8
    // and 12 would be skipped, since 8 + 4 > 8 and 12 < 14.
    if (d + 4 > tripletAt && d < tripletAt + 6) continue;
    uint32_t word = ReadBigEndian32(&image[kRawDataStart + d]);
    ASSERT_EQ(word, StandinWord(d)) << "data offset " << d;
    words.push_back(word);
  }
  // After sorting, equal words would sit next to each other, so no adjacent pair means all are
  // distinct.
  std::sort(words.begin(), words.end());
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
  // A marker inside the image would give the program a second match and break the one-marker check
  // below.
  EXPECT_TRUE(MarkerOffsets(image).empty());
}

TEST(ShippedProgram, CarriesTheBlockOnceRightAfterTheMarker) {
  const std::vector<uint8_t> block = Read(SHIPPED_BLOCK);
  ASSERT_EQ(block.size(), kBlockSize);
  // The tool itself and its copy beside the emulated layer (in a build with
  // the window), and a small carrier.
  const std::vector<const char *> programs = {
#ifdef VARNOK_PROGRAM
      VARNOK_PROGRAM, VARNOK_EMU_COPY,
#endif
      PACKAGE_CARRIER};
  for (const char *path : programs) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> program = Read(path);
    std::vector<size_t> markers = MarkerOffsets(program);
    // Exactly one marker, so the block's position is not ambiguous.
    ASSERT_EQ(markers.size(), 1u);
    // The block starts right after the six marker characters.
    const size_t at = markers[0] + 6;
    ASSERT_GE(program.size(), at + kBlockSize);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), program.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

TEST(ShippedProgram, RunsOnItsPackage) {
  Outcome o = RunProgram(PACKAGE_CARRIER);
  // The carrier exits with 0 and prints the block's label and target on one line.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "RA7D RPX-650\n");
}

}  // namespace
