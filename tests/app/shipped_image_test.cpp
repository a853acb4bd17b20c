// The start-up digest of the shipped image: the recorded digest, whatever
// the range, and never a byte changed, in the shipped block or elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/shipped_image.h"
#include "package/shipped.h"
#include "tools/image_digest.h"

TEST(ShippedImage, DigestIsTheRecordedOneAndTheBlockReadsTheSameAfterwards) {
  const std::vector<uint8_t> before(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize);
  const ImageDigest digest = ShippedImageSha256(FirmwarePackageBlock, kImageSize);
  EXPECT_EQ(std::memcmp(digest.data(), FirmwarePackageBlock + kImageDigestOffset, kImageDigestSize), 0);
  // The pages given back come back from the program file as they were.
  EXPECT_EQ(std::memcmp(before.data(), FirmwarePackageBlock, kBlockSize), 0);
  // And a second check gives the same answer.
  EXPECT_EQ(ShippedImageSha256(FirmwarePackageBlock, kImageSize), digest);
  // As does the whole block once handed back after the start-up check.
  ReleaseShippedPages();
  EXPECT_EQ(std::memcmp(before.data(), FirmwarePackageBlock, kBlockSize), 0);
  EXPECT_EQ(ShippedImageSha256(FirmwarePackageBlock, kImageSize), digest);
}

TEST(ShippedImage, AnyRangeHashesAsTheToolsDigest) {
  struct Range { size_t offset, size; };
  // Off page and piece boundaries, one byte, nothing.
  for (const Range r : {Range{1, kImageSize - 3}, Range{4095, 256 * 1024 + 2}, Range{kImageSize - 1, 1}, Range{7, 0}}) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    EXPECT_EQ(ShippedImageSha256(FirmwarePackageBlock + r.offset, r.size),
              ImageSha256(FirmwarePackageBlock + r.offset, r.size));
  }
}

// Every length around the padding's edges (a last block with and without
// room for the bit count, whole blocks) and a published digest.
TEST(ShippedImage, EveryTailLengthHashesAsTheToolsDigest) {
  for (size_t size : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 63}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ShippedImageSha256(FirmwarePackageBlock + 11, size), ImageSha256(FirmwarePackageBlock + 11, size));
  }
  const uint8_t abc[] = {'a', 'b', 'c'};
  const ImageDigest expected = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                                0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                                0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
  EXPECT_EQ(ShippedImageSha256(abc, sizeof abc), expected);
}

// Memory that is not the shipped block (a copy on the heap, as tests and
// the pack tool hold) is only read: giving its pages back would zero them.
TEST(ShippedImage, OtherMemoryIsOnlyRead) {
  const std::vector<uint8_t> copy(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize);
  const ImageDigest digest = ShippedImageSha256(copy.data(), kImageSize);
  EXPECT_EQ(std::memcmp(digest.data(), copy.data() + kImageDigestOffset, kImageDigestSize), 0);
  EXPECT_EQ(std::memcmp(copy.data(), FirmwarePackageBlock, kBlockSize), 0);
}

// The digest started early answers only for the shipped image, and once: a
// changed copy asked for meanwhile is hashed as it is, and a later check of
// the shipped image hashes it again.
TEST(ShippedImage, EarlyDigestAnswersOnlyForTheShippedImage) {
  std::vector<uint8_t> changed(FirmwarePackageBlock, FirmwarePackageBlock + kImageSize);
  changed[kImageSize / 2] ^= 0x01;
  StartShippedDigest();
  EXPECT_EQ(ShippedImageDigest(changed.data(), kImageSize), ImageSha256(changed.data(), kImageSize));
  EXPECT_EQ(ShippedImageDigest(FirmwarePackageBlock, kImageSize - 1), ImageSha256(FirmwarePackageBlock, kImageSize - 1));
  const ImageDigest recorded = ImageSha256(FirmwarePackageBlock, kImageSize);
  EXPECT_EQ(std::memcmp(recorded.data(), FirmwarePackageBlock + kImageDigestOffset, kImageDigestSize), 0);
  for (int check = 0; check < 2; ++check) EXPECT_EQ(ShippedImageDigest(FirmwarePackageBlock, kImageSize), recorded);
}
