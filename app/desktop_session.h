// The desktop around the update: sleep and shutdown are blocked through
// logind while the flash is written, and a laptop on a low battery is not
// written at all (UPower). Both talk to the system bus; a system without the
// bus or the service leaves the update to go on as before. The end of an
// update is announced through the notification service of the session bus.
#pragma once

#include <string>

// Below this charge, on battery, the update is refused.
constexpr double kLowBatteryPercent = 25.0;

struct DesktopSessionState {
  int InhibitorFd = -1;  // logind's "block" inhibitor while held
  // Why no inhibitor is held during the last transfer (empty when one was).
  std::string InhibitorProblem;
  // How long a question to a service may take before the answer counts as none.
  int CallTimeoutMs = 3000;
};

extern DesktopSessionState DesktopSession;

// Releases a held inhibitor and forgets the bus connections. For tests.
void ResetDesktopSession();

// Called once before the first flash write, after the battery check
// (BatteryTooLow): holds a display loss off and takes the inhibitor when
// logind grants it, warning when it does not.
void BeginFlashWrite();

// Closes the inhibitor's descriptor if one is held; logind then lets the
// machine sleep and shut down again. Every ending calls it.
void ReleaseInhibitor();

// What UPower says about the power supply; nullopt-like fields when unknown.
struct PowerState {
  bool known = false;      // UPower answered OnBattery
  bool onBattery = false;
  bool chargeKnown = false;
  double percent = 0;
};
PowerState ReadPowerState();
// The refusal rule: only a known battery supply with a known low charge refuses.
bool BatteryTooLow(const PowerState& power);

// Shows a notification on the person's desktop (org.freedesktop.Notifications
// on the session bus: DBUS_SESSION_BUS_ADDRESS, else the user's bus in
// XDG_RUNTIME_DIR). False, and nothing else happens, without a session bus
// or a notification service.
bool NotifyDesktop(const std::string& summary, const std::string& body);
