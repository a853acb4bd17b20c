// The outcome table: how each end of a pass-through request reaches the tool.
#include <gtest/gtest.h>

#include "drive/aspi.h"
#include "layers/spti/spti_outcome.h"

using namespace SptiLayer;

namespace {

// One row of the outcome table: the pass-through record to fake and the four fields MapPassOutcome
// must give back. The what field only names the row in failure messages.
struct Case {
  const char* what;
  bool ioctlOk;
  uint32_t error;
  uint8_t scsiStatus;
  uint8_t senseKey;  // 0: no sense bytes
  uint32_t elapsedMs;
  SptiOutcome expected;
};

// A nonzero senseKey adds fixed-format sense bytes: 0x70 in byte 0, the key in byte 2 and an
// additional length of 10 in byte 7, reported as 18 bytes (8 + 10).
PassResult Result(const Case& c) {
  PassResult r;
  r.ioctlOk = c.ioctlOk;
  r.error = c.error;
  r.scsiStatus = c.scsiStatus;
  r.elapsedMs = c.elapsedMs;
  if (c.senseKey != 0) {
    r.sense[0] = 0x70;
    r.sense[2] = c.senseKey;
    r.sense[7] = 10;
    r.senseLength = 18;
  }
  return r;
}

TEST(SptiOutcome, EveryEndOfARequestMapsOntoTheSgLayersCompletions) {
  // With the 60-second limit passed below, an abort key 0x0B at 59999 ms is still the drive's
  // SS_ERR, while at 60000 ms it becomes SS_ABORTED with haStat 0x0B. Key 0x02 stays the drive's
  // answer even at 90000 ms.
  const Case cases[] = {
      {"good", true, 0, STATUS_GOOD, 0, 5, {SS_COMP, 0, 0, false}},
      {"check condition", true, 0, STATUS_CHKCOND, 0x05, 5, {SS_ERR, 0, 2, true}},
      {"drive's own abort, early", true, 0, STATUS_CHKCOND, 0x0B, 59999, {SS_ERR, 0, 2, true}},
      {"abort once the time-out ran out", true, 0, STATUS_CHKCOND, 0x0B, 60000, {SS_ABORTED, 0x0B, 2, true}},
      {"not ready after the time-out is the drive's", true, 0, STATUS_CHKCOND, 0x02, 90000, {SS_ERR, 0, 2, true}},
      {"scsi busy", true, 0, kScsiStatusBusy, 0, 5, {SS_ERR, 0, 8, false}},
      {"reservation conflict", true, 0, 0x18, 0, 5, {SS_ERR, 0, 0x18, false}},
      {"port time-out", false, kErrorSemTimeout, 0, 0, 60000, {SS_ABORTED, 0x0B, 0, false}},
      {"time-out", false, kErrorTimeout, 0, 0, 60000, {SS_ABORTED, 0x0B, 0, false}},
      {"cancelled", false, kErrorOperationAborted, 0, 0, 5, {SS_ABORTED, 0, 0, false}},
      {"selection time-out", false, kErrorDeviceNotConnected, 0, 0, 5, {SS_INVALID_HA, 0x11, 0, false}},
      {"bus reset", false, kErrorBusReset, 0, 0, 5, {SS_INVALID_HA, 0x0E, 0, false}},
      {"not ready", false, kErrorNotReady, 0, 0, 5, {SS_INVALID_HA, 0, 0, false}},
      {"device error", false, kErrorIoDevice, 0, 0, 5, {SS_INVALID_HA, 0, 0, false}},
      {"removed", false, kErrorDeviceRemoved, 0, 0, 5, {SS_INVALID_HA, 0, 0, false}},
      {"file gone", false, kErrorFileNotFound, 0, 0, 5, {SS_INVALID_HA, 0, 0, false}},
      {"crc", false, kErrorCrc, 0, 0, 5, {SS_ERR, 0x0F, 0, false}},
      {"busy", false, kErrorBusy, 0, 0, 5, {SS_ERR, 0, 8, false}},
      {"rights", false, kErrorAccessDenied, 0, 0, 5, {SS_ERR, 0, 0, false}},
      {"refused by the port", false, kErrorInvalidParameter, 0, 0, 5, {SS_ERR, 0, 0, false}},
      // A failed ioctl says nothing about the drive, whatever the record holds.
      {"failed, status left in the record", false, 1, STATUS_CHKCOND, 0x05, 5, {SS_ERR, 0, 0, false}},
  };
  for (const Case& c : cases) {
    // The second argument is the time-out in seconds; 60 puts the boundary at 60000 ms, which the
    // two abort rows sit on either side of.
    const SptiOutcome got = MapPassOutcome(Result(c), 60);
    EXPECT_EQ(got.status, c.expected.status) << c.what;
    EXPECT_EQ(got.haStat, c.expected.haStat) << c.what;
    EXPECT_EQ(got.targStat, c.expected.targStat) << c.what;
    EXPECT_EQ(got.senseValid, c.expected.senseValid) << c.what;
  }
}

// An open failure has no SCSI status or sense. A sharing violation and busy both come out as
// SS_ERR with targStat 8, the value the table gives a busy SCSI status. Missing, disconnected or
// not-ready devices become SS_INVALID_HA.
TEST(SptiOutcome, AFailedOpenNeverLooksLikeTheDrivesAnswer) {
  const struct {
    uint32_t error;
    SptiOutcome expected;
  } cases[] = {
      {kErrorSharingViolation, {SS_ERR, 0, 8, false}},
      {kErrorBusy, {SS_ERR, 0, 8, false}},
      {kErrorFileNotFound, {SS_INVALID_HA, 0, 0, false}},
      {kErrorDeviceNotConnected, {SS_INVALID_HA, 0, 0, false}},
      {kErrorNotReady, {SS_INVALID_HA, 0, 0, false}},
      {kErrorAccessDenied, {SS_ERR, 0, 0, false}},
  };
  for (const auto& c : cases) {
    const SptiOutcome got = MapOpenFailure(c.error);
    EXPECT_EQ(got.status, c.expected.status) << c.error;
    EXPECT_EQ(got.haStat, c.expected.haStat) << c.error;
    EXPECT_EQ(got.targStat, c.expected.targStat) << c.error;
    EXPECT_FALSE(got.senseValid) << c.error;
  }
}

// The key comes from byte 2 when the first byte is 0xF0, which needs three bytes, so a length of 2
// gives -1. It comes from byte 1 when the first byte is 0x72. An unknown first byte or a null
// pointer gives -1.
TEST(SptiOutcome, SenseKeyReadsBothFormatsAndRefusesShortOrForeignBytes) {
  const uint8_t fixed[] = {0xF0, 0, 0x0B};
  const uint8_t descriptor[] = {0x72, 0x06};
  const uint8_t foreign[] = {0x7F, 0x0B, 0x0B};
  EXPECT_EQ(SenseKey(fixed, 3), 0x0B);
  EXPECT_EQ(SenseKey(fixed, 2), -1);
  EXPECT_EQ(SenseKey(descriptor, 2), 0x06);
  EXPECT_EQ(SenseKey(foreign, 3), -1);
  EXPECT_EQ(SenseKey(nullptr, 18), -1);
}

}  // namespace
