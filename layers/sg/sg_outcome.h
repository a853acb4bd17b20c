// Sorting the end of one SG_IO request into an ASPI completion.
#pragma once

#include <cstdint>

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

// What happened to one request: errno of the open of the node, else errno of
// the ioctl, else the statuses the kernel filled in.
struct SgCompletion {
  int openErrno = 0;
  int ioctlErrno = 0;
  uint8_t scsiStatus = 0;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
};

struct SgOutcome {
  uint8_t status = 0;    // SRB_Status
  uint8_t haStat = 0;    // SRB_HaStat
  uint8_t targStat = 0;  // SRB_TargStat
  bool senseValid = false;  // copy the sense bytes into SenseArea
};

// Never returns SS_PENDING. A drive that is gone or resetting is
// SS_INVALID_HA, a request cut short by time-out or signal SS_ABORTED (its
// effect on the drive unknown), CHECK CONDITION SS_ERR with sense.
SgOutcome MapSgOutcome(const SgCompletion& c);

}  // namespace SgLayer
