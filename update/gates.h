// The gates a drive passes before anything is written to it: its revision's
// second letter and version against the release's, and its parameter page.
// The update and the headless drive list both ask here, so the list never
// promises what the update would refuse.
#pragma once

#include <cstdint>

#include "package/package.h"  // RevisionLetters

enum class RevisionGate : uint8_t {
  Passes,
  WrongLetter,  // the drive's second revision letter is not the release's
  NotNewer,     // the drive already runs this version or a newer one
};

// The letter is judged first: a drive of another line is refused for that,
// whatever its version.
RevisionGate JudgeRevision(const RevisionLetters& release, uint8_t driveSecondLetter, uint8_t driveVersionNumber);

// What a drive's INQUIRY data say of the code it runs: its revision reads
// "BOOT" in boot mode, its product carries "SAFE" (bytes 20..23) in safe mode.
enum class DriveMode : uint8_t { Normal, Boot, Safe };
DriveMode DriveModeOf(const uint8_t* inquiry);
// "boot mode", "safe mode"; empty for a drive in normal mode.
const char* DriveModeName(DriveMode mode);

// A parameter page byte 7 that marks a drive this release must never be
// written to.
bool RefusedByPage(uint8_t byte7);

// Reads the current drive's parameter page: true when it was read and marks
// the drive as not for this release. A page that cannot be read refuses
// nothing. The page stays in the DataBuffer.
bool PageRefusesDrive();
