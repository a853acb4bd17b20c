// The plan of a transfer: every flash write (address, length, where its bytes
// lie in the image) and the commit that a package makes for a drive. The
// update carries the plan out request by request; the package check judges
// it before any drive is touched.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"

// The only flash size a drive may have for a boot-mode transfer.
constexpr uint32_t kAcceptedFlashSize = 0x200000;

// How a package reaches the flash, named by what it writes and commits.
enum class Procedure {
  None,  // no transfer for this target
  // procedure 1 (model group 1): whole chunks from the raw data area, then
  // the commit the package's variant asks for (mode 2 examined, or mode 0).
  RawChunksVariantCommit,
  // procedure 2 (model group 2, or any drive in boot or safe mode outside
  // group 1): stops a drive in normal mode first, writes by the image's
  // layout (a headered image from its first byte, a raw one in whole
  // chunks), and commits from the transfer start without examining it.
  StopThenByLayout,
  // procedure 3 (model group 3): as procedure 1 over the fixed group 3
  // transfer length.
  FixedLengthRawChunksVariantCommit,
};

// The transfer procedure for the package's target model, on a drive in boot
// or safe mode (bootMode) or in normal mode.
Procedure SelectProcedure(const std::string &targetModel, bool bootMode);

struct FlashWrite {
  uint32_t address, length, imageOffset;
};

struct TransferPlan {
  Procedure procedure = Procedure::None;
  bool holdAndStop = false;  // procedure 2 stops a drive in normal mode first
  // Write i goes to firstAddress + i * chunkSize; every write but the last
  // carries chunkSize bytes, the last lastLength.
  uint32_t firstAddress = 0, chunkSize = 0, writeCount = 0, lastLength = 0;
  uint32_t imageBase = 0;  // image offset of flash address 0's byte
  uint32_t commitAddress = 0, commitLength = 0;
  uint8_t commitMode = 0;
  bool commitExamined = false;  // a failed commit ends the run
  uint32_t transferLengthAfter = 0;  // TransferLength as the transfer leaves it
};

// The plan for the package in use and its derived TransferParameters,
// ImageLayout and HeaderCodeSize, on a drive in boot mode or not.
TransferPlan PlanTransfer(bool bootMode);
FlashWrite PlannedWrite(const TransferPlan &plan, uint32_t index);

// "" when the plan can give a working drive, else one line naming the field,
// its value and the limit: a transfer that writes nothing, a write past the
// flash (or the image), a commit that covers bytes no write covers.
std::string JudgeTransferPlan(const TransferPlan &plan);

// The start-up derivation of the TransferParameters once the drive's flash
// size was accepted: from the image header for a boot-mode transfer to a
// model-group-2 target, else from the VersionRecord (layout detection in
// normal mode only).
void DerivePackageParameters(bool bootMode);
