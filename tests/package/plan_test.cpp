// The transfer plan: what each package writes and commits, and which plans
// the package check refuses before any drive is touched.
#include <gtest/gtest.h>

#include <functional>

#include "package/package.h"
#include "package/shipped.h"
#include "package/transfer_plan.h"
#include "tests/package/package_fixture.h"

using namespace package_fixture;

namespace {

using Block = std::vector<uint8_t>;

// Starts from a layout-2 block, which MakeBlock gives an empty triplet and code size 0. It then
// overwrites that header with a fixed nonzero triplet and the given HeaderCodeSize, while `r`
// supplies the version record's transfer fields.
Block Headered(const char *target, uint32_t headerCodeSize, Record r) {
  Block b = MakeBlock(target, "RA7D", 2, r);
  SetImageHeader(b, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}, headerCodeSize);
  return b;
}

// Takes the block by value so it can wrap a MakeBlock call directly and hand back the changed
// copy.
Block WithCommitVariant(Block b, uint8_t variant) {
  SetCommitVariant(b, variant);
  return b;
}

// The plan the update makes for `block` on a drive in this mode, derived as
// at start-up.
TransferPlan PlanFor(const uint8_t *block, uint8_t bootMode) {
  // The calls run in start-up order: choose the package, derive its parameters for this boot mode,
  // then plan. Choosing nullptr afterwards keeps the next test from starting with this block still
  // chosen.
  UsePackage(block);
  DerivePackageParameters(bootMode);
  TransferPlan plan = PlanTransfer(bootMode);
  UsePackage(nullptr);
  return plan;
}

struct Write {
  uint32_t index, address, length, imageOffset;
};

// Checks the write count, then only the listed indices, so a test can pin the first, second and
// last writes without spelling out all of them.
void ExpectWrites(const TransferPlan &plan, uint32_t count, std::initializer_list<Write> writes) {
  EXPECT_EQ(plan.writeCount, count);
  for (const Write &w : writes) {
    const FlashWrite got = PlannedWrite(plan, w.index);
    EXPECT_EQ(got.address, w.address) << "write " << w.index;
    EXPECT_EQ(got.length, w.length) << "write " << w.index;
    EXPECT_EQ(got.imageOffset, w.imageOffset) << "write " << w.index;
  }
}

// The default record gives 0x1A0000 / 0x8000 = 52 chunks, write i at address i * 0x8000 (write 51
// at 0x198000), each read 0x100000 further into the block. Both modes reach the same writes and
// commit through different procedures, and an empty judgement means no problem was found.
TEST(TransferPlan, ShippedPackageWrites52ChunksAndCommitsThemInEitherMode) {
  const TransferPlan normal = PlanFor(FirmwarePackageBlock, 0);
  EXPECT_EQ(normal.procedure, Procedure::FixedLengthRawChunksVariantCommit);
  EXPECT_FALSE(normal.holdAndStop);
  const TransferPlan boot = PlanFor(FirmwarePackageBlock, 1);
  EXPECT_EQ(boot.procedure, Procedure::StopThenByLayout);
  EXPECT_FALSE(boot.holdAndStop);
  for (const TransferPlan &plan : {normal, boot}) {
    ExpectWrites(plan, 52, {{0, 0, 0x8000, 0x100000}, {1, 0x8000, 0x8000, 0x108000}, {51, 0x198000, 0x8000, 0x298000}});
    EXPECT_EQ(plan.commitAddress, 0u);
    EXPECT_EQ(plan.commitLength, 0x1A0000u);
    EXPECT_EQ(plan.commitMode, 0);
    EXPECT_FALSE(plan.commitExamined);
    EXPECT_EQ(JudgeTransferPlan(plan), "");
  }
}

// TransferStart 0x100 and length 0x10345 give two full chunks and a remainder of 0x345, rounded up
// to 0x346. The image offset equals the flash address here, so the transfer ends at 0x100 +
// 0x10346.
TEST(TransferPlan, HeaderedImageEndsWithAShortWriteOfTheLengthMadeEven) {
  const Block b = Headered("RPX-610", 0x1000, {0x100, 2 * 0x8000 + 0x345, 0x8000, 0, 0, 0});
  const TransferPlan normal = PlanFor(b.data(), 0);
  EXPECT_TRUE(normal.holdAndStop);
  ExpectWrites(normal, 3, {{0, 0x100, 0x8000, 0x100}, {1, 0x8100, 0x8000, 0x8100}, {2, 0x10100, 0x346, 0x10100}});
  EXPECT_EQ(normal.commitAddress, 0x100u);
  EXPECT_EQ(normal.commitLength, 2 * 0x8000u + 0x346);
  EXPECT_EQ(normal.transferLengthAfter, 0x100u + 2 * 0x8000 + 0x346);
  // In boot mode the header gives the transfer: its code and itself.
  const TransferPlan boot = PlanFor(b.data(), 1);
  // One write from address 0 of HeaderCodeSize 0x1000 plus the 32-byte header, 0x1020 bytes.
  ExpectWrites(boot, 1, {{0, 0, 0x1020, 0}});
  EXPECT_EQ(boot.commitLength, 0x1020u);
}

// 0x100000 / 0x8000 = 32 writes, the last at 31 * 0x8000 = 0xF8000, read from 0xF8000 + 0x100000.
// Variant 'Y' turns the commit into mode 2, examined and starting at address 0.
TEST(TransferPlan, ModeTwoCommitIsExaminedAndCoversFromAddressZero) {
  const Block b = WithCommitVariant(MakeBlock("RMX-920", "RA7D", 1, {0, 0x100000, 0x8000, 0, 0, 0}), 'Y');
  const TransferPlan plan = PlanFor(b.data(), 1);  // group 1 keeps procedure 1 in boot mode
  EXPECT_EQ(plan.procedure, Procedure::RawChunksVariantCommit);
  ExpectWrites(plan, 32, {{31, 0xF8000, 0x8000, 0x1F8000}});
  EXPECT_EQ(plan.commitAddress, 0u);
  EXPECT_EQ(plan.commitLength, 0x100000u);
  EXPECT_EQ(plan.commitMode, 2);
  EXPECT_TRUE(plan.commitExamined);
}

// The block is built by a function so each case gets a fresh copy, and every entry of `mentions`
// must occur somewhere in the refusal text.
struct PackageCase {
  const char *what;
  std::function<Block()> block;
  std::vector<const char *> mentions;  // empty: accepted
};

// Record fields in order: TransferStart, TransferLength, ChunkSize, IdBlockOffset, ProgressMax,
// Byte17. For ChunkSize 0xFFFF, 0x1A0000 / 0xFFFF gives 26 whole writes covering 0x0 to 0x19FFE5,
// so the last 26 bytes of the 0x1A0000 commit are uncovered. With TransferStart 0x8000, the writes
// cover 0x8000 to 0x1A7FFF but the mode-2 commit starts at 0. In the last case, HeaderCodeSize
// 0x280000 - 32 plus the header reaches 0x280000.
TEST(TransferPlan, CheckRefusesPlansThatCannotGiveAWorkingDrive) {
  const PackageCase cases[] = {
      {"shipped package", [] { return Block(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize); }, {}},
      {"group 1 raw, mode-0 commit", [] { return MakeBlock("RPV-690", "RA7D", 1, {0x8000, 0x108000, 0x8000, 0, 60, 0}); },
       {}},
      {"group 1 raw, mode-2 commit from 0",
       [] { return WithCommitVariant(MakeBlock("TMX-910", "RA7D", 1, {0, 0x1A0000, 0x8000, 0, 60, 0}), 'Y'); }, {}},
      {"group 2 raw, code size in bytes 26..29",
       [] {
         Block b = MakeBlock("RPX-630", "RA7D", 1);
         // Stores 0x1A0000 minus the header size in bytes 26..29. Without it the boot-mode
         // procedure writes nothing, as in the raw RPX-610 case below.
         SetRawCodeSizeForBootMode(b, 0x1A0000);
         return b;
       },
       {}},
      {"group 2 headered, both modes", [] { return Headered("RPX-410", 0x19FFE0, {0, 0x1A0000, 0x8000, 0, 60, 0}); },
       {}},
      {"group 3 raw, mode-2 commit", [] { return WithCommitVariant(MakeBlock("RPX-660", "RA7D", 1), 'Y'); }, {}},
      {"group 3 headered", [] { return Headered("RPX-650", 0, {0, 0x1A0000, 0x8000, 0, 60, 0}); }, {}},
      // The four packages that passed before and cannot work.
      {"ChunkSize 0xFFFF", [] { return MakeBlock("RPX-650", "RA7D", 1, {0, 0x1A0000, 0xFFFF, 0x190000, 60, 0}); },
       {"drive in normal mode", "26 writes of 0xFFFF bytes", "commit of 0x1A0000 bytes at flash address 0x0",
        "covers bytes no write covers", "0x0 to 0x19FFE5"}},
      {"group 1, commit variant Y, TransferStart 0x8000",
       [] { return WithCommitVariant(MakeBlock("RMX-920", "RA7D", 1, {0x8000, 0x1A0000, 0x8000, 0, 60, 0}), 'Y'); },
       {"commit of 0x1A0000 bytes at flash address 0x0 (mode 2", "covers bytes no write covers",
        "0x8000 to 0x1A7FFF"}},
      {"raw RPX-610 package on a boot-mode drive", [] { return MakeBlock("RPX-610", "RA7D", 1); },
       {"drive in boot mode", "procedure 2 writes nothing", "at least one chunk"}},
      {"headered group-2 transfer of 0x280000 bytes",
       [] { return Headered("RPX-620", 0x1000, {0, 0x280000, 0x8000, 0, 60, 0}); },
       {"drive in normal mode", "end of the writes 0x280000", "past the flash, limit 0x200000"}},
      {"headered group-2 boot transfer of 0x280000 bytes",
       [] { return Headered("RPX-620", 0x280000 - 32, {0, 0x1A0000, 0x8000, 0, 60, 0}); },
       {"drive in boot mode", "HeaderCodeSize 0x27FFE0", "0x280000", "limit 0x200000"}},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop.
  for (const PackageCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Block b = c.block();
    const std::string problem = CheckPackage(b.data());
    if (c.mentions.empty()) {
      EXPECT_EQ(problem, "");
      continue;
    }
    // A refusal is one line of text, and each mention is looked up in that line.
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    for (const char *m : c.mentions) EXPECT_NE(problem.find(m), std::string::npos) << problem << " / " << m;
  }
}

}  // namespace
