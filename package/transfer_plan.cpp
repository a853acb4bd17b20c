/*
 * Turns the package's TransferParameters and target model into a TransferPlan, and checks that
 * plan. PlanTransfer picks a procedure with SelectProcedure and works on a copy of
 * Package.TransferParameters. From it, it fills the write geometry (first address, chunk size,
 * count, last length, image base) and the commit. PlannedWrite derives write i from that geometry,
 * and JudgeTransferPlan checks the same geometry against the flash and image limits and the commit
 * against the bytes written. DerivePackageParameters decides which package records are read for a
 * boot-mode or normal-mode drive.
 */
#include "package/transfer_plan.h"

#include <cstdio>

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  // With the prefix, a 64-bit value needs at most 18 characters plus the NUL, so 24 bytes always
  // hold it.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The numbers are the ones the enum's comments give each procedure; they only appear in
// JudgeTransferPlan's messages.
const char *ProcedureName(Procedure p) {
  switch (p) {
    case Procedure::RawChunksVariantCommit: return "procedure 1";
    case Procedure::StopThenByLayout: return "procedure 2";
    case Procedure::FixedLengthRawChunksVariantCommit: return "procedure 3";
    default: return "no procedure";
  }
}

// Whole chunks from the raw data area; a short rest is not written.
void PlanWholeChunks(TransferPlan &plan, const TransferParametersT &t) {
  plan.firstAddress = t.TransferStart;
  plan.chunkSize = t.ChunkSize;
  // Integer division drops the rest: TransferLength 0x1050 with ChunkSize 0x400 gives 4 writes,
  // and the last 0x50 bytes are not written. A zero chunk size gives no writes, which
  // JudgeTransferPlan reports.
  plan.writeCount = t.ChunkSize ? t.TransferLength / t.ChunkSize : 0;
  // Every write, the last one too, is a whole chunk.
  plan.lastLength = t.ChunkSize;
  // Flash address a's byte comes from image offset kRawDataStart + a, as PlannedWrite computes it.
  plan.imageBase = kRawDataStart;
}

// Procedures 1 and 3 commit with mode 2 (examined) or mode 0 (not examined).
void PlanVariantCommit(TransferPlan &plan, uint32_t start, uint32_t length) {
  // Mode 2 commits `length` bytes from flash address 0 and marks the commit examined. Otherwise
  // commitMode and commitExamined keep their defaults (0, false), and the commit runs from start
  // up to `length`.
  if (CommitVariant() == kCommitVariantMode2) {
    plan.commitAddress = 0;
    plan.commitLength = length;
    plan.commitMode = 2;
    plan.commitExamined = true;
  } else {
    plan.commitAddress = start;
    plan.commitLength = length - start;
  }
}

}  // namespace

// The order of the tests decides: group 1 wins even in boot mode, and group 2 or any boot-mode
// drive comes next. So a group 3 drive in boot mode gets procedure 2, not 3.
Procedure SelectProcedure(const std::string &targetModel, bool bootMode) {
  const ModelGroup group = ModelGroupOf(targetModel);
  if (group == ModelGroup::Group1) return Procedure::RawChunksVariantCommit;
  if (group == ModelGroup::Group2 || bootMode) return Procedure::StopThenByLayout;
  if (group == ModelGroup::Group3) return Procedure::FixedLengthRawChunksVariantCommit;
  return Procedure::None;
}

TransferPlan PlanTransfer(bool bootMode) {
  TransferPlan plan;
  // A copy: changes to t stay local and reach the caller only through transferLengthAfter.
  TransferParametersT t = Package.TransferParameters;
  plan.procedure = SelectProcedure(TargetModel(), bootMode);
  // Unless a procedure below replaces it, the length left after the transfer is the package's own.
  plan.transferLengthAfter = t.TransferLength;
  switch (plan.procedure) {
    case Procedure::None:
      break;
    case Procedure::FixedLengthRawChunksVariantCommit:
      // Procedure 3 swaps in the fixed group 3 length and then plans exactly as procedure 1 does.
      t.TransferLength = kGroup3TransferLength;
      plan.transferLengthAfter = t.TransferLength;
      [[fallthrough]];
    case Procedure::RawChunksVariantCommit:
      PlanWholeChunks(plan, t);
      PlanVariantCommit(plan, t.TransferStart, t.TransferLength);
      break;
    case Procedure::StopThenByLayout:
      // Only a drive in normal mode is held and stopped first.
      plan.holdAndStop = !bootMode;
      if (Package.ImageLayout == kLayoutHeadered) {
        // From the image's first byte, the length made even; the last write
        // may be short.
        const uint64_t even = uint64_t(t.TransferLength) + (t.TransferLength & 1);
        // The round-up is done in 64 bits; written is its 32-bit value, used for the commit's end
        // address below.
        const uint32_t written = static_cast<uint32_t>(even);
        plan.firstAddress = t.TransferStart;
        plan.chunkSize = t.ChunkSize;
        // With a base of 0, each write's image offset equals its flash address.
        plan.imageBase = 0;
        if (t.ChunkSize != 0 && even != 0) {
          // Ceiling division: an even length of 0x1052 with 0x400-byte chunks gives 5 writes, the
          // last 0x1052 - 4 * 0x400 = 0x52 bytes. A zero chunk size or length leaves writeCount at
          // 0.
          plan.writeCount = static_cast<uint32_t>((even + t.ChunkSize - 1) / t.ChunkSize);
          plan.lastLength = static_cast<uint32_t>(even - uint64_t(plan.writeCount - 1) * t.ChunkSize);
        }
        // In normal mode the commit covers exactly the bytes written; a
        // drive in boot mode takes the header's code and the header itself.
        t.TransferLength = bootMode ? Package.HeaderCodeSize + kImageHeaderSize : t.TransferStart + written;
        // The commit below spans from TransferStart up to this length.
        plan.transferLengthAfter = t.TransferLength;
      } else if (Package.ImageLayout == kLayoutRaw) {
        PlanWholeChunks(plan, t);
      }
      // Procedure 2 always commits from TransferStart with mode 0, unexamined; a raw image keeps
      // the package's own TransferLength as the commit's end.
      plan.commitAddress = t.TransferStart;
      plan.commitLength = t.TransferLength - t.TransferStart;
      break;
  }
  return plan;
}

FlashWrite PlannedWrite(const TransferPlan &plan, uint32_t index) {
  // With firstAddress 0x1000 and chunkSize 0x400, write 2 starts at 0x1800.
  const uint32_t address = plan.firstAddress + index * plan.chunkSize;
  // Only the final index carries lastLength.
  const uint32_t length = index + 1 == plan.writeCount ? plan.lastLength : plan.chunkSize;
  return {address, length, plan.imageBase + address};
}

std::string JudgeTransferPlan(const TransferPlan &plan) {
  // The checks run in order and only the first failure is reported: no procedure, no writes, past
  // the flash, past the image, commit outside the written bytes.
  if (plan.procedure == Procedure::None) return "TargetModel \"" + TargetModel() + "\": no transfer procedure";
  const std::string name = ProcedureName(plan.procedure);
  if (plan.writeCount == 0)
    return name + " writes nothing (" + Hex(plan.chunkSize) + "-byte chunks from flash address " +
           Hex(plan.firstAddress) + "): a transfer must write at least one chunk";
  const uint64_t first = plan.firstAddress;
  // One past the last byte written, in 64 bits: from 0x1000, 5 writes of 0x400 with a last write
  // of 0x52 end at 0x1000 + 4 * 0x400 + 0x52 = 0x2052.
  const uint64_t end = first + uint64_t(plan.writeCount - 1) * plan.chunkSize + plan.lastLength;
  const std::string writes = name + ", " + std::to_string(plan.writeCount) + " writes of " +
                             Hex(plan.chunkSize) + " bytes from flash address " + Hex(first);
  if (end > kAcceptedFlashSize)
    return "end of the writes " + Hex(end) + " (" + writes + "): past the flash, limit " +
           Hex(kAcceptedFlashSize);
  // imageBase + end is the image offset just after the last byte written.
  if (plan.imageBase + end > kImageSize)
    return "end of the image bytes written " + Hex(plan.imageBase + end) + " (" + writes +
           "): past the image, limit " + Hex(kImageSize);
  const uint64_t commitEnd = uint64_t(plan.commitAddress) + plan.commitLength;
  // The commit must lie within [first, end); a zero-length commit at first passes.
  if (plan.commitAddress < first || commitEnd > end)
    return "commit of " + Hex(plan.commitLength) + " bytes at flash address " + Hex(plan.commitAddress) +
           " (mode " + std::to_string(plan.commitMode) + ", " + writes + "): covers bytes no write covers, " +
           "limit the bytes written, " + Hex(first) + " to " + Hex(end - 1);
  // An empty string means the plan passed every check.
  return "";
}

void DerivePackageParameters(bool bootMode) {
  // Only a boot-mode transfer to a case-A model reads the image header; layout detection runs for
  // that case and for normal mode, never for other boot-mode drives.
  if (bootMode && IsCaseAModel(TargetModel())) {
    DetectImageLayout();
    ReadImageHeader();
  } else if (bootMode) {
    ReadVersionRecord();
  } else {
    ReadVersionRecord();
    DetectImageLayout();
  }
}
