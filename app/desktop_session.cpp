#include "app/desktop_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/signals.h"
#include "platform/linux/message_bus.h"
#include "update/console_text.h"
#include "update/progress.h"
#include "update/run.h"

DesktopSessionState DesktopSession;

namespace {

// The address DBUS_SYSTEM_BUS_ADDRESS holds at the time, else the standard one.
std::string SystemBusAddress() {
  const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return named && *named ? named : "unix:path=/run/dbus/system_bus_socket";
}

std::string BoundText() {
  const int ms = DesktopSession.BusBoundMs;
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Why a step got no answer in time: the bus itself (not even registered),
// or the service behind it. Empty when the step was not late.
std::string Lateness(const BusAnswer& answer, bool registered, const char* bus, const char* service) {
  if (answer.outcome != BusOutcome::Late) return {};
  return std::string(registered ? service : bus) + " did not answer within " + BoundText();
}

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the user's bus
// in the runtime folder when it is there; empty for none.
std::string SessionBusAddress() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat socket {};
  if (!runtime || !*runtime || stat((std::string(runtime) + "/bus").c_str(), &socket) != 0) return {};
  return "unix:path=" + std::string(runtime) + "/bus";
}

BusCall PropertyGet(const char* path, const char* interface, const char* name) {
  BusWriter body;
  body.String(interface);
  body.String(name);
  return {"org.freedesktop.UPower", path, "org.freedesktop.DBus.Properties", "Get", "ss", body.Bytes()};
}

// The property's value, when the answer holds one.
std::optional<BusVariant> PropertyValue(const BusAnswer& answer) {
  if (answer.outcome != BusOutcome::Answered) return std::nullopt;
  BusReader reader(answer.reply);
  const BusVariant value = reader.Variant();
  if (!reader.Ok()) return std::nullopt;
  return value;
}

void TakeInhibitor() {
  DesktopSession.InhibitorProblem.clear();
  BusConnection bus{std::chrono::milliseconds(DesktopSession.BusBoundMs)};
  const BusAnswer opened = bus.Open(SystemBusAddress());
  if (opened.outcome != BusOutcome::Answered) {
    DesktopSession.InhibitorProblem =
        opened.outcome == BusOutcome::Late ? Lateness(opened, false, "the system bus", "") : "no system bus";
    return;
  }
  BusWriter body;
  for (const char* argument : {"sleep:shutdown", "Varnok", "Rewriting drive firmware", "block"}) body.String(argument);
  BusAnswer reply = bus.Call({"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "Inhibit", "ssss", body.Bytes()});
  if (reply.outcome == BusOutcome::Late) {
    DesktopSession.InhibitorProblem = Lateness(reply, true, "the system bus", "logind");
    return;
  }
  if (reply.outcome != BusOutcome::Answered) {
    DesktopSession.InhibitorProblem = reply.problem;
    return;
  }
  BusReader reader(reply.reply);
  const uint32_t index = reader.Uint32();
  const int fd = reader.Ok() && reply.reply.signature == "h" ? reply.TakeDescriptor(index) : -1;
  if (fd < 0) {
    DesktopSession.InhibitorProblem = "logind's answer carried no descriptor";
    return;
  }
  DesktopSession.InhibitorFd = fd;
}

// The names the package installs: the icon (hicolor/scalable/apps/varnok.svg)
// and the menu entry (applications/varnok.desktop), by which the desktop
// groups the notification with the program.
constexpr const char* kInstalledName = "varnok";

// Urgency levels of the notification service.
constexpr uint8_t kUrgencyNormal = 1, kUrgencyCritical = 2;

// Plain text as a body that a server reading markup shows as it stands.
std::string MarkupSafe(const std::string& text) {
  std::string safe;
  for (const char c : text) {
    switch (c) {
      case '&': safe += "&amp;"; break;
      case '<': safe += "&lt;"; break;
      case '>': safe += "&gt;"; break;
      default: safe += c;
    }
  }
  return safe;
}

// True once the notification service took it; `late` says why not when the
// bus or the service did not answer in time.
bool SendNotification(const std::string& address, const DesktopNotice& notice, std::string& late) {
  BusConnection bus{std::chrono::milliseconds(DesktopSession.BusBoundMs)};
  const BusAnswer opened = bus.Open(address);
  late = Lateness(opened, false, "the session bus", "");
  if (opened.outcome != BusOutcome::Answered) return false;
  BusWriter arguments;
  arguments.String(kApplicationTitle);
  arguments.Uint32(0);  // a new notification, replacing none
  arguments.String(kInstalledName);
  arguments.String(notice.summary);
  arguments.String(MarkupSafe(notice.body));
  arguments.StringArray({});
  arguments.Dictionary({{"urgency", notice.critical ? kUrgencyCritical : kUrgencyNormal},
                        {"desktop-entry", std::string(kInstalledName)}});
  arguments.Int32(-1);  // the server's own time-out
  // Waited for: the program ends soon after, and a message still queued
  // then would be lost.
  const BusAnswer shown = bus.Call({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify", "susssasa{sv}i", arguments.Bytes()});
  late = Lateness(shown, true, "the session bus", "the notification service");
  return shown.outcome == BusOutcome::Answered;
}

}  // namespace

void ResetDesktopSession() {
  ReleaseInhibitor();
  DesktopSession = DesktopSessionState{};
}

PowerState ReadPowerState() {
  PowerState power;
  BusConnection bus{std::chrono::milliseconds(DesktopSession.BusBoundMs)};
  const BusAnswer opened = bus.Open(SystemBusAddress());
  if (opened.outcome != BusOutcome::Answered) {
    power.late = Lateness(opened, false, "the system bus", "");
    return power;
  }
  const BusAnswer onBattery = bus.Call(PropertyGet("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery"));
  power.late = Lateness(onBattery, true, "the system bus", "UPower");
  const std::optional<BusVariant> supply = PropertyValue(onBattery);
  if (!supply || supply->type != 'b') return power;
  power.known = true;
  power.onBattery = supply->boolean;
  if (!power.onBattery) return power;
  // The display device sums up every battery of the machine.
  const BusAnswer percent = bus.Call(
      PropertyGet("/org/freedesktop/UPower/devices/DisplayDevice", "org.freedesktop.UPower.Device", "Percentage"));
  power.late = Lateness(percent, true, "the system bus", "UPower");
  const std::optional<BusVariant> charge = PropertyValue(percent);
  if (charge && charge->type == 'd') {
    power.chargeKnown = true;
    power.percent = charge->number;
  }
  return power;
}

bool BatteryRefusesUpdate() {
  const PowerState power = ReadPowerState();
  if (!power.late.empty()) {
    EndOpenLine();
    std::fprintf(stderr, "varnok: the battery charge was not checked (%s)\n", power.late.c_str());
    ReportWarning("the battery charge is not checked");
  }
  return BatteryTooLow(power);
}

void BeginFlashWrite() {
  HoldDisplayLoss();
  TakeInhibitor();
  if (DesktopSession.InhibitorFd < 0) {
    EndOpenLine();
    std::fprintf(stderr, "varnok: sleep and shutdown are not blocked during the update (%s)\n",
                 DesktopSession.InhibitorProblem.c_str());
    ReportWarning("sleep and shutdown are not blocked");
  }
}

void ReleaseInhibitor() {
  if (DesktopSession.InhibitorFd < 0) return;
  close(DesktopSession.InhibitorFd);
  DesktopSession.InhibitorFd = -1;
}

void KeepAHungSessionBusFromTheWindow() {
  const std::string address = SessionBusAddress();
  if (address.empty()) return;
  BusConnection bus{std::chrono::milliseconds(DesktopSession.BusBoundMs)};
  const BusAnswer opened = bus.Open(address);
  if (opened.outcome != BusOutcome::Late) return;
  DesktopSession.SessionBusLate = Lateness(opened, false, "the session bus", "");
  // An address the bus library refuses at once.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  std::fprintf(stderr, "varnok: %s: the window runs without it\n", DesktopSession.SessionBusLate.c_str());
}

bool NotifyDesktop(const DesktopNotice& notice) {
  std::string late = DesktopSession.SessionBusLate;
  if (late.empty()) {
    const std::string address = SessionBusAddress();
    if (address.empty()) return false;
    if (SendNotification(address, notice, late)) return true;
  }
  if (!late.empty()) {
    EndOpenLine();
    std::fprintf(stderr, "varnok: the desktop notification was not shown (%s)\n", late.c_str());
  }
  return false;
}
