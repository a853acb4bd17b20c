/*
 * Decodes the read-only firmware package block into the global Package state and reads its
 * fixed-offset fields. UsePackage must run first: it sets Package.Block, which Record,
 * FirmwareImage and every accessor read, and it resets all derived values. ReadVersionRecord or
 * ReadImageHeader then fills TransferParameters, and DetectImageLayout may raise ImageLayout from
 * the stored byte to headered. No function here writes the block.
 */
#include "package/package.h"

#include <algorithm>
#include <array>
#include <cstring>

PackageState Package;

namespace {

const uint8_t *Record() { return Package.Block + kVersionRecordOffset; }

// Changes only a to z, independent of locale; every other byte passes unchanged.
char UpperAscii(uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

constexpr std::array kGroup1 = {"RMX-920", "TMX-910", "RMX-930", "TMX-920",
                                "RMX-950", "RPV-690", "RPV-69B"};
constexpr std::array kGroup2 = {"RPX-410", "RPX-420", "RPX-610", "RPX-620",
                                "RPX-630"};
constexpr std::array kGroup3 = {"RPX-650", "RPX-660"};

// Each entry is a const char*, compared with the std::string by value, so only an exact,
// case-sensitive model name matches.
template <typename List>
bool InList(const List &list, const std::string &model) {
  return std::find(list.begin(), list.end(), model) != list.end();
}

}  // namespace

uint32_t ReadBigEndian16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

uint32_t ReadBigEndian32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Assigning a fresh PackageState clears the hash function and every derived value; a null block
// leaves ImageLayout at 0.
void UsePackage(const uint8_t *block, Sha256Function sha256) {
  Package = PackageState{};
  Package.Block = block;
  Package.Sha256 = sha256;
  Package.ImageLayout = block ? block[kImageLayoutOffset] : 0;
}

// Example: '1','2' gives 1*10+2 = 12; non-digits wrap through the uint8_t cast, so 'A','0' gives
// 17*10 = 170.
uint8_t VersionNumberOf(uint8_t c3, uint8_t c4) {
  return static_cast<uint8_t>((c3 - 0x30) * 10 + (c4 - 0x30));
}

RevisionLetters DecodeVersionLabel() {
  const uint8_t *label = Record() + kRecordLabel;
  return {UpperAscii(label[0]), UpperAscii(label[1]), VersionNumberOf(label[2], label[3])};
}

std::string VersionLabelText() {
  std::string text;
  const uint8_t *label = Record() + kRecordLabel;
  // Stops at the first zero byte, so a short label yields fewer than four characters.
  for (int i = 0; i < 4 && label[i] != 0; ++i) text += UpperAscii(label[i]);
  return text;
}

void ReadVersionRecord() {
  const uint8_t *r = Record();
  TransferParametersT &t = Package.TransferParameters;
  t.TransferStart = ReadBigEndian16(r + kRecordTransferStart);
  t.TransferLength = ReadBigEndian32(r + kRecordTransferLength);
  t.ChunkSize = ReadBigEndian16(r + kRecordChunkSize);
  t.ProgressMax = ReadBigEndian16(r + kRecordProgressMax);
  Package.IdBlockOffset = ReadBigEndian32(r + kRecordIdBlockOffset);
}

void ReadImageHeader() {
  TransferParametersT &t = Package.TransferParameters;
  // Example: a code size of 0x1000 gives TransferLength 0x1020, the code plus the 32 header bytes;
  // ProgressMax and IdBlockOffset keep what they held.
  Package.HeaderCodeSize = ReadBigEndian32(FirmwareImage() + kHeaderCodeSizeOffset);
  t.TransferStart = 0;
  t.TransferLength = Package.HeaderCodeSize + kImageHeaderSize;
  t.ChunkSize = kHeaderChunkSize;
}

void DetectImageLayout() {
  const uint8_t *signature = Package.Block + kPackageSignatureOffset;
  // Compares with the block's own stored signature bytes, not the constant text, and returns at
  // the first difference.
  for (uint32_t i = 0; i < kPackageSignatureSize; ++i)
    if (FirmwareImage()[i] != signature[i]) return;
  Package.ImageLayout = kLayoutHeadered;
}

uint32_t ImageDataStart(uint8_t layout) {
  return layout == kLayoutHeadered ? 0 : kRawDataStart;
}

const uint8_t *FirmwareImage() { return Package.Block; }

const uint8_t *RawIdTriplet() {
  // CheckPackage keeps IdBlockOffset + 0x400 within the 0x200000-byte raw area, so the triplet
  // lies inside the image.
  return FirmwareImage() + kRawDataStart + Package.IdBlockOffset + kIdTripletInIdBlock;
}

const uint8_t *HeaderIdTriplet() { return FirmwareImage() + kHeaderIdTriplet; }

std::string TargetModel() {
  const char *model = reinterpret_cast<const char *>(Package.Block + kTargetModelOffset);
  // strnlen caps the scan at 8 bytes, so a model with no zero byte yields 8 characters.
  return std::string(model, strnlen(model, kTargetModelSize));
}

uint8_t CommitVariant() { return Package.Block[kCommitVariantOffset]; }
uint8_t PatchByte6() { return Package.Block[kPatchByte6Offset]; }
uint8_t PatchByte5() { return Package.Block[kPatchByte5Offset]; }
uint8_t ForceFlag() { return Package.Block[kForceFlagOffset]; }
uint8_t StoredImageLayout() { return Package.Block[kImageLayoutOffset]; }

ModelGroup ModelGroupOf(const std::string &model) {
  // The groups are tried in order, and the first list that holds the model wins.
  if (InList(kGroup1, model)) return ModelGroup::Group1;
  if (InList(kGroup2, model)) return ModelGroup::Group2;
  if (InList(kGroup3, model)) return ModelGroup::Group3;
  return ModelGroup::None;
}

bool IsCaseAModel(const std::string &model) { return InList(kGroup2, model); }
