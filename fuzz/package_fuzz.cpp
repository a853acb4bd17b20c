// The package check and decoding over arbitrary block bytes. The input
// overwrites the configuration area and image record (0x7E bytes) and then the image's first
// 32 bytes (signature and header) of the shipped block; the rest of the image
// stays the shipped one. For every block the check accepts, each transfer the
// update can take must read only bytes of the image, and each commit length
// must be what it is in exact arithmetic (no 32-bit wrap), at least one
// chunk must be written, nothing past the 2 MiB flash, and the commit must
// cover only bytes written. The raw procedures write whole chunks only: a
// short rest of TransferLength is neither read nor written. The plan the
// update carries out is checked against the same arithmetic.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "package/package.h"
#include "package/shipped.h"
#include "package/transfer_plan.h"

namespace {

constexpr uint32_t kConfigSize = kBlockSize - kImageSize;
constexpr uint64_t k32 = uint64_t{1} << 32;

uint64_t Even(uint64_t n) { return n + (n & 1); }

// A commit of `length` bytes at `address`, each given exactly.
void CheckCommit(uint64_t address, uint64_t length, uint32_t sentAddress, uint32_t sentLength) {
  FUZZ_CHECK(address == sentAddress);
  FUZZ_CHECK(length == sentLength);  // fails when the 32-bit value wrapped
  FUZZ_CHECK(address + length <= k32);
}

// A read of `length` image bytes from image offset `offset`.
void CheckRead(uint64_t offset, uint64_t length) { FUZZ_CHECK(offset + length <= kImageSize); }

// The whole chunks of `length` bytes read from the raw data area at `start`.
void CheckRawRead(uint64_t start, uint64_t length, uint64_t chunk) {
  CheckRead(uint64_t{kRawDataStart} + start, length / chunk * chunk);
}

// The flash bytes [start, start + written) are written; the commit
// [address, address + length) must lie inside them.
void CheckWritten(uint64_t start, uint64_t written, uint64_t commitAddress, uint64_t commitLength) {
  FUZZ_CHECK(written > 0);
  FUZZ_CHECK(start + written <= 0x200000);
  FUZZ_CHECK(commitAddress >= start && commitAddress + commitLength <= start + written);
}

// Whole chunks of `length` bytes from `start`, then the commit of procedures
// 1 and 3 (or 2 on a raw image, mode 0).
void CheckWholeChunks(uint64_t start, uint64_t length, uint64_t chunk, bool mode2) {
  const uint64_t written = length / chunk * chunk;
  if (mode2) CheckWritten(start, written, 0, length);
  else CheckWritten(start, written, start, length - start);
}

// Procedure 1 and 3 commits: mode 2 over (0, length) for 'Y', else mode 0
// over (start, length - start).
void CheckVariantCommit(bool mode2, uint64_t start, uint64_t length) {
  if (mode2) {
    CheckCommit(0, length, 0, static_cast<uint32_t>(length));
  } else {
    FUZZ_CHECK(length >= start);
    CheckCommit(start, length - start, static_cast<uint32_t>(start), static_cast<uint32_t>(length - start));
  }
}

// Procedure 2 with the parameters as the evaluation left them: layout 2
// writes TransferLength made even from image offset TransferStart and commits
// what it wrote (normal mode) or HeaderCodeSize + 32 bytes (boot mode);
// layout 1 reads the raw data area and commits TransferLength - TransferStart.
void CheckProcedure2(bool boot) {
  const TransferParametersT t = Package.TransferParameters;
  if (Package.ImageLayout == kLayoutHeadered) {
    CheckRead(t.TransferStart, Even(t.TransferLength));
    const uint64_t length = boot ? uint64_t{Package.HeaderCodeSize} + kImageHeaderSize : Even(t.TransferLength);
    const uint32_t sent = boot ? Package.HeaderCodeSize + kImageHeaderSize
                               : t.TransferLength + (t.TransferLength & 1);
    CheckCommit(t.TransferStart, length, t.TransferStart, sent);
    // A boot-mode commit runs from TransferStart to HeaderCodeSize + 32.
    if (boot) FUZZ_CHECK(length >= t.TransferStart);
    CheckWritten(t.TransferStart, Even(t.TransferLength), t.TransferStart, boot ? length - t.TransferStart : length);
  } else {
    CheckRawRead(t.TransferStart, t.TransferLength, t.ChunkSize);
    FUZZ_CHECK(t.TransferLength >= t.TransferStart);
    CheckCommit(t.TransferStart, t.TransferLength - t.TransferStart, t.TransferStart,
                t.TransferLength - t.TransferStart);
    CheckWholeChunks(t.TransferStart, t.TransferLength, t.ChunkSize, false);
  }
}

// The writes and commit the update sends for the package in use, in exact
// arithmetic: consecutive chunks, each read inside the image and written
// inside the flash, and a commit inside the bytes written.
void CheckPlan(bool boot) {
  const TransferPlan plan = PlanTransfer(boot ? 1 : 0);
  FUZZ_CHECK(plan.procedure != Procedure::None && plan.writeCount > 0);
  const uint64_t first = plan.firstAddress;
  const uint64_t end = first + uint64_t{plan.writeCount - 1} * plan.chunkSize + plan.lastLength;
  for (const uint32_t i : {uint32_t{0}, plan.writeCount - 1}) {
    const FlashWrite w = PlannedWrite(plan, i);
    FUZZ_CHECK(w.address == first + uint64_t{i} * plan.chunkSize);
    FUZZ_CHECK(w.length >= 1 && w.length <= plan.chunkSize);
    FUZZ_CHECK(w.imageOffset == uint64_t{plan.imageBase} + w.address);
    FUZZ_CHECK(uint64_t{w.imageOffset} + w.length <= kImageSize);
    FUZZ_CHECK(uint64_t{w.address} + w.length <= 0x200000);
  }
  FUZZ_CHECK(plan.commitAddress >= first && uint64_t{plan.commitAddress} + plan.commitLength <= end);
}

// Decodes as the start-up evaluation does for one mode and checks the
// transfer that follows.
void CheckMode(const uint8_t* block, bool boot) {
  UsePackage(block);
  const std::string model = TargetModel();
  const ModelGroup group = ModelGroupOf(model);
  FUZZ_CHECK(group != ModelGroup::None);
  const bool mode2 = CommitVariant() == kCommitVariantMode2;
  if (boot && IsCaseAModel(model)) {
    DetectImageLayout();
    ReadImageHeader();
    // The header's length must not have wrapped in ReadImageHeader.
    FUZZ_CHECK(Package.TransferParameters.TransferLength == uint64_t{Package.HeaderCodeSize} + kImageHeaderSize);
  } else if (boot) {
    ReadVersionRecord();
  } else {
    ReadVersionRecord();
    DetectImageLayout();
  }
  FUZZ_CHECK(Package.ImageLayout == kLayoutRaw || Package.ImageLayout == kLayoutHeadered);
  FUZZ_CHECK(Package.TransferParameters.ChunkSize >= 1 && Package.TransferParameters.ChunkSize < 65536);
  // The identity check's triplets lie inside the image.
  FUZZ_CHECK(RawIdTriplet() >= FirmwareImage() && RawIdTriplet() + kIdTripletSize <= FirmwareImage() + kImageSize);
  FUZZ_CHECK(HeaderIdTriplet() + kIdTripletSize <= FirmwareImage() + kImageSize);

  const TransferParametersT t = Package.TransferParameters;
  if (group == ModelGroup::Group1) {  // procedure 1 in both modes, raw data area
    CheckRawRead(t.TransferStart, t.TransferLength, t.ChunkSize);
    CheckVariantCommit(mode2, t.TransferStart, t.TransferLength);
    CheckWholeChunks(t.TransferStart, t.TransferLength, t.ChunkSize, mode2);
  } else if (group == ModelGroup::Group3 && !boot) {  // procedure 3, its own length
    CheckRawRead(t.TransferStart, kGroup3TransferLength, t.ChunkSize);
    CheckVariantCommit(mode2, t.TransferStart, kGroup3TransferLength);
    CheckWholeChunks(t.TransferStart, kGroup3TransferLength, t.ChunkSize, mode2);
  } else {
    CheckProcedure2(boot);
  }
  CheckPlan(boot);
}

std::vector<uint8_t>& Block() {
  static std::vector<uint8_t> block(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t>& block = Block();
  const size_t config = std::min<size_t>(size, kConfigSize);
  const size_t header = std::min<size_t>(size - config, kImageHeaderSize);
  std::memcpy(block.data() + kImageSize, data, config);
  std::memcpy(block.data(), data + config, header);

  const std::string fault = CheckPackage(block.data());
  FUZZ_CHECK(fault.find('\n') == std::string::npos);
  if (fault.empty()) {
    CheckMode(block.data(), false);
    CheckMode(block.data(), true);
    // The label decodes without looking past its four characters.
    FUZZ_CHECK(VersionLabelText().size() <= 4);
  }

  // Back to the shipped bytes for the next input.
  std::memcpy(block.data() + kImageSize, FirmwarePackageBlock + kImageSize, config);
  std::memcpy(block.data(), FirmwarePackageBlock, header);
  return 0;
}
