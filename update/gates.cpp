#include "update/gates.h"

#include <cstring>

#include "drive/channel.h"
#include "drive/commands.h"

RevisionGate JudgeRevision(const RevisionLetters& release, uint8_t driveSecondLetter, uint8_t driveVersionNumber) {
  if (static_cast<uint8_t>(release.SecondLetter) != driveSecondLetter) return RevisionGate::WrongLetter;
  if (release.VersionNumber <= driveVersionNumber) return RevisionGate::NotNewer;
  return RevisionGate::Passes;
}

bool RefusedByPage(uint8_t byte7) { return byte7 != 0 && std::strchr("NnJjXx-PpSsOo", byte7) != nullptr; }

bool PageRefusesDrive() {
  return ReadParameterPage(kParameterPageLength, kParameterPageNumber) && RefusedByPage(Channel.DataBuffer[7]);
}
