#include "layers/sg/sg_outcome.h"

#include <cerrno>

#include "drive/aspi.h"

namespace SgLayer {
namespace {

bool DriveGone(int err) { return err == ENOENT || err == ENXIO || err == ENODEV || err == EIO; }

// libata's error handler ends a timed-out ATAPI command with CHECK CONDITION
// and ABORTED COMMAND (0B/00/00) after resetting the link, not with a host or
// driver time-out code. Only the time spent tells it from the drive's own
// abort: the kernel hands the command back once its time-out has run out.
bool TimedOutInErrorHandler(const SgCompletion& c) {
  return c.scsiStatus == STATUS_CHKCOND && c.timeoutMs != 0 && c.durationMs >= c.timeoutMs &&
         SenseKey(c.sense, c.senseLen) == kSenseKeyAbortedCommand;
}

}  // namespace

int SenseKey(const uint8_t* sense, uint8_t len) {
  if (sense == nullptr || len < 1) return -1;
  const uint8_t code = sense[0] & 0x7F;
  if ((code == 0x70 || code == 0x71) && len >= 3) return sense[2] & 0x0F;
  if ((code == 0x72 || code == 0x73) && len >= 2) return sense[1] & 0x0F;
  return -1;
}

SgOutcome MapSgOutcome(const SgCompletion& c) {
  // Another program holds the node exclusively: the drive is busy (SCSI
  // status BUSY), and the request never reached it.
  if (c.openErrno == EBUSY) return {SS_ERR, kHaStatOk, kScsiStatusBusy, false};
  if (c.openErrno != 0) return {DriveGone(c.openErrno) ? SS_INVALID_HA : SS_ERR, kHaStatOk, 0, false};

  if (c.ioctlErrno != 0) {
    if (c.ioctlErrno == ETIMEDOUT) return {SS_ABORTED, kHaStatCommandTimeout, 0, false};
    // Interrupted before the answer came: the command may still have run.
    if (c.ioctlErrno == EINTR) return {SS_ABORTED, kHaStatOk, 0, false};
    return {DriveGone(c.ioctlErrno) ? SS_INVALID_HA : SS_ERR, kHaStatOk, 0, false};
  }

  switch (c.hostStatus) {
    case kDidOk:
      break;
    case kDidTimeOut:
      return {SS_ABORTED, kHaStatCommandTimeout, 0, false};
    case kDidNoConnect:
    case kDidBadTarget:
      return {SS_INVALID_HA, kHaStatSelectionTimeout, 0, false};
    case kDidReset:
      return {SS_INVALID_HA, kHaStatBusReset, 0, false};
    case kDidAbort:
    case kDidTransportDisrupted:
    case kDidTransportFailfast:
      return {SS_INVALID_HA, kHaStatOk, 0, false};
    case kDidParity:
      return {SS_ERR, kHaStatParityError, 0, false};
    default:
      // No ASPI counterpart: pass the kernel's value on, so the caller sees a
      // transport failure and not the drive's refusal.
      return {SS_ERR, static_cast<uint8_t>(c.hostStatus), 0, false};
  }

  if ((c.driverStatus & 0x0F) == kDriverTimeout) return {SS_ABORTED, kHaStatCommandTimeout, 0, false};
  if (TimedOutInErrorHandler(c)) return {SS_ABORTED, kHaStatCommandTimeout, STATUS_CHKCOND, true};
  if (c.scsiStatus == STATUS_GOOD) return {SS_COMP, kHaStatOk, STATUS_GOOD, false};
  if (c.scsiStatus == STATUS_CHKCOND) return {SS_ERR, kHaStatOk, STATUS_CHKCOND, true};
  return {SS_ERR, kHaStatOk, c.scsiStatus, false};
}

}  // namespace SgLayer
