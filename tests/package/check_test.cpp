// CheckPackage: which blocks keep the package limits, and what a refusal says.
#include <gtest/gtest.h>

#include <functional>

#include "package/package.h"
#include "tests/package/package_fixture.h"

using namespace package_fixture;

namespace {

using Edit = std::function<void(std::vector<uint8_t> &)>;

// The block stays the default one except that its record is replaced by r.
Edit WithRecord(Record r) {
  return [r](std::vector<uint8_t> &b) { SetRecord(b, r); };
}

// This builds a headered block for target with record r and writes an image header carrying a
// six-byte triplet and headerCodeSize.
Edit Headered(const char *target, uint32_t headerCodeSize, Record r = Record{}) {
  return [=](std::vector<uint8_t> &b) {
    b = MakeBlock(target, "RA7D", 2, r);
    SetImageHeader(b, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}, headerCodeSize);
  };
}

// A raw block still gets headerCodeSize written at kHeaderCodeSizeOffset. The group 2 cases show
// those bytes are judged even when the image is raw.
Edit RawWithCodeSize(const char *target, uint32_t headerCodeSize) {
  return [=](std::vector<uint8_t> &b) {
    b = MakeBlock(target, "RA7D", 1);
    PutBigEndian(b, kHeaderCodeSizeOffset, headerCodeSize, 4);
  };
}

struct ValidCase {
  const char *what;
  Edit edit;
};

TEST(CheckPackage, AcceptsBlocksWithinEveryLimit) {
  // Edge values: a code size of 0x1FFFE0 plus the 0x20 header bytes ends exactly at 0x200000.
  // IdBlockOffset 0x1FFC00 is accepted while 0x1FFC01 is refused as reaching 0x200001, i.e. 0x400
  // past its offset. ChunkSize 1 passes where 0 is refused.
  const ValidCase cases[] = {
      {"the shipped configuration", [](std::vector<uint8_t> &) {}},
      {"raw transfer ending exactly at the end of the flash", WithRecord({0, 0x200000, 0x8000, 0x190000, 60, 0})},
      {"raw transfer from TransferStart 0x100 in whole chunks", WithRecord({0x100, 0x1F8100, 0x8000, 0x190000, 60, 0})},
      {"IdBlockOffset at its last place", WithRecord({0, 0x1A0000, 0x8000, 0x1FFC00, 60, 0})},
      {"ChunkSize 1", WithRecord({0, 0x1A0000, 1, 0x190000, 60, 0})},
      {"group 1, mode-2 commit from flash address 0",
       [](std::vector<uint8_t> &b) {
         b = MakeBlock("RMX-920", "RA7D", 1, {0, 0x100000, 0x8000, 0, 0, 0});
         SetCommitVariant(b, 'Y');
       }},
      {"group 1, mode-0 commit from TransferStart",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RPV-69B", "RA7D", 1, {0x8000, 0x108000, 0x8000, 0, 0, 0}); }},
      {"group 2 headered, code size filling the flash", Headered("RPX-610", 0x1FFFE0)},
      {"group 2 headered, odd length made even ends at the flash's end",
       Headered("RPX-610", 0x1000, {2, 0x1FFFFD, 0x8000, 0, 0, 0})},
      {"group 2 raw, header bytes give 0x200000", RawWithCodeSize("RPX-420", 0x1FFFE0)},
      {"group 3 headered image of 32 bytes in boot mode", Headered("RPX-660", 0, {0, 0x20, 0x8000, 0, 0, 0})},
      {"group 2 headered, commit of an odd length made even", Headered("RPX-610", 0x1000, {0x100, 0x10345, 0x8000, 0, 0, 0})},
      {"label of printable punctuation", [](std::vector<uint8_t> &b) { SetLabel(b, "~ !/"); }},
  };
  for (const ValidCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = MakeBlock();
    c.edit(b);
    // An empty message is how CheckPackage accepts a block.
    EXPECT_EQ(CheckPackage(b.data()), "");
  }
}

struct RefusedCase {
  const char *what;
  Edit edit;
  std::vector<const char *> mentions;  // field, value, limit
};

TEST(CheckPackage, RefusesEachBrokenLimitNamingFieldValueAndLimit) {
  // Each case breaks one limit of the default block, and mentions lists strings the message must
  // contain. Worked: a HeaderCodeSize of 0xFFFFFFF0 plus 0x20 is reported as 0x100000010, so the
  // sum does not wrap below the limit. A commit ending at 0x100 before its start 0x200 is reported
  // as 0xFFFFFF00 bytes.
  const RefusedCase cases[] = {
      {"signature field altered", [](std::vector<uint8_t> &b) { b[kPackageSignatureOffset + 2] = 'N'; },
       {"PackageSignature", "VEN F/W File", "VEM F/W File"}},
      {"signature without terminator", [](std::vector<uint8_t> &b) { b[kSignatureTerminatorOffset] = '!'; },
       {"PackageSignature", "zero byte"}},
      {"image kind neither release nor stand-in",
       [](std::vector<uint8_t> &b) { std::memcpy(&b[kImageKindOffset], "relxase", 8); },
       {"image kind", "relxase", "\"release\" or \"standin\""}},
      {"image kind without its zero byte", [](std::vector<uint8_t> &b) { b[kImageKindOffset + 7] = '!'; },
       {"image kind", "release!"}},
      {"run-time slot not zero", [](std::vector<uint8_t> &b) { b[kTransferLengthSlot + 1] = 5; },
       {"0x300025", "0x5", "zero"}},
      {"BootModeDrive slot not zero", [](std::vector<uint8_t> &b) { b[kBootModeDriveSlot] = 1; },
       {"0x300044", "zero"}},
      {"reserved byte not zero", [](std::vector<uint8_t> &b) { b[0x300000] = 0x80; }, {"0x300000", "0x80"}},
      {"layout 0", [](std::vector<uint8_t> &b) { b[kImageLayoutOffset] = 0; }, {"ImageLayout 0", "1", "2"}},
      {"layout 3", [](std::vector<uint8_t> &b) { b[kImageLayoutOffset] = 3; }, {"ImageLayout 3"}},
      {"empty target", [](std::vector<uint8_t> &b) { SetTarget(b, ""); }, {"TargetModel", "1 to 7"}},
      {"target of 8 characters", [](std::vector<uint8_t> &b) { SetTarget(b, "RPX-6500"); },
       {"TargetModel", "RPX-6500", "1 to 7"}},
      {"target with a control character", [](std::vector<uint8_t> &b) { SetTarget(b, "RPX\x01" "650"); },
       {"TargetModel", "\\x01"}},
      {"target no procedure covers", [](std::vector<uint8_t> &b) { SetTarget(b, "RPX-999"); },
       {"TargetModel", "RPX-999", "no transfer procedure"}},
      {"target in lower case", [](std::vector<uint8_t> &b) { SetTarget(b, "rpx-650"); },
       {"TargetModel", "rpx-650"}},
      {"label of 3 characters", [](std::vector<uint8_t> &b) { SetLabel(b, "RA7"); },
       {"VersionLabel", "RA7", "4 printable"}},
      {"label without terminator", [](std::vector<uint8_t> &b) { b[kVersionRecordOffset + 4] = 'X'; },
       {"VersionLabel", "RA7DX"}},
      {"label with a control character", [](std::vector<uint8_t> &b) { SetLabel(b, "RA\x7F" "D"); },
       {"VersionLabel", "\\x7F"}},
      {"ChunkSize 0", WithRecord({0, 0x1A0000, 0, 0x190000, 60, 0}), {"ChunkSize 0", "0xFFFF"}},
      {"IdBlockOffset one past", WithRecord({0, 0x1A0000, 0x8000, 0x1FFC01, 60, 0}),
       {"IdBlockOffset 0x1FFC01", "0x200001", "0x200000"}},
      {"IdBlockOffset near 4 GiB", WithRecord({0, 0x1A0000, 0x8000, 0xFFFFFF00, 60, 0}),
       {"IdBlockOffset 0xFFFFFF00", "0x200000"}},
      {"raw image beginning with the signature",
       [](std::vector<uint8_t> &b) { std::memcpy(&b[0], kPackageSignatureText, 14); },
       {"FirmwareImage bytes 0..13", "VEM F/W File", "raw"}},
      {"headered image without the signature", [](std::vector<uint8_t> &b) { b[kImageLayoutOffset] = 2; },
       {"FirmwareImage bytes 0..13", "headered"}},
      {"group 3 boot mode commits past its whole chunks", WithRecord({0x10, 0x1FFFF1, 0x8000, 0x190000, 60, 0}),
       {"drive in boot mode", "commit of 0x1FFFE1 bytes at flash address 0x10", "0x10 to 0x1F800F"}},
      {"group 3 boot mode, length near 4 GiB", WithRecord({0, 0xFFFFFFFF, 0x8000, 0x190000, 60, 0}),
       {"drive in boot mode", "end of the writes 0xFFFF8000", "0x200000"}},
      {"group 1 writes past the flash",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RPV-69B", "RA7D", 1, {1, 0x200000, 0x8000, 0, 0, 0}); },
       {"end of the writes 0x200001", "procedure 1", "past the flash, limit 0x200000"}},
      {"group 1 mode-0 commit length wraps",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RMX-920", "RA7D", 1, {0x200, 0x100, 0x80, 0, 0, 0}); },
       {"commit of 0xFFFFFF00 bytes at flash address 0x200", "covers bytes no write covers", "0x200 to 0x2FF"}},
      {"group 2 normal mode on a raw image",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RPX-630", "RA7D", 1, {0, 0x208000, 0x8000, 0, 0, 0}); },
       {"drive in normal mode", "end of the writes 0x208000", "procedure 2"}},
      {"group 2 boot mode, raw image header bytes past the flash", RawWithCodeSize("RPX-410", 0x1FFFE1),
       {"drive in boot mode", "HeaderCodeSize 0x1FFFE1", "0x200001", "limit 0x200000"}},
      {"group 2 boot mode, headered code size past the flash", Headered("RPX-410", 0x2FFFE1),
       {"drive in boot mode", "HeaderCodeSize 0x2FFFE1", "0x300001", "limit 0x200000"}},
      {"group 2 boot mode, code size wraps 32 bits", Headered("RPX-410", 0xFFFFFFF0),
       {"drive in boot mode", "HeaderCodeSize 0xFFFFFFF0", "0x100000010", "limit 0x200000"}},
      {"group 3 headered image in boot mode commits less than the header",
       Headered("RPX-660", 0x1000, {0x40, 0x1000, 0x8000, 0, 0, 0}),
       {"drive in boot mode", "commit of 0xFFFFFFE0 bytes at flash address 0x40", "covers bytes no write covers"}},
      {"group 2 normal mode headered, odd length made even past the flash",
       Headered("RPX-620", 0x1000, {3, 0x1FFFFD, 0x8000, 0, 0, 0}),
       {"drive in normal mode", "end of the writes 0x200001"}},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = MakeBlock();
    c.edit(b);
    std::string message = CheckPackage(b.data());
    ASSERT_NE(message, "");
    // A refusal is a single line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    // Each mention is searched on its own, so their order in the message does not matter.
    for (const char *m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message << " / " << m;
  }
}

}  // namespace

namespace {

// Only a block marked as a release counts as one; the stand-in's mark and any
// damaged mark keep the program to emulated drives.
TEST(CarriesStandinImage, OnlyTheReleaseMarkLetsAnImageOut) {
  const std::pair<const char *, bool> cases[] = {
      {"release", false}, {"standin", true}, {"Release", true}, {"\0\0\0\0\0\0\0", true}};
  for (const auto &[mark, standin] : cases) {
    SCOPED_TRACE(mark);
    std::vector<uint8_t> b = MakeBlock();
    // kImageKindSize bytes are copied, so each mark overwrites the whole field, its zero byte
    // included.
    std::memcpy(&b[kImageKindOffset], mark, kImageKindSize);
    EXPECT_EQ(CarriesStandinImage(b.data()), standin);
  }
}

}  // namespace
