// The sg ASPI layer behind the two exported entry points, with the seams the
// tests use. The product always scans /sys and /dev and calls the kernel.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>

namespace SgLayer {

constexpr unsigned kStandardTimeoutMs = 60 * 1000;
constexpr unsigned kFlashTimeoutMs = 300 * 1000;
constexpr uint8_t kFlashOpcode = 0xF3;

// Runs one prepared SG_IO on an open node; returns 0, or the errno.
using SgIoFn = int (*)(int fd, sg_io_hdr_t* hdr);

// The kernel's SG_IO.
int KernelSgIo(int fd, sg_io_hdr_t* hdr);

// Forgets the device scan and restores /sys, /dev and KernelSgIo.
void ResetSgLayer();
void SetSgRoots(const std::string& sysRoot, const std::string& devRoot);
void SetSgIo(SgIoFn fn);

// GetASPI32SupportInfo: rescans; adapter count in bits 0-7, SS_COMP in
// bits 8-15, or count 0 with SS_NO_ADAPTERS when nothing usable is found.
uint32_t SupportInfo();

// SendASPI32Command: completes every request before returning and returns
// its final status, also stored in SRB_Status (last, for an execute request).
// Unknown request kinds and malformed execute requests get SS_INVALID_CMD.
uint32_t SendCommand(void* srb);

}  // namespace SgLayer
