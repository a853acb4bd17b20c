// Turning the CD/DVD devices Windows lists into ASPI adapters and targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layers/spti/spti_system.h"

namespace SptiLayer {

// ASPI target id: path * 16 + target, as the sg layer folds channel and
// target. Ids above 254 cannot be announced in one byte.
constexpr unsigned kTargetsPerPath = 16;
constexpr unsigned kHighestTargetId = 254;
// The tool scans ids 0..7 at least, whatever we announce.
constexpr unsigned kMinAnnouncedTargets = 8;

// What one look at \\.\CdRom<number> found.
struct FoundDevice {
  unsigned number = 0;
  std::optional<ScsiAddress> address;  // empty where IOCTL_SCSI_GET_ADDRESS had no answer
  uint8_t type = 5;                    // \\.\CdRomN are CD/DVD devices
  bool busy = false;                   // another program shut us out at the scan
};

struct SptiDevice {
  FoundDevice found;
  uint8_t aspiTarget = 0;
  uint8_t lun = 0;
};

struct SptiAdapter {
  std::string name;               // HA_Identifier
  std::vector<SptiDevice> devices;  // ascending by (aspiTarget, lun)
};

// "\\.\CdRom<number>", the name a person and CreateFileA know the device by.
std::string DeviceName(unsigned number);

// One adapter per SCSI port that has a device, in ascending port order, named
// "Scsi<port>" (Windows' own \\.\ScsiN: name). A device that does not say its
// address gets an adapter of its own after those, named "CdRom<number>", with
// the device at target 0, lun 0. Two devices of one port that fold to the
// same id and lun are both left out: an ambiguous address must never reach
// the wrong drive; so are ids above 254.
std::vector<SptiAdapter> ArrangeDevices(std::vector<FoundDevice> found);

// Opens every \\.\CdRom<number> below kDeviceNumbers. A device counts when it
// opens for reading and writing, or when that open is refused for sharing
// (another program holds it: it counts as busy, its address then asked
// through an open with no access). Refused for rights, or absent: it does not.
std::vector<FoundDevice> FindDevices(const System& system);

// One more than the highest target id on any adapter, at least 8: one value
// for all, because the tool keeps only the last adapter's answer.
uint8_t AnnouncedTargetCount(const std::vector<SptiAdapter>& adapters);

}  // namespace SptiLayer
