#include "layers/sg/sg_outcome.h"

#include <cerrno>

#include "drive/aspi.h"

namespace SgLayer {
namespace {

bool DriveGone(int err) { return err == ENOENT || err == ENXIO || err == ENODEV || err == EIO; }

}  // namespace

SgOutcome MapSgOutcome(const SgCompletion& c) {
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
      return {SS_ERR, kHaStatOk, 0, false};
  }

  if ((c.driverStatus & 0x0F) == kDriverTimeout) return {SS_ABORTED, kHaStatCommandTimeout, 0, false};
  if (c.scsiStatus == STATUS_GOOD) return {SS_COMP, kHaStatOk, STATUS_GOOD, false};
  if (c.scsiStatus == STATUS_CHKCOND) return {SS_ERR, kHaStatOk, STATUS_CHKCOND, true};
  return {SS_ERR, kHaStatOk, c.scsiStatus, false};
}

}  // namespace SgLayer
