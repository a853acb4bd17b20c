// The desktop around the update: sleep and shutdown are blocked through
// logind while the flash is written, and a laptop on a low battery is not
// written at all (UPower). Both talk to the system bus; a system without the
// bus or the service leaves the update to go on as before. The end of an
// update is announced through the notification service of the session bus.
// Each of these steps has one bound over all it takes on its bus, the
// connection included (platform/linux/message_bus.h): a bus that does not
// answer in time is a warning, never a run that waits.
#pragma once

#include <string>

#include "update/power.h"

struct DesktopSessionState {
  int InhibitorFd = -1;  // logind's "block" inhibitor while held
  // Why no inhibitor is held during the last transfer (empty when one was).
  std::string InhibitorProblem;
  // How long one step on a bus may take, from connecting to the last answer.
  int BusBoundMs = 3000;
  // Set when the session bus did not answer before the window was made: why.
  std::string SessionBusLate;
};

extern DesktopSessionState DesktopSession;

// Releases a held inhibitor. For tests.
void ResetDesktopSession();

// Called once before the first flash write, after the battery check
// (BatteryRefusesUpdate): holds a display loss off and takes the inhibitor
// when logind grants it, warning when it does not.
void BeginFlashWrite();

// Closes the inhibitor's descriptor if one is held; logind then lets the
// machine sleep and shut down again. Every ending calls it.
void ReleaseInhibitor();

// What UPower says about the power supply (nothing known when it says
// nothing), and why no answer came within the bound ("the system bus did not
// answer within 3 s"): empty when one came, and when there is no bus or no
// UPower.
struct PowerState : PowerReading {
  std::string late;
};
PowerState ReadPowerState();
// Reads the power state and applies the rule; an answer that did not come in
// time is a warning (stderr and the status line) and lets the update go on.
bool BatteryRefusesUpdate();

// Called before the toolkit's application object exists, in a run with a
// window. The toolkit's accessibility bridge connects to the session bus as
// the window is made, through the bus library, which waits without a bound
// for a bus that took the connection and does not answer. Such a bus is kept
// from the toolkit for this run (DBUS_SESSION_BUS_ADDRESS then names none),
// stderr says so, and the notification at the end is not tried.
void KeepAHungSessionBusFromTheWindow();

// What a desktop notification says. Both texts are plain: the body is
// escaped for the servers that read markup in it.
struct DesktopNotice {
  std::string summary;
  std::string body;
  bool critical = false;  // a failure: the server keeps it in sight (urgency critical)
};

// Shows a notification on the person's desktop (org.freedesktop.Notifications
// on the session bus: DBUS_SESSION_BUS_ADDRESS, else the user's bus in
// XDG_RUNTIME_DIR), from "VEM Varnok" with the installed icon and menu entry
// ("varnok"). False, and nothing else happens, without a session bus or a
// notification service; false with a warning on stderr when the bus or the
// service did not answer in time.
bool NotifyDesktop(const DesktopNotice& notice);
