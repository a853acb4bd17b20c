// The firmware package: one contiguous block holding the firmware image and
// the release's configuration, and the operations that decode it.
// The block is read-only; every value derived from it at run time lives in
// `Package`, never in the block's own run-time slots (they stay zero).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Block layout (offsets from the first byte of the image).
constexpr uint32_t kImageSize = 0x300000;
constexpr uint32_t kCommitVariantOffset = 0x300001;
constexpr uint32_t kPatchByte6Offset = 0x300002;
constexpr uint32_t kPatchByte5Offset = 0x300003;
constexpr uint32_t kTargetModelOffset = 0x300004, kTargetModelSize = 8;
constexpr uint32_t kVersionRecordOffset = 0x30000C, kVersionRecordSize = 20;
constexpr uint32_t kTransferStartSlot = 0x300020;
constexpr uint32_t kTransferLengthSlot = 0x300024;
constexpr uint32_t kChunkSizeSlot = 0x300028;
constexpr uint32_t kProgressMaxSlot = 0x30002C;
constexpr uint32_t kForceFlagOffset = 0x300035;
constexpr uint32_t kFlashSizeSlot = 0x300038;
constexpr uint32_t kBusyFlagSlot = 0x30003C;
constexpr uint32_t kAspiModuleSlot = 0x300040;
constexpr uint32_t kBootModeDriveSlot = 0x300044;
constexpr uint32_t kLongCommandModeSlot = 0x300045;
constexpr uint32_t kImageLayoutOffset = 0x300046;
constexpr uint32_t kPackageSignatureOffset = 0x300047, kPackageSignatureSize = 14;
constexpr uint32_t kSignatureTerminatorOffset = 0x300055;
// The image record follows the terminator: what kind of image the block
// carries (kImageKindRelease or kImageKindStandin, 8 bytes) and the SHA-256
// of its 0x300000 bytes. The bytes before it keep their places.
constexpr uint32_t kImageKindOffset = 0x300056, kImageKindSize = 8;
constexpr uint32_t kImageDigestOffset = 0x30005E, kImageDigestSize = 32;
constexpr uint32_t kBlockSize = 0x30007E;  // all of the above, as varnok-pack writes it
constexpr char kImageKindRelease[] = "release";  // with its zero byte, 8 bytes
constexpr char kImageKindStandin[] = "standin";

// VersionRecord fields, relative to kVersionRecordOffset; big-endian.
constexpr uint32_t kRecordLabel = 0, kRecordLabelTerminator = 4;
constexpr uint32_t kRecordTransferStart = 5;   // 16 bits
constexpr uint32_t kRecordTransferLength = 7;  // 32 bits
constexpr uint32_t kRecordChunkSize = 11;      // 16 bits
constexpr uint32_t kRecordIdBlockOffset = 13;  // 32 bits
constexpr uint32_t kRecordByte17 = 17;         // stored, never read
constexpr uint32_t kRecordProgressMax = 18;    // 16 bits

// ImageHeader of a headered image, at image offset 0.
constexpr uint32_t kHeaderIdTriplet = 14;
constexpr uint32_t kHeaderCodeSizeOffset = 26;  // 32 bits, big-endian
constexpr uint32_t kImageHeaderSize = 32;

// Raw data area and the identification block inside it.
constexpr uint32_t kRawDataStart = 0x100000, kRawDataSize = 0x200000;
constexpr uint32_t kIdBlockSize = 0x400, kIdTripletInIdBlock = 0x3FA;
constexpr uint32_t kIdTripletSize = 6;

constexpr uint8_t kLayoutRaw = 1, kLayoutHeadered = 2;
constexpr char kPackageSignatureText[] = "VEM F/W File  ";  // 14 characters
constexpr uint8_t kCommitVariantMode2 = 'Y';
constexpr uint32_t kHeaderChunkSize = 0x8000;
constexpr uint32_t kGroup3TransferLength = 0x1A0000;

struct TransferParametersT {
  uint32_t TransferStart, TransferLength, ChunkSize, ProgressMax;
};

using ImageDigest = std::array<uint8_t, kImageDigestSize>;
// The SHA-256 of `size` bytes. package/ computes none itself: the caller
// passes one from a hash library it links.
using Sha256Function = ImageDigest (*)(const uint8_t *data, size_t size);

struct PackageState {
  const uint8_t *Block = nullptr;  // the package in use: the shipped one, or a test's own
  Sha256Function Sha256 = nullptr;  // set: the start-up check compares the image's digest
  TransferParametersT TransferParameters{};
  uint32_t IdBlockOffset = 0, HeaderCodeSize = 0, FlashSize = 0;
  uint8_t ImageLayout = 0;  // starts at the block's stored value
};
extern PackageState Package;

// Makes `block` (kBlockSize bytes) the package in use and clears every
// derived value; ImageLayout starts at the block's stored byte. With `sha256`
// the start-up check also compares the image with its recorded digest.
// Tests call it as their reset.
void UsePackage(const uint8_t *block, Sha256Function sha256 = nullptr);

struct RevisionLetters {
  char FirstLetter;
  char SecondLetter;
  uint8_t VersionNumber;
};
// First and second label characters upper-cased, and the VersionNumber of the
// third and fourth characters as stored.
RevisionLetters DecodeVersionLabel();
// ((c3 - 0x30) * 10 + (c4 - 0x30)) mod 256.
uint8_t VersionNumberOf(uint8_t c3, uint8_t c4);
// The label's (at most) four characters, a-z upper-cased.
std::string VersionLabelText();

// Sets TransferStart, TransferLength, ChunkSize, ProgressMax and
// IdBlockOffset from the VersionRecord.
void ReadVersionRecord();
// Sets TransferStart 0, HeaderCodeSize from image bytes 26..29,
// TransferLength HeaderCodeSize + 32, ChunkSize 0x8000; leaves the rest.
void ReadImageHeader();
// Sets ImageLayout 2 when image bytes 0..13 equal the PackageSignature;
// otherwise leaves it alone.
void DetectImageLayout();
// Image offset of data offset 0: 0 for a headered image, 0x100000 for a raw
// one and for any other value, so an unknown layout never reads the header.
uint32_t ImageDataStart(uint8_t layout);

const uint8_t *FirmwareImage();
// Image offset 0x100000 + IdBlockOffset + 0x3FA, whatever the layout.
const uint8_t *RawIdTriplet();
// Image bytes 14..19.
const uint8_t *HeaderIdTriplet();

std::string TargetModel();  // up to the zero byte, at most 8 characters
uint8_t CommitVariant();
uint8_t PatchByte6();
uint8_t PatchByte5();
uint8_t ForceFlag();
uint8_t StoredImageLayout();

enum class ModelGroup { None, Group1, Group2, Group3 };
ModelGroup ModelGroupOf(const std::string &model);
// Targets whose boot-mode transfer takes its parameters from the image header.
bool IsCaseAModel(const std::string &model);

// "" when the block keeps every limit of a valid package, else one line
// naming the field, its value and the limit it breaks.
std::string CheckPackage(const uint8_t *block);
// "" when the block's recorded digest is the SHA-256 of its image, else one
// line naming the image's digest and the recorded one.
std::string CheckImageDigest(const uint8_t *block, Sha256Function sha256);
// The start-up check of the package in use: CheckPackage, then the digest
// when UsePackage was given a hash function.
std::string CheckPackageInUse();
// True unless the block's image record says it carries a firmware release
// (the generated stand-in, or a record that says nothing readable).
bool CarriesStandinImage(const uint8_t *block);
std::string DigestText(const uint8_t *digest);  // 64 lower-case hex digits

uint32_t ReadBigEndian16(const uint8_t *p);
uint32_t ReadBigEndian32(const uint8_t *p);
