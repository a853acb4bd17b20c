#include "app/desktop_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFileInfo>
#include <QVariantMap>
#include <cstdio>

#include "app/signals.h"
#include "update/progress.h"

DesktopSessionState DesktopSession;

namespace {

// A connection of our own, made with the address DBUS_SYSTEM_BUS_ADDRESS
// holds at the time (the bus library would read it once per process), and
// dropped by a reset.
const QString kConnectionName = QStringLiteral("varnok-system-bus");
const QString kSessionConnectionName = QStringLiteral("varnok-session-bus");

QDBusConnection SystemBus() {
  QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  if (address.isEmpty()) address = QStringLiteral("unix:path=/run/dbus/system_bus_socket");
  return QDBusConnection::connectToBus(address, kConnectionName);
}

// A property of a service object, or an invalid QVariant when there is no answer.
QVariant GetProperty(const QString& service, const QString& path, const QString& interface, const QString& name) {
  QDBusConnection bus = SystemBus();
  if (!bus.isConnected()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << interface << name;
  const QDBusMessage reply = bus.call(call, QDBus::Block, DesktopSession.CallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
}

void TakeInhibitor() {
  DesktopSession.InhibitorProblem.clear();
  QDBusConnection bus = SystemBus();
  if (!bus.isConnected()) {
    DesktopSession.InhibitorProblem = "no system bus";
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:shutdown") << QStringLiteral("Varnok") << QStringLiteral("Rewriting drive firmware")
       << QStringLiteral("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, DesktopSession.CallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    DesktopSession.InhibitorProblem = (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
    return;
  }
  const QDBusUnixFileDescriptor fd =
      reply.arguments().isEmpty() ? QDBusUnixFileDescriptor() : qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
  // The message closes its copy; ours must outlive it and stay out of children.
  const int own = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
  if (own < 0) {
    DesktopSession.InhibitorProblem = "logind's answer carried no descriptor";
    return;
  }
  DesktopSession.InhibitorFd = own;
}

}  // namespace

void ResetDesktopSession() {
  ReleaseInhibitor();
  DesktopSession = DesktopSessionState{};
  QDBusConnection::disconnectFromBus(kConnectionName);
  QDBusConnection::disconnectFromBus(kSessionConnectionName);
}

PowerState ReadPowerState() {
  PowerState power;
  const QVariant onBattery = GetProperty(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                                         QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"));
  if (onBattery.typeId() != QMetaType::Bool) return power;
  power.known = true;
  power.onBattery = onBattery.toBool();
  if (!power.onBattery) return power;
  // The display device sums up every battery of the machine.
  const QVariant percent =
      GetProperty(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"),
                  QStringLiteral("org.freedesktop.UPower.Device"), QStringLiteral("Percentage"));
  if (percent.typeId() == QMetaType::Double) {
    power.chargeKnown = true;
    power.percent = percent.toDouble();
  }
  return power;
}

bool BatteryTooLow(const PowerState& power) {
  return power.known && power.onBattery && power.chargeKnown && power.percent < kLowBatteryPercent;
}

void BeginFlashWrite() {
  HoldDisplayLoss();
  TakeInhibitor();
  if (DesktopSession.InhibitorFd < 0) {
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

bool NotifyDesktop(const std::string& summary, const std::string& body) {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) {
    // Where the user's own bus listens when nothing names one.
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo(socket).exists()) return false;
    address = QStringLiteral("unix:path=") + socket;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(address, kSessionConnectionName);
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("Varnok") << 0u << QStringLiteral("varnok") << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  // Waited for: the program ends soon after, and a message still queued
  // then would be lost.
  return bus.call(call, QDBus::Block, DesktopSession.CallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}
