// The sg ASPI layer behind the two exported entry points, with the seams the
// tests use. The product always scans /sys and /dev and calls the kernel.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>

#include "layers/sg/sg_scan.h"

namespace SgLayer {

constexpr unsigned kStandardTimeoutMs = 60 * 1000;
constexpr unsigned kFlashTimeoutMs = 300 * 1000;
constexpr uint8_t kFlashOpcode = 0xF3;
// A node busy at open is tried this many times, this far apart.
constexpr unsigned kBusyAttempts = 10;
constexpr unsigned kBusyRetryMs = 100;

// Runs one prepared SG_IO on an open node; returns 0, or the errno.
using SgIoFn = int (*)(int fd, sg_io_hdr_t* hdr);

// The kernel's SG_IO.
int KernelSgIo(int fd, sg_io_hdr_t* hdr);

// Forgets the device scan, closes the exclusive holds and restores /sys,
// /dev, KernelSgIo and KernelOpen.
void ResetSgLayer();
void SetSgRoots(const std::string& sysRoot, const std::string& devRoot);
void SetSgIo(SgIoFn fn);
// The open of nodes (for the scan and the requests) and the wait between two
// tries of a busy node.
void SetSgOpen(SgOpenFn fn, unsigned busyRetryMs = kBusyRetryMs);

// GetASPI32SupportInfo: rescans; adapter count in bits 0-7, SS_COMP in
// bits 8-15, or count 0 with SS_NO_ADAPTERS when nothing usable is found.
uint32_t SupportInfo();

// SendASPI32Command: completes every request before returning and returns
// its final status, also stored in SRB_Status (last, for an execute request).
// Unknown request kinds and malformed execute requests get SS_INVALID_CMD.
uint32_t SendCommand(void* srb);

}  // namespace SgLayer
