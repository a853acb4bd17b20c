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

// Memory that is not the shipped block (a copy on the heap, as tests and
// the pack tool hold) is only read: giving its pages back would zero them.
TEST(ShippedImage, OtherMemoryIsOnlyRead) {
  const std::vector<uint8_t> copy(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize);
  const ImageDigest digest = ShippedImageSha256(copy.data(), kImageSize);
  EXPECT_EQ(std::memcmp(digest.data(), copy.data() + kImageDigestOffset, kImageDigestSize), 0);
  EXPECT_EQ(std::memcmp(copy.data(), FirmwarePackageBlock, kBlockSize), 0);
}
