#include "app/shipped_image.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <exception>
#include <tuple>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "package/shipped.h"

namespace {

constexpr size_t kPiece = 256 * 1024;

// True when [data, data + size) lies inside the shipped block, which sits in
// the program's read-only data and is never written.
bool InShippedBlock(const uint8_t* data, size_t size) {
  const std::less_equal<const uint8_t*> atMost;
  return atMost(FirmwarePackageBlock, data) && size <= kBlockSize &&
         atMost(data, FirmwarePackageBlock + (kBlockSize - size));
}

// Lets the system drop the whole pages in [from, to) from this process and
// returns where the pages given back end: the page that `to` falls in is
// read again by the next piece, so it waits for that piece.
const uint8_t* ReleaseReadPages(const uint8_t* from, const uint8_t* to) {
#if defined(__linux__)
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) / page * page;
  if (end <= start) return from;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  return from + (end - reinterpret_cast<uintptr_t>(from));
#else
  (void)to;
  return from;
#endif
}

// The shipped image's digest, started early; empty once taken.
struct EarlyDigestState {
  std::mutex lock;
  std::future<ImageDigest> digest;
};
EarlyDigestState EarlyDigest;

}  // namespace

ImageDigest ShippedImageSha256(const uint8_t* data, size_t size) {
  const bool release = InShippedBlock(data, size);
  const uint8_t* released = data;  // pages before this are given back
  // Nettle uses the processor's SHA instructions where it has them: 3 MiB in
  // about 2 ms of CPU at every start, against about 17 with Qt's portable hash.
  sha256_ctx hash;
  sha256_init(&hash);
  for (size_t at = 0; at < size; at += kPiece) {
    const size_t length = std::min(kPiece, size - at);
    sha256_update(&hash, length, data + at);
    if (release) released = ReleaseReadPages(released, data + at + length);
  }
  ImageDigest digest{};
  static_assert(std::tuple_size_v<ImageDigest> == SHA256_DIGEST_SIZE);
  sha256_digest(&hash, SHA256_DIGEST_SIZE, digest.data());
  return digest;
}

void StartShippedDigest() {
  std::lock_guard<std::mutex> guard(EarlyDigest.lock);
  if (EarlyDigest.digest.valid()) return;
  try {
    EarlyDigest.digest = std::async(std::launch::async, ShippedImageSha256, FirmwarePackageBlock, kImageSize);
  } catch (const std::exception&) {
    // No thread (or no memory for its result) to be had: the start-up check
    // hashes the image itself.
  }
}

ImageDigest ShippedImageDigest(const uint8_t* data, size_t size) {
  std::future<ImageDigest> early;
  if (data == FirmwarePackageBlock && size == kImageSize) {
    std::lock_guard<std::mutex> guard(EarlyDigest.lock);
    early = std::move(EarlyDigest.digest);
  }
  return early.valid() ? early.get() : ShippedImageSha256(data, size);
}

void ReleaseShippedPages() { ReleaseReadPages(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize); }
