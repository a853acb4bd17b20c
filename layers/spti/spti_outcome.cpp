#include "layers/spti/spti_outcome.h"

#include "drive/aspi.h"

namespace SptiLayer {
namespace {

// The device went away, is being removed, or is resetting: the errors of a
// device object without a drive behind it.
bool DriveGone(uint32_t error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorNotReady:
    case kErrorDevNotExist:
    case kErrorIoDevice:
    case kErrorDeviceRemoved:
    case kErrorDeviceNotConnected:
      return true;
    default:
      return false;
  }
}

// A command the port driver gave up on after its time-out can come back as
// the drive's CHECK CONDITION with ABORTED COMMAND (a reset ATAPI link, or
// Wine passing on Linux's SG_IO): only the time spent tells it from the
// drive's own abort.
bool TimedOutAsAbort(const PassResult& r, uint32_t timeoutSeconds) {
  return r.scsiStatus == STATUS_CHKCOND && timeoutSeconds != 0 && r.elapsedMs >= timeoutSeconds * 1000u &&
         SenseKey(r.sense, r.senseLength) == kSenseKeyAbortedCommand;
}

}  // namespace

bool OpenBusy(uint32_t error) { return error == kErrorSharingViolation || error == kErrorBusy; }

int SenseKey(const uint8_t* sense, uint8_t length) {
  if (sense == nullptr || length < 1) return -1;
  const uint8_t code = sense[0] & 0x7F;
  if ((code == 0x70 || code == 0x71) && length >= 3) return sense[2] & 0x0F;
  if ((code == 0x72 || code == 0x73) && length >= 2) return sense[1] & 0x0F;
  return -1;
}

SptiOutcome MapOpenFailure(uint32_t error) {
  if (OpenBusy(error)) return {SS_ERR, kHaStatOk, kScsiStatusBusy, false};
  return {DriveGone(error) ? SS_INVALID_HA : SS_ERR, kHaStatOk, 0, false};
}

SptiOutcome MapPassOutcome(const PassResult& r, uint32_t timeoutSeconds) {
  if (!r.ioctlOk) {
    switch (r.error) {
      case kErrorSemTimeout:
      case kErrorTimeout:
        return {SS_ABORTED, kHaStatCommandTimeout, 0, false};
      case kErrorOperationAborted:  // cancelled before its end: it may still have run
        return {SS_ABORTED, kHaStatOk, 0, false};
      case kErrorDeviceNotConnected:  // the port's selection time-out
        return {SS_INVALID_HA, kHaStatSelectionTimeout, 0, false};
      case kErrorBusReset:
        return {SS_INVALID_HA, kHaStatBusReset, 0, false};
      case kErrorCrc:
        return {SS_ERR, kHaStatParityError, 0, false};
      case kErrorBusy:
        return {SS_ERR, kHaStatOk, kScsiStatusBusy, false};
      default:
        return {DriveGone(r.error) ? SS_INVALID_HA : SS_ERR, kHaStatOk, 0, false};
    }
  }
  if (TimedOutAsAbort(r, timeoutSeconds)) return {SS_ABORTED, kHaStatCommandTimeout, STATUS_CHKCOND, true};
  if (r.scsiStatus == STATUS_GOOD) return {SS_COMP, kHaStatOk, STATUS_GOOD, false};
  if (r.scsiStatus == STATUS_CHKCOND) return {SS_ERR, kHaStatOk, STATUS_CHKCOND, true};
  return {SS_ERR, kHaStatOk, r.scsiStatus, false};
}

}  // namespace SptiLayer
