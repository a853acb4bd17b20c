#include "app/shipped_image.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARNOK_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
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

#if VARNOK_SHA_INSTRUCTIONS
// The check hashes 3 MiB at every start. Qt's portable SHA-256 takes about
// 17 ms of CPU for it, a good part of what the tool adds to a bare window's
// start; the processor's SHA instructions, where it has them, take about 2.

bool HasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!ssse3 || !sse41 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;  // SHA extensions
}

alignas(16) constexpr uint32_t kRound[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// Hashes `blocks` whole 64-byte blocks into the state (a..h).
__attribute__((target("sha,sse4.1,ssse3"))) void HashBlocks(uint32_t state[8], const uint8_t* data,
                                                             size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {  // four rounds each
      if (i < 4)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      __m128i words = _mm_add_epi32(w[i % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      // Two rounds each: what was ABEF is CDGH after them.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      if (i >= 3 && i <= 14) {  // the next four words of the schedule
        __m128i& next = w[(i + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[i % 4], w[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, w[i % 4]);
      }
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      if (i >= 1 && i <= 12) w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], w[i % 4]);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B), dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

struct Sha256 {
  uint32_t state[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  uint8_t tail[64] = {};  // bytes short of a whole block
  size_t tailSize = 0;
  uint64_t total = 0;
};

void Add(Sha256& h, const uint8_t* data, size_t size) {
  h.total += size;
  if (h.tailSize > 0) {
    const size_t take = std::min(size, sizeof h.tail - h.tailSize);
    std::memcpy(h.tail + h.tailSize, data, take);
    h.tailSize += take, data += take, size -= take;
    if (h.tailSize < sizeof h.tail) return;
    HashBlocks(h.state, h.tail, 1);
    h.tailSize = 0;
  }
  HashBlocks(h.state, data, size / 64);
  h.tailSize = size % 64;
  std::memcpy(h.tail, data + size - h.tailSize, h.tailSize);
}

ImageDigest Finish(Sha256& h) {
  // 0x80, zeros, and the length in bits, big-endian, to a whole block.
  uint8_t last[128] = {};
  std::memcpy(last, h.tail, h.tailSize);
  last[h.tailSize] = 0x80;
  const size_t size = h.tailSize < 56 ? 64 : 128;
  const uint64_t bits = h.total * 8;
  for (size_t i = 0; i < 8; ++i) last[size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  HashBlocks(h.state, last, size / 64);
  ImageDigest digest{};
  for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(h.state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}
#endif

}  // namespace

ImageDigest ShippedImageSha256(const uint8_t* data, size_t size) {
  const bool release = InShippedBlock(data, size);
  const uint8_t* released = data;  // pages before this are given back
  const auto eachPiece = [&](const auto& hashPiece) {
    for (size_t at = 0; at < size; at += kPiece) {
      const size_t length = std::min(kPiece, size - at);
      hashPiece(data + at, length);
      if (release) released = ReleaseReadPages(released, data + at + length);
    }
  };
#if VARNOK_SHA_INSTRUCTIONS
  static const bool instructions = HasShaInstructions();
  if (instructions) {
    Sha256 hash;
    eachPiece([&](const uint8_t* piece, size_t length) { Add(hash, piece, length); });
    return Finish(hash);
  }
#endif
  QCryptographicHash hash(QCryptographicHash::Sha256);
  eachPiece([&](const uint8_t* piece, size_t length) {
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(piece), static_cast<qsizetype>(length)));
  });
  const QByteArray result = hash.result();
  ImageDigest digest{};
  std::copy_n(result.constData(), std::min<size_t>(digest.size(), static_cast<size_t>(result.size())),
              digest.begin());
  return digest;
}

void ReleaseShippedPages() { ReleaseReadPages(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize); }
