/*
 * Judges a drive against the release: first the second revision letter, then the version number.
 * It also reads boot or safe mode from INQUIRY data and reads the parameter page's byte 7 through
 * the shared DataBuffer.
 */
#include "update/gates.h"

#include <cstring>

#include "drive/channel.h"
#include "drive/commands.h"

RevisionGate JudgeRevision(const RevisionLetters& release, uint8_t driveSecondLetter, uint8_t driveVersionNumber) {
  if (static_cast<uint8_t>(release.SecondLetter) != driveSecondLetter) return RevisionGate::WrongLetter;
  // An equal version is refused as well: a release and a drive both at version 5 give NotNewer.
  if (release.VersionNumber <= driveVersionNumber) return RevisionGate::NotNewer;
  return RevisionGate::Passes;
}

DriveMode DriveModeOf(const uint8_t* inquiry) {
  // The revision is checked first, so data that show both BOOT and SAFE count as boot mode.
  if (std::memcmp(inquiry + 32, "BOOT", 4) == 0) return DriveMode::Boot;
  if (std::memcmp(inquiry + 20, "SAFE", 4) == 0) return DriveMode::Safe;
  return DriveMode::Normal;
}

const char* DriveModeName(DriveMode mode) {
  switch (mode) {
    case DriveMode::Boot: return "boot mode";
    case DriveMode::Safe: return "safe mode";
    case DriveMode::Normal: break;
  }
  return "";
}

// The zero test matters because strchr finds the string's own terminator, so byte 0 would
// otherwise count as refused.
bool RefusedByPage(uint8_t byte7) { return byte7 != 0 && std::strchr("NnJjXx-PpSsOo", byte7) != nullptr; }

bool PageRefusesDrive() {
  return ReadParameterPage(kParameterPageLength, kParameterPageNumber) && RefusedByPage(Channel.DataBuffer[7]);
}
