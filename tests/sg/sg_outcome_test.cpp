#include "layers/sg/sg_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "drive/aspi.h"

using namespace SgLayer;

namespace {

struct Case {
  const char* what;
  SgCompletion in;
  SgOutcome out;
};

constexpr uint16_t kDriverSense = 0x08;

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
    {"host error", {0, 0, 0, kDidError, 0}, {SS_ERR, kHaStatOk, 0, false}},
    {"bus busy", {0, 0, 0, kDidBusBusy, 0}, {SS_ERR, kHaStatOk, 0, false}},
    // The transport's verdict wins over a status byte it may not have delivered.
    {"reset with stale check condition", {0, 0, STATUS_CHKCOND, kDidReset, kDriverSense},
     {SS_INVALID_HA, kHaStatBusReset, 0, false}},
    {"ioctl error with stale good", {0, ENODEV, STATUS_GOOD, kDidOk, 0}, {SS_INVALID_HA, kHaStatOk, 0, false}},
};

TEST(SgOutcome, MapsEveryKindOfEnding) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SgOutcome got = MapSgOutcome(c.in);
    EXPECT_EQ(got.status, c.out.status);
    EXPECT_EQ(got.haStat, c.out.haStat);
    EXPECT_EQ(got.targStat, c.out.targStat);
    EXPECT_EQ(got.senseValid, c.out.senseValid);
  }
}

}  // namespace
