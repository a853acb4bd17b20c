/*
 * Table-driven checks that MapSgOutcome turns each way an sg request can end (open or ioctl errno,
 * host status, driver status, SCSI status, sense and timing) into an ASPI status, host-adapter
 * status, target status and sense-valid flag. kCases holds one ending per row, and a single loop
 * compares all four outputs under a trace naming the row. Ended builds CHECK CONDITION rows in
 * which the call's duration against its time-out decides between a time-out and the drive's own
 * abort. SenseKey is tested on its own for both sense formats and for buffers too short to hold
 * the key.
 */
#include "layers/sg/sg_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "drive/aspi.h"

using namespace SgLayer;

namespace {

// One ending: a label for the failure trace, the completion fed to MapSgOutcome and the outcome
// expected back.
struct Case {
  const char* what;
  // Positional rows fill this as open errno, ioctl errno, SCSI status, host status, driver status,
  // judging by the row labels.
  SgCompletion in;
  SgOutcome out;
};

constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDidNexusFailure = 0x11;

// What libata's error handler leaves after a timed-out ATAPI command, in both
// sense formats, and a drive's own answer for comparison.
constexpr uint8_t kAbortedFixed[18] = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x00};
constexpr uint8_t kAbortedDescriptor[8] = {0x72, 0x0B, 0x00, 0x00};
constexpr uint8_t kUnitAttention[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00};

constexpr unsigned kMinute = 60'000;

// Builds a CHECK CONDITION completion with driver sense attached, leaving errnos and host status
// at their defaults. Only the sense and the duration against the time-out vary between rows.
SgCompletion Ended(const uint8_t* sense, uint8_t len, unsigned durationMs, unsigned timeoutMs) {
  SgCompletion c;
  c.scsiStatus = STATUS_CHKCOND;
  c.driverStatus = kDriverSense;
  c.sense = sense;
  c.senseLen = len;
  c.durationMs = durationMs;
  c.timeoutMs = timeoutMs;
  return c;
}

// The time-out rows show the boundary is duration >= time-out: 60000 ms of 60000 is an abort,
// 59999 is the drive's refusal. The deadline is the request's own, so 61000 ms against a
// five-minute flash time-out stays SS_ERR. A late unit attention, or late sense of length 0, also
// stays SS_ERR, because only the aborted sense key turns lateness into SS_ABORTED.
const Case kCases[] = {
    {"good", {}, {SS_COMP, kHaStatOk, STATUS_GOOD, false}},
    {"check condition", {0, 0, STATUS_CHKCOND, kDidOk, kDriverSense}, {SS_ERR, kHaStatOk, STATUS_CHKCOND, true}},
    {"busy", {0, 0, 0x08, kDidOk, 0}, {SS_ERR, kHaStatOk, 0x08, false}},
    {"reservation conflict", {0, 0, 0x18, kDidOk, 0}, {SS_ERR, kHaStatOk, 0x18, false}},
    {"host time-out", {0, 0, 0, kDidTimeOut, 0}, {SS_ABORTED, kHaStatCommandTimeout, 0, false}},
    {"driver time-out", {0, 0, 0, kDidOk, kDriverTimeout}, {SS_ABORTED, kHaStatCommandTimeout, 0, false}},
    {"ioctl ETIMEDOUT", {0, ETIMEDOUT, 0, 0, 0}, {SS_ABORTED, kHaStatCommandTimeout, 0, false}},
    {"ioctl EINTR", {0, EINTR, 0, 0, 0}, {SS_ABORTED, kHaStatOk, 0, false}},
    {"ioctl ENODEV", {0, ENODEV, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"ioctl ENXIO", {0, ENXIO, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"ioctl EIO", {0, EIO, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"ioctl EINVAL", {0, EINVAL, 0, 0, 0}, {SS_ERR, kHaStatOk, 0, false}},
    {"ioctl EPERM", {0, EPERM, 0, 0, 0}, {SS_ERR, kHaStatOk, 0, false}},
    {"open ENOENT", {ENOENT, 0, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"open ENXIO", {ENXIO, 0, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"open ENODEV", {ENODEV, 0, 0, 0, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"open EACCES", {EACCES, 0, 0, 0, 0}, {SS_ERR, kHaStatOk, 0, false}},
    {"no connect", {0, 0, 0, kDidNoConnect, 0}, {SS_INVALID_HA, kHaStatSelectionTimeout, 0, false}},
    {"bad target", {0, 0, 0, kDidBadTarget, 0}, {SS_INVALID_HA, kHaStatSelectionTimeout, 0, false}},
    {"reset", {0, 0, 0, kDidReset, 0}, {SS_INVALID_HA, kHaStatBusReset, 0, false}},
    {"abort", {0, 0, 0, kDidAbort, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"transport disrupted", {0, 0, 0, kDidTransportDisrupted, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"transport failfast", {0, 0, 0, kDidTransportFailfast, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
    {"parity", {0, 0, 0, kDidParity, 0}, {SS_ERR, kHaStatParityError, 0, false}},
    // Transport failures without an ASPI counterpart keep the kernel's code,
    // so they never read as the drive's refusal (SS_ERR with host status 0).
    {"host error", {0, 0, 0, kDidError, 0}, {SS_ERR, kDidError, 0, false}},
    {"bus busy", {0, 0, 0, kDidBusBusy, 0}, {SS_ERR, kDidBusBusy, 0, false}},
    {"nexus failure", {0, 0, 0, kDidNexusFailure, 0}, {SS_ERR, kDidNexusFailure, 0, false}},
    // A SATA ATAPI drive's time-out, as libata's error handler reports it.
    {"ATAPI time-out", Ended(kAbortedFixed, 18, kMinute + 1000, kMinute),
     {SS_ABORTED, kHaStatCommandTimeout, STATUS_CHKCOND, true}},
    {"ATAPI time-out, descriptor sense", Ended(kAbortedDescriptor, 8, kMinute, kMinute),
     {SS_ABORTED, kHaStatCommandTimeout, STATUS_CHKCOND, true}},
    {"flash command's time-out", Ended(kAbortedFixed, 18, 5 * kMinute + 1000, 5 * kMinute),
     {SS_ABORTED, kHaStatCommandTimeout, STATUS_CHKCOND, true}},
    // The same sense before the time-out ran out is the drive's own abort.
    {"drive aborts in time", Ended(kAbortedFixed, 18, kMinute - 1, kMinute),
     {SS_ERR, kHaStatOk, STATUS_CHKCOND, true}},
    {"flash command aborted after a minute", Ended(kAbortedFixed, 18, kMinute + 1000, 5 * kMinute),
     {SS_ERR, kHaStatOk, STATUS_CHKCOND, true}},
    {"late unit attention", Ended(kUnitAttention, 18, kMinute + 1000, kMinute),
     {SS_ERR, kHaStatOk, STATUS_CHKCOND, true}},
    {"late check condition without sense", Ended(nullptr, 0, kMinute + 1000, kMinute),
     {SS_ERR, kHaStatOk, STATUS_CHKCOND, true}},
    // The transport's verdict wins over a status byte it may not have delivered.
    {"reset with stale check condition", {0, 0, STATUS_CHKCOND, kDidReset, kDriverSense},
     {SS_INVALID_HA, kHaStatBusReset, 0, false}},
    {"ioctl error with stale good", {0, ENODEV, STATUS_GOOD, kDidOk, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
};

TEST(SgOutcome, MapsEveryKindOfEnding) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Only the four outcome fields are compared, so any other member of SgOutcome is free to
    // change without failing this table.
    SgOutcome got = MapSgOutcome(c.in);
    EXPECT_EQ(got.status, c.out.status);
    EXPECT_EQ(got.haStat, c.out.haStat);
    EXPECT_EQ(got.targStat, c.out.targStat);
    EXPECT_EQ(got.senseValid, c.out.senseValid);
  }
}

// Fixed format keeps the key in the low nibble of byte 2 and descriptor format in byte 1; each
// needs enough bytes to reach it.
TEST(SgOutcome, SenseKeyOfBothFormats) {
  const uint8_t fixed[] = {0xF0, 0, 0x2B};  // valid bit set, key in the low nibble
  const uint8_t descriptor[] = {0x73, 0x06};
  const uint8_t vendor[] = {0x7F, 0x0B, 0x0B};
  // 0x2B masked to its low nibble gives 0x0B, with the valid bit in byte 0 ignored.
  EXPECT_EQ(SenseKey(fixed, 3), 0x0B);
  EXPECT_EQ(SenseKey(fixed, 2), -1);
  EXPECT_EQ(SenseKey(descriptor, 2), 0x06);
  EXPECT_EQ(SenseKey(descriptor, 1), -1);
  // Response code 0x7F is neither format, so even with byte 1 or byte 2 present there is no key.
  EXPECT_EQ(SenseKey(vendor, 3), -1);
  // A null buffer yields -1 whatever length is claimed.
  EXPECT_EQ(SenseKey(nullptr, 18), -1);
}

}  // namespace
