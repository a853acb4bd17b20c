// Package blocks built in memory for tests. Header-only, so any test folder
// can include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "package/package.h"

namespace package_fixture {

inline void PutBigEndian(std::vector<uint8_t> &block, uint32_t at, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) block[at + i] = static_cast<uint8_t>(value);
}

struct Record {
  uint32_t TransferStart = 0, TransferLength = 0x1A0000, ChunkSize = 0x8000;
  uint32_t IdBlockOffset = 0x190000, ProgressMax = 60;
  uint8_t Byte17 = 0x42;
};

inline void SetRecord(std::vector<uint8_t> &block, const Record &r) {
  const uint32_t at = kVersionRecordOffset;
  PutBigEndian(block, at + kRecordTransferStart, r.TransferStart, 2);
  PutBigEndian(block, at + kRecordTransferLength, r.TransferLength, 4);
  PutBigEndian(block, at + kRecordChunkSize, r.ChunkSize, 2);
  PutBigEndian(block, at + kRecordIdBlockOffset, r.IdBlockOffset, 4);
  block[at + kRecordByte17] = r.Byte17;
  PutBigEndian(block, at + kRecordProgressMax, r.ProgressMax, 2);
}

// Writes at most 4 characters; the terminator after them stays zero.
inline void SetLabel(std::vector<uint8_t> &block, const std::string &label) {
  std::memset(&block[kVersionRecordOffset + kRecordLabel], 0, 4);
  std::memcpy(&block[kVersionRecordOffset + kRecordLabel], label.data(), std::min<size_t>(label.size(), 4));
}

// Writes at most 8 bytes; a name of 8 characters has no terminator.
inline void SetTarget(std::vector<uint8_t> &block, const std::string &target) {
  std::memset(&block[kTargetModelOffset], 0, kTargetModelSize);
  std::memcpy(&block[kTargetModelOffset], target.data(), std::min<size_t>(target.size(), kTargetModelSize));
}

// The triplet at the raw position of the given IdBlockOffset.
inline void SetRawIdTriplet(std::vector<uint8_t> &block, uint32_t idBlockOffset,
                            const std::vector<uint8_t> &triplet) {
  std::copy(triplet.begin(), triplet.end(),
            block.begin() + kRawDataStart + idBlockOffset + kIdTripletInIdBlock);
}

// A headered image's first 32 bytes: signature, triplet, HeaderCodeSize.
inline void SetImageHeader(std::vector<uint8_t> &block, const std::vector<uint8_t> &triplet,
                           uint32_t headerCodeSize) {
  std::memcpy(&block[0], kPackageSignatureText, kPackageSignatureSize);
  std::copy(triplet.begin(), triplet.end(), block.begin() + kHeaderIdTriplet);
  PutBigEndian(block, kHeaderCodeSizeOffset, headerCodeSize, 4);
}

// A raw image for a model whose boot-mode transfer reads the header fields
// (model group 2) needs its code size in bytes 26..29 too, or that transfer
// would write nothing and the package check refuses it.
inline void SetRawCodeSizeForBootMode(std::vector<uint8_t> &block, uint32_t transferLength) {
  PutBigEndian(block, kHeaderCodeSizeOffset, transferLength - kImageHeaderSize, 4);
}

inline void SetCommitVariant(std::vector<uint8_t> &block, uint8_t v) { block[kCommitVariantOffset] = v; }
inline void SetPatchBytes(std::vector<uint8_t> &block, uint8_t byte6, uint8_t byte5) {
  block[kPatchByte6Offset] = byte6;
  block[kPatchByte5Offset] = byte5;
}
inline void SetForceFlag(std::vector<uint8_t> &block, uint8_t v) { block[kForceFlagOffset] = v; }

// A kBlockSize block with the shipped release's configuration by default:
// zero image, the given target, label and stored layout, `record`, the
// PackageSignature, marked as a release (its digest is not filled in). A layout-2 block gets a header (no triplet, code size 0)
// so that it keeps the package limits.
inline std::vector<uint8_t> MakeBlock(const std::string &target = "RPX-650",
                                      const std::string &label = "RA7D", uint8_t layout = 1,
                                      const Record &record = Record{}) {
  std::vector<uint8_t> block(kBlockSize, 0);
  SetTarget(block, target);
  SetLabel(block, label);
  SetRecord(block, record);
  block[kImageLayoutOffset] = layout;
  std::memcpy(&block[kPackageSignatureOffset], kPackageSignatureText, kPackageSignatureSize);
  std::memcpy(&block[kImageKindOffset], kImageKindRelease, kImageKindSize);
  if (layout == kLayoutHeadered) SetImageHeader(block, {0, 0, 0, 0, 0, 0}, 0);
  return block;
}

}  // namespace package_fixture
