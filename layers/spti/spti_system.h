// What the pass-through layer asks of Windows: open a CD/DVD device, ask its
// SCSI address, send one pass-through request. The product uses the Win32
// calls (spti_win32.cpp); the tests put a stand-in in their place, so the
// layer's rules run on any host.
#pragma once

#include <cstdint>

namespace SptiLayer {

// \\.\CdRom0 .. \\.\CdRom31 are looked at on every scan, gaps included: a
// drive taken away leaves its number free while later ones keep theirs.
constexpr unsigned kDeviceNumbers = 32;

// An open device; kNoHandle when an open failed.
using DeviceHandle = intptr_t;
constexpr DeviceHandle kNoHandle = -1;

// IOCTL_SCSI_GET_ADDRESS's answer.
struct ScsiAddress {
  uint8_t port = 0, path = 0, target = 0, lun = 0;
  bool operator==(const ScsiAddress&) const = default;
};

enum class Direction : uint8_t { None, In, Out };

// One IOCTL_SCSI_PASS_THROUGH_DIRECT, as the layer prepared it.
struct PassRequest {
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  Direction direction = Direction::None;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t timeoutSeconds = 0;
};

constexpr unsigned kSenseBytes = 32;

// How it ended: the ioctl's result and GetLastError, else the SCSI status, the
// sense bytes the port driver wrote and the data moved; and how long it took.
struct PassResult {
  bool ioctlOk = false;
  uint32_t error = 0;
  uint8_t scsiStatus = 0;
  uint8_t sense[kSenseBytes] = {};
  uint8_t senseLength = 0;
  uint32_t transferred = 0;
  uint32_t elapsedMs = 0;
};

struct System {
  // Opens \\.\CdRom<number> for reading and writing, or with no access at all
  // (readWrite false: enough to ask the address, and never refused for
  // sharing). A handle, or kNoHandle with GetLastError's value in *error.
  DeviceHandle (*open)(unsigned number, bool readWrite, uint32_t* error);
  // True with the device's address, false where the device does not say.
  bool (*address)(DeviceHandle device, ScsiAddress* out);
  // Sends the request and waits for its end; never throws.
  void (*passThrough)(DeviceHandle device, const PassRequest& request, PassResult* result);
  void (*close)(DeviceHandle device);
};

// The Win32 calls; on other hosts a system with no device at all.
const System& WindowsSystem();

}  // namespace SptiLayer
