/*
 * Refuses only a known battery supply with a known charge below 25 percent.
 */
#include "update/power.h"

bool BatteryTooLow(const PowerReading& power) {
  return power.known && power.onBattery && power.chargeKnown && power.percent < kLowBatteryPercent;
}
