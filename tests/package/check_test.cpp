// CheckPackage: which blocks keep the package limits, and what a refusal says.
#include <gtest/gtest.h>

#include <functional>

#include "package/package.h"
#include "tests/package/package_fixture.h"

using namespace package_fixture;

namespace {

using Edit = std::function<void(std::vector<uint8_t> &)>;

Edit WithRecord(Record r) {
  return [r](std::vector<uint8_t> &b) { SetRecord(b, r); };
}

Edit Headered(const char *target, uint32_t headerCodeSize, Record r = Record{}) {
  return [=](std::vector<uint8_t> &b) {
    b = MakeBlock(target, "RA7D", 2, r);
    SetImageHeader(b, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}, headerCodeSize);
  };
}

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
  const ValidCase cases[] = {
      {"the shipped configuration", [](std::vector<uint8_t> &) {}},
      {"raw transfer ending exactly at the limit", WithRecord({0x100, 0x1FFF00, 0x8000, 0x190000, 60, 0})},
      {"IdBlockOffset at its last place", WithRecord({0, 0x1A0000, 0x8000, 0x1FFC00, 60, 0})},
      {"ChunkSize 1 and 0xFFFF",
       [](std::vector<uint8_t> &b) {
         SetRecord(b, {0, 0x1A0000, 1, 0x190000, 60, 0});
         ASSERT_EQ(CheckPackage(b.data()), "");
         SetRecord(b, {0, 0x1A0000, 0xFFFF, 0x190000, 60, 0});
       }},
      {"group 1, mode-2 commit with TransferLength below TransferStart",
       [](std::vector<uint8_t> &b) {
         b = MakeBlock("RMX-920", "RA7D", 1, {0x200, 0x100, 0x80, 0, 0, 0});
         SetCommitVariant(b, 'Y');
       }},
      {"group 2 headered, code size filling the image", Headered("RPX-610", 0x2FFFE0)},
      {"group 2 headered, odd length made even ends at the limit",
       Headered("RPX-610", 0x1000, {2, 0x2FFFFD, 0x8000, 0, 0, 0})},
      {"group 2 raw, header bytes give 0x200000", RawWithCodeSize("RPX-420", 0x1FFFE0)},
      {"group 3 headered image of 32 bytes in boot mode", Headered("RPX-660", 0, {0, 0x20, 0x8000, 0, 0, 0})},
      {"group 2 headered, commit of an odd length made even", Headered("RPX-610", 0x1000, {0x100, 0x10345, 0x8000, 0, 0, 0})},
      {"label of printable punctuation", [](std::vector<uint8_t> &b) { SetLabel(b, "~ !/"); }},
  };
  for (const ValidCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = MakeBlock();
    c.edit(b);
    EXPECT_EQ(CheckPackage(b.data()), "");
  }
}

struct RefusedCase {
  const char *what;
  Edit edit;
  std::vector<const char *> mentions;  // field, value, limit
};

TEST(CheckPackage, RefusesEachBrokenLimitNamingFieldValueAndLimit) {
  const RefusedCase cases[] = {
      {"signature field altered", [](std::vector<uint8_t> &b) { b[kPackageSignatureOffset + 2] = 'N'; },
       {"PackageSignature", "VEN F/W File", "VEM F/W File"}},
      {"signature without terminator", [](std::vector<uint8_t> &b) { b[kSignatureTerminatorOffset] = '!'; },
       {"PackageSignature", "zero byte"}},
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
      {"group 3 boot mode reads past the raw area",
       WithRecord({0x10, 0x1FFFF1, 0x8000, 0x190000, 60, 0}),
       {"TransferStart + TransferLength = 0x200001", "procedure 2 in boot mode", "0x200000"}},
      {"group 3 boot mode, length near 4 GiB", WithRecord({0, 0xFFFFFFFF, 0x8000, 0x190000, 60, 0}),
       {"0xFFFFFFFF", "0x200000"}},
      {"group 1 reads past the raw area",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RPV-69B", "RA7D", 1, {1, 0x200000, 0x8000, 0, 0, 0}); },
       {"TransferStart + TransferLength = 0x200001", "procedure 1"}},
      {"group 1 mode-0 commit would wrap",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RMX-920", "RA7D", 1, {0x200, 0x100, 0x80, 0, 0, 0}); },
       {"TransferLength 0x100", "TransferStart", "wrap"}},
      {"group 2 normal mode on a raw image",
       [](std::vector<uint8_t> &b) { b = MakeBlock("RPX-630", "RA7D", 1, {0, 0x200001, 0x8000, 0, 0, 0}); },
       {"0x200001", "procedure 2 in normal mode"}},
      {"group 2 boot mode, raw image header bytes too large", RawWithCodeSize("RPX-410", 0x1FFFE1),
       {"HeaderCodeSize 0x1FFFE1", "0x200001", "0x200000"}},
      {"group 2 boot mode, headered code size too large", Headered("RPX-410", 0x2FFFE1),
       {"made even = 0x300002", "HeaderCodeSize 0x2FFFE1", "0x300000"}},
      {"group 2 boot mode, code size wraps 32 bits", Headered("RPX-410", 0xFFFFFFF0),
       {"HeaderCodeSize 0xFFFFFFF0", "0x300000"}},
      {"group 3 headered image in boot mode commits 32 bytes of it",
       Headered("RPX-660", 0x1000, {0, 0x2FFFFF, 0x8000, 0, 0, 0}),
       {"commit of 0x20 bytes at 0x0", "procedure 2 in boot mode", "does not cover"}},
      {"group 3 headered image in boot mode, commit length wraps",
       Headered("RPX-660", 0x1000, {0x40, 0x1000, 0x8000, 0, 0, 0}),
       {"commit length -32", "TransferStart 0x40", "wrap"}},
      {"group 2 normal mode headered, odd length made even past the image",
       Headered("RPX-620", 0x1000, {3, 0x2FFFFD, 0x8000, 0, 0, 0}),
       {"made even = 0x300001", "procedure 2 in normal mode"}},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = MakeBlock();
    c.edit(b);
    std::string message = CheckPackage(b.data());
    ASSERT_NE(message, "");
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (const char *m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message << " / " << m;
  }
}

}  // namespace
