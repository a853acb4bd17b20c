// Sorting the end of one SG_IO request into an ASPI completion.
#pragma once

#include <cstdint>

#include "drive/aspi.h"  // kScsiStatusBusy

namespace SgLayer {

// Linux SCSI host (transport) status values, as the kernel reports them in
// sg_io_hdr.host_status.
constexpr uint16_t kDidOk = 0x00;
constexpr uint16_t kDidNoConnect = 0x01;
constexpr uint16_t kDidBusBusy = 0x02;
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDidBadTarget = 0x04;
constexpr uint16_t kDidAbort = 0x05;
constexpr uint16_t kDidParity = 0x06;
constexpr uint16_t kDidError = 0x07;
constexpr uint16_t kDidReset = 0x08;
constexpr uint16_t kDidTransportDisrupted = 0x0E;
constexpr uint16_t kDidTransportFailfast = 0x0F;

// Low nibble of sg_io_hdr.driver_status.
constexpr uint16_t kDriverTimeout = 0x06;

// ASPI host adapter status (SRB_HaStat) values we report.
constexpr uint8_t kHaStatOk = 0x00;
constexpr uint8_t kHaStatCommandTimeout = 0x0B;
constexpr uint8_t kHaStatBusReset = 0x0E;
constexpr uint8_t kHaStatParityError = 0x0F;
constexpr uint8_t kHaStatSelectionTimeout = 0x11;

// SCSI sense key ABORTED COMMAND.
constexpr uint8_t kSenseKeyAbortedCommand = 0x0B;

// What happened to one request: errno of the open of the node, else errno of
// the ioctl, else the statuses the kernel filled in, with the sense bytes it
// wrote and how long the request took against the time-out it was given.
struct SgCompletion {
  int openErrno = 0;
  int ioctlErrno = 0;
  uint8_t scsiStatus = 0;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  const uint8_t* sense = nullptr;
  uint8_t senseLen = 0;
  unsigned durationMs = 0;
  unsigned timeoutMs = 0;
};

// Sense key of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data; -1 when
// the bytes are too short or of another format.
int SenseKey(const uint8_t* sense, uint8_t len);

struct SgOutcome {
  uint8_t status = 0;    // SRB_Status
  uint8_t haStat = 0;    // SRB_HaStat
  uint8_t targStat = 0;  // SRB_TargStat
  bool senseValid = false;  // copy the sense bytes into SenseArea
};

// Never returns SS_PENDING. A drive that is gone or resetting is
// SS_INVALID_HA, a request cut short by time-out or signal SS_ABORTED (its
// effect on the drive unknown), CHECK CONDITION SS_ERR with sense. A transport
// failure without an ASPI counterpart is SS_ERR with the kernel's host status
// in haStat, so it never looks like the drive's own refusal (haStat 0).
SgOutcome MapSgOutcome(const SgCompletion& c);

}  // namespace SgLayer
