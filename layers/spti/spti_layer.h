// The pass-through ASPI layer behind the two exported entry points, with the
// seams the tests use. The product always asks Windows (WindowsSystem()).
#pragma once

#include <cstdint>

#include "layers/spti/spti_system.h"

namespace SptiLayer {

constexpr unsigned kStandardTimeoutSeconds = 60;
constexpr unsigned kFlashTimeoutSeconds = 300;
constexpr uint8_t kFlashOpcode = 0xF3;
// The most one request moves: the smallest most that the usual ports (USB
// bridges, older ATAPI controllers) take in one pass-through, and the tool's
// own buffer. Larger requests are refused unsent rather than split.
constexpr uint32_t kMaxTransfer = 64 * 1024;
// A device another program holds at open is tried this many times, this far apart.
constexpr unsigned kBusyAttempts = 10;
constexpr unsigned kBusyRetryMs = 100;

// Forgets the scan and puts the Win32 calls and the busy wait back.
void ResetSptiLayer();
void SetSystem(const System& system, unsigned busyRetryMs = kBusyRetryMs);

// GetASPI32SupportInfo: rescans; adapter count in bits 0-7, SS_COMP in
// bits 8-15, or count 0 with SS_NO_ADAPTERS when nothing usable is found.
uint32_t SupportInfo();

// SendASPI32Command: completes every request before returning and returns
// its final status, also stored in SRB_Status (last, for an execute request).
// Unknown request kinds and malformed execute requests get SS_INVALID_CMD.
uint32_t SendCommand(void* srb);

}  // namespace SptiLayer
