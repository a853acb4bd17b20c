// The limits a package must keep so that every transfer it can take reads
// only bytes of its own image and every field decodes as the update expects.
#include <cstdio>
#include <cstring>

#include "package/package.h"
#include "package/transfer_plan.h"

namespace {

// Upper-case hex with a 0x prefix, for example 255 gives "0xFF"; 24 bytes hold the longest 64-bit
// value.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Quote, backslash and non-printable bytes become \xHH, so a byte 0x0A shows as \x0A and the
// message stays on one line.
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
// The ends are exclusive: 0x300020 + 0x15 stops before the force flag at 0x300035, and 0x300038 +
// 0x0E stops before ImageLayout at 0x300046, so both of those bytes are left out.
constexpr ZeroRange kZeroRanges[] = {
    {0x300000, 1}, {kTransferStartSlot, 0x15}, {0x300036, 2}, {kFlashSizeSlot, 0x0E}};

}  // namespace

// The checks run in a fixed order and the first broken limit is returned; later fields are not
// examined.
std::string CheckPackage(const uint8_t *block) {
  if (block == nullptr) return "FirmwarePackage: no block";
  const uint8_t *image = block;
  const uint8_t *record = block + kVersionRecordOffset;

  // The quoted text shows 15 bytes, the terminator included, so a missing zero byte is visible.
  if (std::memcmp(block + kPackageSignatureOffset, kPackageSignatureText, kPackageSignatureSize) != 0 ||
      block[kSignatureTerminatorOffset] != 0)
    return "PackageSignature " + Quoted(block + kPackageSignatureOffset, kPackageSignatureSize + 1) +
           ": must be " + Quoted(reinterpret_cast<const uint8_t *>(kPackageSignatureText), 14) +
           " followed by a zero byte";

  const uint8_t *kind = block + kImageKindOffset;
  // Each comparison covers 8 bytes, the zero byte included, so a mark with anything after its
  // letters fails.
  if (std::memcmp(kind, kImageKindRelease, kImageKindSize) != 0 &&
      std::memcmp(kind, kImageKindStandin, kImageKindSize) != 0)
    return "image kind " + Quoted(kind, kImageKindSize) + ": must be \"release\" or \"standin\"" +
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
  // strnlen returning 8 means there is no zero byte within the field, and 0 means an empty model;
  // only 1 to 7 characters pass.
  if (modelLength == 0 || modelLength == kTargetModelSize || !modelPrintable)
    return "TargetModel " + Quoted(model, modelLength) +
           ": must be 1 to 7 printable characters followed by a zero byte";
  const std::string target(reinterpret_cast<const char *>(model), modelLength);
  const ModelGroup group = ModelGroupOf(target);
  if (group == ModelGroup::None)
    return "TargetModel \"" + target +
           "\": no transfer procedure covers this model, the update would write nothing";

  const uint8_t *label = record + kRecordLabel;
  // A zero among the first four bytes fails Printable, so the label must fill all four places.
  bool labelOk = record[kRecordLabelTerminator] == 0;
  for (int i = 0; i < 4; ++i) labelOk = labelOk && Printable(label[i]);
  if (!labelOk)
    return "VersionLabel " + Quoted(label, 5) +
           ": must be exactly 4 printable ASCII characters followed by a zero byte";

  const uint32_t chunk = ReadBigEndian16(record + kRecordChunkSize);
  if (chunk == 0) return "ChunkSize 0: must be 1 to 0xFFFF";

  // Held in 64 bits so adding 0x400 cannot wrap. Example: 0x1FFC00 + 0x400 = 0x200000 passes,
  // while 0x1FFC01 fails.
  const uint64_t idBlock = ReadBigEndian32(record + kRecordIdBlockOffset);
  if (idBlock + kIdBlockSize > kRawDataSize)
    return "IdBlockOffset " + Hex(idBlock) + ": IdBlockOffset + 0x400 = " +
           Hex(idBlock + kIdBlockSize) + " exceeds the raw data area, limit " + Hex(kRawDataSize);

  // Tying this to the layout byte means DetectImageLayout, which compares against the same
  // signature, cannot turn a raw package into a headered one at run time.
  const bool signedImage = std::memcmp(image, kPackageSignatureText, kPackageSignatureSize) == 0;
  if (layout == kLayoutRaw && signedImage)
    return "FirmwareImage bytes 0..13 " + Quoted(image, 14) +
           ": a raw image (ImageLayout 1) must not begin with the PackageSignature";
  if (layout == kLayoutHeadered && !signedImage)
    return "FirmwareImage bytes 0..13 " + Quoted(image, 14) +
           ": a headered image (ImageLayout 2) must begin with the PackageSignature";

  // Every transfer the package can make, for a drive in normal mode and in
  // boot mode, as the update would carry it out.
  const PackageState saved = Package;
  // Each mode starts from UsePackage(block) with no hash function, so the values derived in one
  // mode never carry into the other; Package was saved just before and is put back after.
  std::string problem;
  for (bool bootMode : {false, true}) {
    UsePackage(block);
    DerivePackageParameters(bootMode);
    // The header's code size counts in 32 bits at run time: judge it whole.
    const uint64_t headerLength = uint64_t(Package.HeaderCodeSize) + kImageHeaderSize;
    // Summed in 64 bits: a HeaderCodeSize near 0xFFFFFFFF would otherwise wrap to a small length
    // and pass.
    if (headerLength > kAcceptedFlashSize)
      problem = "HeaderCodeSize " + Hex(Package.HeaderCodeSize) + ": HeaderCodeSize + 32 = " + Hex(headerLength) +
                " exceeds the flash, limit " + Hex(kAcceptedFlashSize);
    else
      problem = JudgeTransferPlan(PlanTransfer(bootMode));
    // Only the first failing mode is reported, prefixed with the mode that failed.
    if (!problem.empty()) {
      problem = (bootMode ? "drive in boot mode: " : "drive in normal mode: ") + problem;
      break;
    }
  }
  // Restoring leaves the package in use untouched, even when a different block was checked.
  Package = saved;
  return problem;
}

std::string DigestText(const uint8_t *digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint32_t i = 0; i < kImageDigestSize; ++i) {
    // High nibble first, for example byte 0xA5 gives "a5".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

std::string CheckImageDigest(const uint8_t *block, Sha256Function sha256) {
  // Only the 0x300000 image bytes are hashed; the configuration after them is not covered by the
  // digest.
  const ImageDigest computed = sha256(block, kImageSize);
  const uint8_t *recorded = block + kImageDigestOffset;
  if (std::memcmp(computed.data(), recorded, kImageDigestSize) == 0) return "";
  return "image SHA-256 " + DigestText(computed.data()) + ": differs from the recorded " +
         DigestText(recorded);
}

std::string CheckPackageInUse() {
  if (Package.Block == nullptr) return "no firmware package";
  std::string problem = CheckPackage(Package.Block);
  // The digest is compared only when the limits hold and UsePackage was given a hash function.
  if (problem.empty() && Package.Sha256) problem = CheckImageDigest(Package.Block, Package.Sha256);
  return problem;
}

// Anything but a release's mark counts as a stand-in: a damaged mark never
// lets an image through to a real drive.
bool CarriesStandinImage(const uint8_t *block) {
  // Compares all 8 bytes, the zero byte included, against the release mark only.
  return std::memcmp(block + kImageKindOffset, kImageKindRelease, kImageKindSize) != 0;
}
