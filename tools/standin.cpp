#include "tools/standin.h"

#include <algorithm>

#include "package/package.h"
#include "tools/image_digest.h"

uint32_t StandinWord(uint32_t dataOffset) {
  // Multiplying by an odd constant is a bijection on 32-bit values.
  return (dataOffset / 4) * 0x9E3779B1u ^ 0xA5C3F00Fu;
}

std::vector<uint8_t> MakeStandinImage() {
  std::vector<uint8_t> image(kImageSize, 0);
  image[0] = 0x20;
  for (uint32_t d = 0; d < kStandinDataLength; d += 4) {
    uint32_t word = StandinWord(d);
    for (int i = 0; i < 4; ++i) image[kRawDataStart + d + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
  }
  // Runs after the word loop, so the six triplet bytes overwrite the word bytes at that spot.
  std::copy(std::begin(kStandinIdTriplet), std::end(kStandinIdTriplet),
            image.begin() + kRawDataStart + kStandinIdBlockOffset + kIdTripletInIdBlock);
  return image;
}

const ImageDigest &StandinImageDigest() {
  static const ImageDigest digest = [] {
    const std::vector<uint8_t> image = MakeStandinImage();
    return ImageSha256(image.data(), image.size());
  }();
  return digest;
}
