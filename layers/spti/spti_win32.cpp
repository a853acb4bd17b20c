// The Win32 calls behind the pass-through layer: CreateFileA on \\.\CdRomN,
// IOCTL_SCSI_GET_ADDRESS and IOCTL_SCSI_PASS_THROUGH_DIRECT.
#include <windows.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "layers/spti/spti_outcome.h"
#include "layers/spti/spti_scan.h"
#include "layers/spti/spti_system.h"

namespace SptiLayer {

// The layer's portable error constants must equal the Win32 codes, so the values GetLastError
// gives here are judged by the same rules the tests run on other hosts; any mismatch stops the
// build.
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND && kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorNotReady == ERROR_NOT_READY);
static_assert(kErrorCrc == ERROR_CRC && kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorDevNotExist == ERROR_DEV_NOT_EXIST && kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT && kErrorBusy == ERROR_BUSY);
static_assert(kErrorOperationAborted == ERROR_OPERATION_ABORTED);
static_assert(kErrorBusReset == ERROR_BUS_RESET && kErrorIoDevice == ERROR_IO_DEVICE);
static_assert(kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED && kErrorTimeout == ERROR_TIMEOUT);
static_assert(kErrorDeviceRemoved == ERROR_DEVICE_REMOVED);

namespace {

// The request record with its sense bytes behind it, in the one buffer the
// port driver reads and fills.
struct PassThroughWithSense {
  // The sense bytes follow the record in the same buffer; SenseInfoOffset is taken with offsetof,
  // so it stays right whatever padding the compiler puts between them.
  SCSI_PASS_THROUGH_DIRECT record;
  ULONG alignment;
  UCHAR sense[kSenseBytes];
};

HANDLE AsHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }

DeviceHandle Open(unsigned number, bool readWrite, uint32_t* error) {
  const std::string name = DeviceName(number);
  // Access 0 asks for no read or write rights, only enough for the address query; sharing read and
  // write leaves other programs' opens in place.
  const HANDLE h = CreateFileA(name.c_str(), readWrite ? GENERIC_READ | GENERIC_WRITE : 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error is written only on failure; on success *error keeps whatever the caller had there.
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return kNoHandle;
  }
  return reinterpret_cast<DeviceHandle>(h);
}

bool Address(DeviceHandle device, ScsiAddress* out) {
  SCSI_ADDRESS a{};
  a.Length = sizeof a;
  DWORD returned = 0;
  // A failed ioctl, or an answer shorter than SCSI_ADDRESS, counts as a device that does not say
  // its address.
  if (!DeviceIoControl(AsHandle(device), IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr) ||
      returned < sizeof a)
    return false;
  *out = {a.PortNumber, a.PathId, a.TargetId, a.Lun};
  return true;
}

// The data goes through a page-aligned copy: a port driver refuses a buffer
// below its alignment, and the caller's buffer may be anywhere.
void PassThrough(DeviceHandle device, const PassRequest& request, PassResult* result) {
  *result = PassResult{};
  PassThroughWithSense p{};
  p.record.Length = sizeof p.record;
  p.record.CdbLength = request.cdbLength;
  p.record.SenseInfoLength = kSenseBytes;
  p.record.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
  p.record.TimeOutValue = request.timeoutSeconds;
  p.record.DataIn = request.direction == Direction::In    ? SCSI_IOCTL_DATA_IN
                    : request.direction == Direction::Out ? SCSI_IOCTL_DATA_OUT
                                                          : SCSI_IOCTL_DATA_UNSPECIFIED;
  std::memcpy(p.record.Cdb, request.cdb, sizeof p.record.Cdb);
  void* copy = nullptr;
  // Direction::None or a zero length sets up no buffer, and DataBuffer and DataTransferLength stay
  // zero.
  if (request.direction != Direction::None && request.length != 0) {
    copy = VirtualAlloc(nullptr, request.length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // When the copy cannot be allocated, the request is never sent: ioctlOk stays false and error
    // holds GetLastError's value.
    if (copy == nullptr) {
      result->error = GetLastError();
      return;
    }
    if (request.direction == Direction::Out) std::memcpy(copy, request.data, request.length);
    p.record.DataBuffer = copy;
    p.record.DataTransferLength = request.length;
  }
  DWORD returned = 0;
  // Only the ioctl is timed; the handle was opened without overlapped I/O, so the call returns
  // when the request has ended.
  const ULONGLONG started = GetTickCount64();
  const BOOL ok = DeviceIoControl(AsHandle(device), IOCTL_SCSI_PASS_THROUGH_DIRECT, &p, sizeof p, &p, sizeof p,
                                  &returned, nullptr);
  result->error = ok ? 0 : GetLastError();
  // Clamped to UINT32_MAX milliseconds, about 49.7 days, before narrowing to 32 bits.
  result->elapsedMs = static_cast<uint32_t>(std::min<ULONGLONG>(GetTickCount64() - started, UINT32_MAX));
  result->ioctlOk = ok != FALSE;
  // Status, sense and data are read back only when the ioctl succeeded; otherwise they keep their
  // cleared values.
  if (ok) {
    result->scsiStatus = p.record.ScsiStatus;
    result->senseLength = std::min<uint8_t>(p.record.SenseInfoLength, kSenseBytes);
    std::memcpy(result->sense, p.sense, result->senseLength);
    // The driver reports the bytes it moved in DataTransferLength; clamping to the request's
    // length keeps the copy back inside the caller's buffer.
    result->transferred = std::min<uint32_t>(p.record.DataTransferLength, request.length);
    if (request.direction == Direction::In) std::memcpy(request.data, copy, result->transferred);
  }
  // Released on every path past a successful allocation, whether the ioctl worked or not.
  if (copy != nullptr) VirtualFree(copy, 0, MEM_RELEASE);
}

void Close(DeviceHandle device) { CloseHandle(AsHandle(device)); }

}  // namespace

// One static table of the four Win32 functions, built on the first call and shared by all callers.
const System& WindowsSystem() {
  static const System windows{Open, Address, PassThrough, Close};
  return windows;
}

}  // namespace SptiLayer
