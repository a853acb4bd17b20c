// The release-description parser and the block builder. Input: description
// text, then (after the first zero byte, if any) the image's first bytes.
// A description either parses into values within their fields or is refused
// with one line; a block is either built, keeps every limit of the check and
// decodes back to the description's values, or is refused with one line and
// the caller's block left alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include "fuzz/fuzz_check.h"
#include "package/package.h"
#include "tools/image_digest.h"
#include "tools/release_description.h"

// A built block is a fresh 3 MiB vector. Taken from the allocator each time,
// its page faults are nearly the whole cost of a run (a few dozen runs a
// second); so the block-sized buffer freed by one run is handed to the next.
// Every buffer still comes from malloc, whose bounds the sanitizer checks.
// Every form of new and delete goes through these two, so that the checker
// sees malloc and free paired.
namespace {
void* cachedBlock = nullptr;

void* Take(std::size_t n) noexcept {
  if (n == kBlockSize && cachedBlock) return std::exchange(cachedBlock, nullptr);
  return std::malloc(n ? n : 1);
}
void Give(void* p) noexcept {
  if (p && !cachedBlock && malloc_usable_size(p) == kBlockSize) cachedBlock = p;
  else std::free(p);
}
void* TakeOrThrow(std::size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return TakeOrThrow(n); }
void* operator new[](std::size_t n) { return TakeOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace {

bool OneLine(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string text(reinterpret_cast<const char*>(data), zero ? size_t(zero - data) : size);
  const std::vector<uint8_t> image(zero ? zero + 1 : data + size, data + size);

  ReleaseDescription release;
  const std::string parseProblem = ParseReleaseDescription(text, release);
  if (!parseProblem.empty()) {
    FUZZ_CHECK(OneLine(parseProblem));
    return 0;
  }
  FUZZ_CHECK(!release.TargetModel.empty() && release.TargetModel.size() <= 7);
  FUZZ_CHECK(release.VersionLabel.size() == 4);
  FUZZ_CHECK(release.TransferStart <= 0xFFFF && release.ChunkSize <= 0xFFFF && release.ProgressMax <= 0xFFFF);
  FUZZ_CHECK(release.RecordByte17 <= 0xFF);

  std::vector<uint8_t> block{0xAB};
  const std::string buildProblem = BuildBlock(release, image, block);
  if (!buildProblem.empty()) {
    FUZZ_CHECK(OneLine(buildProblem));
    FUZZ_CHECK(block.size() == 1 && block[0] == 0xAB);
    return 0;
  }
  FUZZ_CHECK(block.size() == kBlockSize);
  FUZZ_CHECK(CheckPackage(block.data()).empty());
  FUZZ_CHECK(CheckImageDigest(block.data(), ImageSha256).empty());
  FUZZ_CHECK(std::equal(image.begin(), image.end(), block.begin()));
  // Only the generated stand-in is marked as one; its 0x1A0000 data bytes
  // never fit a fuzz input.
  FUZZ_CHECK(!CarriesStandinImage(block.data()) || image.size() > kRawDataStart);
  UsePackage(block.data());
  ReadVersionRecord();
  FUZZ_CHECK(Package.TransferParameters.TransferStart == release.TransferStart);
  FUZZ_CHECK(Package.TransferParameters.TransferLength == release.TransferLength);
  FUZZ_CHECK(Package.TransferParameters.ChunkSize == release.ChunkSize);
  FUZZ_CHECK(Package.TransferParameters.ProgressMax == release.ProgressMax);
  FUZZ_CHECK(Package.IdBlockOffset == release.IdBlockOffset);
  FUZZ_CHECK(TargetModel() == release.TargetModel);
  FUZZ_CHECK(StoredImageLayout() == release.ImageLayout && CommitVariant() == release.CommitVariant);
  UsePackage(nullptr);
  return 0;
}
