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

// Procedure 1 (model group 1), 2 (model group 2, or any drive in boot or
// safe mode outside group 1) and 3 (model group 3); None for another target.
enum class Procedure { None, One, Two, Three };

// The transfer procedure for the package's target model, on a drive in boot
// or safe mode (bootMode 1) or in normal mode.
Procedure SelectProcedure(const std::string &targetModel, uint8_t bootMode);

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
TransferPlan PlanTransfer(uint8_t bootMode);
FlashWrite PlannedWrite(const TransferPlan &plan, uint32_t index);

// "" when the plan can give a working drive, else one line naming the field,
// its value and the limit: a transfer that writes nothing, a write past the
// flash (or the image), a commit that covers bytes no write covers.
std::string JudgeTransferPlan(const TransferPlan &plan);

// The start-up derivation of the TransferParameters once the drive's flash
// size was accepted: from the image header for a boot-mode transfer to a
// model-group-2 target, else from the VersionRecord (layout detection in
// normal mode only).
void DerivePackageParameters(uint8_t bootMode);
