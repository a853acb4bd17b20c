// The limits a package must keep so that every transfer it can take reads
// only bytes of its own image and every field decodes as the update expects.
#include <cstdio>
#include <cstring>

#include "package/package.h"

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

std::string Quoted(const uint8_t *p, size_t n) {
  std::string text = "\"";
  for (size_t i = 0; i < n; ++i) {
    if (Printable(p[i]) && p[i] != '"' && p[i] != '\\') {
      text += static_cast<char>(p[i]);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
      text += esc;
    }
  }
  return text + "\"";
}

// Stored run-time slots and reserved bytes: [first, first + count).
struct ZeroRange { uint32_t first, count; };
constexpr ZeroRange kZeroRanges[] = {
    {0x300000, 1}, {kTransferStartSlot, 0x15}, {0x300036, 2}, {kFlashSizeSlot, 0x0E}};

// One way the update can read the image and commit what it wrote: which
// procedure, with which TransferStart and TransferLength, on which layout.
struct Transfer {
  std::string how;
  uint64_t start, length;
  bool headered;
  // The commit: address and length as the procedure computes them. A length
  // below zero wraps to nearly 4 GiB in the command.
  int64_t commitStart, commitLength;
};

std::string CheckTransfer(const Transfer &t) {
  std::string values = "TransferStart " + Hex(t.start) + ", TransferLength " + Hex(t.length) +
                       ", " + t.how;
  if (t.headered) {
    uint64_t end = t.start + t.length + (t.length & 1);
    if (end > kImageSize)
      return "TransferStart + TransferLength made even = " + Hex(end) + " (" + values +
             "): exceeds the image, limit " + Hex(kImageSize);
  } else {
    uint64_t end = t.start + t.length;
    if (end > kRawDataSize)
      return "TransferStart + TransferLength = " + Hex(end) + " (" + values +
             "): exceeds the raw data area, limit " + Hex(kRawDataSize);
  }
  if (t.commitLength < 0)
    return "commit length " + std::to_string(t.commitLength) + " (" + values +
           "): below zero, the commit length would wrap";
  // A headered image is written from its first byte to its last: the commit
  // must take all of it, or the drive keeps a part of the old code.
  if (t.headered && (t.commitStart > static_cast<int64_t>(t.start) ||
                     t.commitStart + t.commitLength < static_cast<int64_t>(t.start + t.length)))
    return "commit of " + Hex(t.commitLength) + " bytes at " + Hex(t.commitStart) + " (" + values +
           "): does not cover the bytes written";
  return "";
}

// The mode-0 commit of the transfer's address and its end address.
int64_t Mode0Length(uint64_t start, uint64_t length) {
  return static_cast<int64_t>(length) - static_cast<int64_t>(start);
}

}  // namespace

std::string CheckPackage(const uint8_t *block) {
  if (block == nullptr) return "FirmwarePackage: no block";
  const uint8_t *image = block;
  const uint8_t *record = block + kVersionRecordOffset;

  if (std::memcmp(block + kPackageSignatureOffset, kPackageSignatureText, kPackageSignatureSize) != 0 ||
      block[kSignatureTerminatorOffset] != 0)
    return "PackageSignature " + Quoted(block + kPackageSignatureOffset, kPackageSignatureSize + 1) +
           ": must be " + Quoted(reinterpret_cast<const uint8_t *>(kPackageSignatureText), 14) +
           " followed by a zero byte";

  for (const ZeroRange &r : kZeroRanges)
    for (uint32_t at = r.first; at < r.first + r.count; ++at)
      if (block[at] != 0)
        return "run-time or reserved byte " + Hex(at) + " = " + Hex(block[at]) +
               ": must be zero in a stored package";

  const uint8_t layout = block[kImageLayoutOffset];
  if (layout != kLayoutRaw && layout != kLayoutHeadered)
    return "ImageLayout " + std::to_string(layout) + ": must be 1 (raw) or 2 (headered)";

  const uint8_t *model = block + kTargetModelOffset;
  size_t modelLength = strnlen(reinterpret_cast<const char *>(model), kTargetModelSize);
  bool modelPrintable = true;
  for (size_t i = 0; i < modelLength; ++i) modelPrintable = modelPrintable && Printable(model[i]);
  if (modelLength == 0 || modelLength == kTargetModelSize || !modelPrintable)
    return "TargetModel " + Quoted(model, modelLength) +
           ": must be 1 to 7 printable characters followed by a zero byte";
  const std::string target(reinterpret_cast<const char *>(model), modelLength);
  const ModelGroup group = ModelGroupOf(target);
  if (group == ModelGroup::None)
    return "TargetModel \"" + target +
           "\": no transfer procedure covers this model, the update would write nothing";

  const uint8_t *label = record + kRecordLabel;
  bool labelOk = record[kRecordLabelTerminator] == 0;
  for (int i = 0; i < 4; ++i) labelOk = labelOk && Printable(label[i]);
  if (!labelOk)
    return "VersionLabel " + Quoted(label, 5) +
           ": must be exactly 4 printable ASCII characters followed by a zero byte";

  const uint32_t chunk = ReadBigEndian16(record + kRecordChunkSize);
  if (chunk == 0) return "ChunkSize 0: must be 1 to 0xFFFF";

  const uint64_t idBlock = ReadBigEndian32(record + kRecordIdBlockOffset);
  if (idBlock + kIdBlockSize > kRawDataSize)
    return "IdBlockOffset " + Hex(idBlock) + ": IdBlockOffset + 0x400 = " +
           Hex(idBlock + kIdBlockSize) + " exceeds the raw data area, limit " + Hex(kRawDataSize);

  const bool signedImage = std::memcmp(image, kPackageSignatureText, kPackageSignatureSize) == 0;
  if (layout == kLayoutRaw && signedImage)
    return "FirmwareImage bytes 0..13 " + Quoted(image, 14) +
           ": a raw image (ImageLayout 1) must not begin with the PackageSignature";
  if (layout == kLayoutHeadered && !signedImage)
    return "FirmwareImage bytes 0..13 " + Quoted(image, 14) +
           ": a headered image (ImageLayout 2) must begin with the PackageSignature";

  // The record's values; layout detection keeps the stored layout, as checked above.
  const uint64_t start = ReadBigEndian16(record + kRecordTransferStart);
  const uint64_t length = ReadBigEndian32(record + kRecordTransferLength);
  const bool headered = layout == kLayoutHeadered;
  const bool mode0 = block[kCommitVariantOffset] != kCommitVariantMode2;  // procedures 1 and 3
  const uint64_t headerCodeSize = ReadBigEndian32(image + kHeaderCodeSizeOffset);

  const int64_t headerCommit = static_cast<int64_t>(headerCodeSize) + kImageHeaderSize;
  const uint64_t even = length + (length & 1);
  Transfer transfers[2];
  switch (group) {
    case ModelGroup::Group1:
      transfers[0] = {"procedure 1", start, length, false, mode0 ? int64_t(start) : 0,
                      mode0 ? Mode0Length(start, length) : int64_t(length)};
      transfers[1] = transfers[0];
      break;
    case ModelGroup::Group2:
      // A headered image in normal mode commits exactly what was written.
      transfers[0] = {"procedure 2 in normal mode", start, length, headered, int64_t(start),
                      headered ? int64_t(even) : Mode0Length(start, length)};
      transfers[1] = {"procedure 2 in boot mode, HeaderCodeSize " + Hex(headerCodeSize) + " + 32", 0,
                      headerCodeSize + kImageHeaderSize, headered, 0, headerCommit};
      break;
    default:
      transfers[0] = {"procedure 3 with its TransferLength " + Hex(kGroup3TransferLength), start,
                      kGroup3TransferLength, false, mode0 ? int64_t(start) : 0,
                      mode0 ? Mode0Length(start, kGroup3TransferLength) : int64_t(kGroup3TransferLength)};
      // In boot mode nothing reads the header: its code size counts as 0.
      transfers[1] = {"procedure 2 in boot mode", start, length, headered, int64_t(start),
                      headered ? Mode0Length(start, kImageHeaderSize) : Mode0Length(start, length)};
      break;
  }
  for (const Transfer &t : transfers) {
    std::string problem = CheckTransfer(t);
    if (!problem.empty()) return problem;
  }
  return "";
}
