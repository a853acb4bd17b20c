// A stand-in for Windows' CD/DVD devices: which \\.\CdRomN exist, what they
// answer to the address question, how their opens and pass-through requests
// end; and what the layer asked of them.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "layers/spti/spti_outcome.h"
#include "layers/spti/spti_system.h"

namespace SptiFake {

using namespace SptiLayer;

struct Device {
  std::optional<ScsiAddress> address;  // empty: IOCTL_SCSI_GET_ADDRESS not answered
  uint32_t openError = 0;              // a read-write open fails with this (0: opens)
  unsigned busyOpens = 0;              // this many read-write opens fail for sharing first
};

struct Windows {
  std::map<unsigned, Device> devices;
  std::vector<std::string> opens;  // "rw 3", "query 3"
  unsigned openHandles = 0;
  // Every request sent, and how each one ends.
  std::vector<PassRequest> sent;
  std::vector<uint8_t> sentData;  // the data of the last request going out
  PassResult answer;
  std::vector<uint8_t> dataIn;  // what a request coming in gets
};
inline Windows windows;

inline DeviceHandle Open(unsigned number, bool readWrite, uint32_t* error) {
  windows.opens.push_back((readWrite ? "rw " : "query ") + std::to_string(number));
  auto it = windows.devices.find(number);
  if (it == windows.devices.end()) {
    *error = kErrorFileNotFound;
    return kNoHandle;
  }
  Device& d = it->second;
  if (readWrite && d.busyOpens > 0) {
    --d.busyOpens;
    *error = kErrorSharingViolation;
    return kNoHandle;
  }
  if (readWrite && d.openError != 0) {
    *error = d.openError;
    return kNoHandle;
  }
  ++windows.openHandles;
  return static_cast<DeviceHandle>(number);
}

inline bool Address(DeviceHandle h, ScsiAddress* out) {
  auto it = windows.devices.find(static_cast<unsigned>(h));
  if (it == windows.devices.end() || !it->second.address) return false;
  *out = *it->second.address;
  return true;
}

inline void PassThrough(DeviceHandle, const PassRequest& request, PassResult* result) {
  windows.sent.push_back(request);
  if (request.direction == Direction::Out) windows.sentData.assign(request.data, request.data + request.length);
  *result = windows.answer;
  if (request.direction == Direction::In && result->ioctlOk) {
    result->transferred = std::min<uint32_t>(request.length, static_cast<uint32_t>(windows.dataIn.size()));
    if (result->transferred > 0) std::memcpy(request.data, windows.dataIn.data(), result->transferred);
  }
}

inline void Close(DeviceHandle) { --windows.openHandles; }

inline const System kSystem{Open, Address, PassThrough, Close};

// A good answer to every request until a test says otherwise.
inline void Reset() {
  windows = Windows{};
  windows.answer.ioctlOk = true;
}

inline ScsiAddress At(uint8_t port, uint8_t path, uint8_t target, uint8_t lun = 0) {
  return ScsiAddress{port, path, target, lun};
}

}  // namespace SptiFake
