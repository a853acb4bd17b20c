// The power supply as Windows reports it.
#include "session_services.h"

WindowsPower ReadWindowsPower() {
  WindowsPower power;
  SYSTEM_POWER_STATUS status{};
  if (!GetSystemPowerStatus(&status)) return power;
  // 255 stands for "unknown" in both fields.
  power.known = status.ACLineStatus != 255;
  power.onBattery = status.ACLineStatus == 0;
  power.chargeKnown = status.BatteryLifePercent != 255;
  power.percent = status.BatteryLifePercent;
  return power;
}
