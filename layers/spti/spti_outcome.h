// Sorting the end of one pass-through request into an ASPI completion.
#pragma once

#include <cstdint>

#include "layers/spti/spti_system.h"

namespace SptiLayer {

// GetLastError values the table below tells apart (spti_win32.cpp checks
// them against the system's headers).
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorCrc = 23;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDevNotExist = 55;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorBusReset = 1111;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorDeviceRemoved = 1617;

// ASPI host adapter status (SRB_HaStat) values we report.
constexpr uint8_t kHaStatOk = 0x00;
constexpr uint8_t kHaStatCommandTimeout = 0x0B;
constexpr uint8_t kHaStatBusReset = 0x0E;
constexpr uint8_t kHaStatParityError = 0x0F;
constexpr uint8_t kHaStatSelectionTimeout = 0x11;

constexpr uint8_t kSenseKeyAbortedCommand = 0x0B;

// An open refused because another program holds the device.
bool OpenBusy(uint32_t error);

// Sense key of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data; -1 when
// the bytes are too short or of another format.
int SenseKey(const uint8_t* sense, uint8_t length);

struct SptiOutcome {
  uint8_t status = 0;       // SRB_Status
  uint8_t haStat = 0;       // SRB_HaStat
  uint8_t targStat = 0;     // SRB_TargStat
  bool senseValid = false;  // copy the sense bytes into SenseArea
};

// The open of the device failed with this error (after the busy retries).
SptiOutcome MapOpenFailure(uint32_t error);

// The request was sent with this time-out. Never returns SS_PENDING. A drive
// that is gone or resetting is SS_INVALID_HA, a request cut short by time-out
// or cancellation SS_ABORTED (its effect on the drive unknown), CHECK
// CONDITION SS_ERR with sense; an error that never reached the drive SS_ERR
// with HaStat and TargStat 0.
SptiOutcome MapPassOutcome(const PassResult& r, uint32_t timeoutSeconds);

}  // namespace SptiLayer
