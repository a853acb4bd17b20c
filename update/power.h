// The power supply as a system reports it, and the one rule the update
// applies to it before the first flash write.
#pragma once

// Below this charge, on battery, the update is refused.
constexpr double kLowBatteryPercent = 25.0;

struct PowerReading {
  bool known = false;        // the system said which supply runs the machine
  bool onBattery = false;    // and that it is the battery
  bool chargeKnown = false;  // the battery's charge is given
  double percent = 0;
};

// Only a battery supply known as such, with a known low charge, refuses.
bool BatteryTooLow(const PowerReading& power);
