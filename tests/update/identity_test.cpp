/*
 * Tests the check of a drive's identity triplet against a firmware package. Each case gives the
 * emulated drive a triplet and a page of known bytes, builds a package block with raw and header
 * triplets and a force flag, and runs CheckDriveIdentity. It then compares the verdict, the traced
 * commands and the page read back afterwards. Two smaller tests call IsValidTriplet and
 * TripletsMatch directly.
 */
#include <cstring>
#include <vector>

#include "drive/commands.h"
#include "package/identity.h"
#include "tests/drive/drive_fixture.h"
#include "tests/package/package_fixture.h"

using namespace package_fixture;

namespace {

using Triplet = std::vector<uint8_t>;
const Triplet kShipped = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};
// Same first and last pairs as kShipped, and its middle pair still adds up to 255 (0x03 + 0xFC),
// so it is valid but does not match.
const Triplet kOtherValid = {0x41, 0xBE, 0x03, 0xFC, 0x01, 0xFE};
// Only the last byte differs from kShipped: 0x01 + 0xFF is 0x100, so it fails the pair rule.
const Triplet kInvalidImage = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFF};
const Triplet kZero = {0, 0, 0, 0, 0, 0};
// Each pair adds up to 255 (0x10 + 0xEF), and it differs from kShipped, so a case can tell whether
// the header or the raw triplet was copied.
const Triplet kHeaderOnly = {0x10, 0xEF, 0x20, 0xDF, 0x30, 0xCF};

struct IdentityCase {
  const char* name;
  Triplet drive;
  uint8_t layout;
  Triplet raw;     // image triplet at the raw position
  Triplet header;  // header triplet (layout 2 only)
  uint8_t force;
  uint8_t driveLetter;
  uint8_t info0;
  bool pageReadFails;
  IdentityVerdict verdict;
  // True when the page read command must appear in the trace.
  bool pageRead;
  // A write command is expected exactly when this differs from drive.
  Triplet driveAfter;  // the drive's triplet afterwards; written back when it changed
};

const IdentityCase kCases[] = {
    {"Matching", kShipped, 1, kShipped, {}, 0, 'R', 0, false, IdentityVerdict::Append, true, kShipped},
    {"DifferingRefused", kOtherValid, 1, kShipped, {}, 0, 'R', 0, false, IdentityVerdict::Skip, true, kOtherValid},
    {"DifferingForced", kOtherValid, 1, kShipped, {}, 1, 'R', 0, false, IdentityVerdict::Append, true, kOtherValid},
    {"BlankDriveTakesTheImageTriplet", kZero, 1, kShipped, {}, 0, 'R', 0, false, IdentityVerdict::Append, true,
     kShipped},
    {"InvalidImageTripletWritesNothing", kShipped, 1, kInvalidImage, {}, 0, 'R', 0, false, IdentityVerdict::Append,
     true, kShipped},
    {"BothInvalidWritesNothing", kZero, 1, kInvalidImage, {}, 0, 'R', 0, false, IdentityVerdict::Append, true, kZero},
    {"LowerCaseDriveLetterIsRefusedUnread", kShipped, 1, kShipped, {}, 0, 'r', 0, false, IdentityVerdict::Skip, false,
     kShipped},
    {"OtherDriveLetterIsRefusedUnread", kShipped, 1, kShipped, {}, 0, 'B', 0, false, IdentityVerdict::Skip, false,
     kShipped},
    {"WInRawImageStopsAfterThePageRead", kZero, 1, kShipped, {}, 0, 'R', 'W', false, IdentityVerdict::AppendAndStop,
     true, kZero},
    {"LowerCaseWHasNoEffect", kOtherValid, 1, kShipped, {}, 0, 'R', 'w', false, IdentityVerdict::Skip, true,
     kOtherValid},
    {"WHasNoEffectOnAHeaderedImage", kOtherValid, 2, kShipped, kShipped, 0, 'R', 'W', false, IdentityVerdict::Skip,
     true, kOtherValid},
    {"HeaderedMatching", kShipped, 2, kInvalidImage, kShipped, 0, 'R', 0, false, IdentityVerdict::Append, true,
     kShipped},
    {"HeaderedDifferingForced", kOtherValid, 2, kShipped, kShipped, 1, 'R', 0, false, IdentityVerdict::Append, true,
     kOtherValid},
    {"HeaderedInvalidHeaderReplacesAValidDriveTriplet", kOtherValid, 2, kShipped, kInvalidImage, 0, 'R', 0, false,
     IdentityVerdict::Append, true, kShipped},
    {"HeaderedBlankDriveTakesTheRawTripletNotTheHeader", kZero, 2, kShipped, kHeaderOnly, 0, 'R', 0, false,
     IdentityVerdict::Append, true, kShipped},
    {"UnknownLayoutAcceptsAfterThePageRead", kZero, 3, kShipped, {}, 0, 'R', 0, false, IdentityVerdict::Append, true,
     kZero},
    {"FailedPageReadIsNeverWrittenBack", kZero, 1, kShipped, {}, 0, 'R', 0, true, IdentityVerdict::Skip, true, kZero},
};

// Two uppercase hex digits per byte, so {0x41, 0xBE} gives "41BE". The three-byte buffer holds two
// digits and the terminator.
std::string Hex(const Triplet& t) {
  std::string s;
  char b[3];
  for (uint8_t v : t) {
    snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

}  // namespace

class IdentityTest : public DriveTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, GivesItsVerdictAndWritesOnlyWhereDue) {
  const IdentityCase& c = GetParam();
  LoadOneDrive("set d triplet " + Hex(c.drive) + "\n" +
               (c.pageReadFails ? "fault d fail read-page nth 1 status err sense 5/24/00\n" : ""));
  // A page whose every byte is known, to see that bytes 0 to 121 go back as read.
  uint8_t page[128];
  for (int i = 0; i < 122; ++i) page[i] = static_cast<uint8_t>(0x80 ^ (i * 3));
  std::memcpy(page + 122, c.drive.data(), 6);
  ASSERT_EQ(Emu().WritePage(0, 0, page), 0);

  // Only layout 2 gets a headered block; layouts 1 and 3 are both built as 1.
  std::vector<uint8_t> block = MakeBlock("RPX-650", "RA7D", c.layout == 2 ? 2 : 1);
  SetRawIdTriplet(block, 0x190000, c.raw);
  if (c.layout == 2) SetImageHeader(block, c.header, 0);
  SetForceFlag(block, c.force);
  UsePackage(block.data());
  ReadVersionRecord();
  // Set last, so the check sees the case's layout, including 3, which has no block of its own.
  Package.ImageLayout = c.layout;

  EXPECT_EQ(CheckDriveIdentity(c.driveLetter, c.info0, 'R'), c.verdict);

  // The FailedPageReadIsNeverWrittenBack case keeps kZero on both sides, so only the read is
  // expected.
  const bool written = c.driveAfter != c.drive;
  std::vector<std::string> expected;
  if (c.pageRead) expected.push_back("0:0 F30F02000000070080000000");
  if (written) expected.push_back("0:0 F30F01000000070080000000");
  EXPECT_EQ(TracedCdbs(), expected);

  uint8_t after[128];
  ASSERT_EQ(Emu().ReadPage(0, 0, after), 0);
  EXPECT_EQ(Triplet(after + 122, after + 128), c.driveAfter);
  // Only the triplet bytes may change; the rest must go back exactly as read.
  EXPECT_EQ(std::memcmp(after, page, 122), 0) << "bytes 0 to 121 changed";
}

INSTANTIATE_TEST_SUITE_P(Identity, IdentityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValidityCase {
  Triplet triplet;
  bool valid;
};

// 0x80 + 0x80 is 0x100, so the third case fails on its first pair alone.
TEST(IdTriplet, IsValidWhenEachPairAddsUpTo255) {
  const ValidityCase cases[] = {
      {{0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}, true}, {{0x00, 0xFF, 0x7F, 0x80, 0xFF, 0x00}, true},
      {{0x80, 0x80, 0x02, 0xFD, 0x01, 0xFE}, false}, {{0, 0, 0, 0, 0, 0}, false},
      {{0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFF}, false}, {{0x41, 0xBE, 0x02, 0xFE, 0x01, 0xFE}, false},
  };
  for (const ValidityCase& c : cases) EXPECT_EQ(IsValidTriplet(c.triplet.data()), c.valid) << Hex(c.triplet);
}

TEST(IdTriplet, MatchIgnoresTheComplements) {
  const Triplet a = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};
  // Only the first byte of each pair is compared, so zeroed complements still match a. In c, byte
  // 4 is 0x02 against 0x01, which is enough to differ.
  const Triplet b = {0x41, 0x00, 0x02, 0x00, 0x01, 0x00};
  const Triplet c = {0x41, 0xBE, 0x02, 0xFD, 0x02, 0xFD};
  EXPECT_TRUE(TripletsMatch(a.data(), b.data()));
  EXPECT_FALSE(TripletsMatch(a.data(), c.data()));
}
