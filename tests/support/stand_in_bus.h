// A private bus of the test's own (its own dbus-daemon) standing in for the
// system bus, with stand-ins for logind's inhibitor and UPower's power state,
// or for the session bus, with a stand-in for the notification service.
// The stand-ins answer from a thread of their own: the tool asks them with
// blocking calls from the main thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class StandInServices : public QDBusVirtualObject {
 public:
  struct InhibitCall {
    QStringList arguments;
    std::vector<std::string> kindsBefore;  // what the drive had been sent when it came
  };

  // What the stand-ins say; change between tests only.
  bool grantInhibitor = true;
  std::optional<bool> onBattery;   // nullopt: the property is missing
  std::optional<double> percent;   // of the display device
  // Called when Inhibit arrives: what the drive has been sent so far.
  std::function<std::vector<std::string>()> snapshot;

  std::vector<InhibitCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // One Notify call as the service got it.
  struct Notification {
    QString appName;
    uint replacesId = 0;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;  // each value as the variant held it (a byte stays a uchar)
    int timeout = 0;
    QString signature;  // of the whole call
  };

  std::vector<Notification> Notifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
  }
  // True while some copy of the descriptor handed out last is open.
  bool Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readEnd_ < 0) return false;
    pollfd p{readEnd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP);
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    notifications_.clear();
    if (readEnd_ >= 0) close(readEnd_);
    readEnd_ = -1;
    grantInhibitor = true;
    onBattery.reset();
    percent.reset();
  }
  ~StandInServices() override { Forget(); }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus(connection);
    if (message.member() == QLatin1String("Inhibit") && message.path() == QLatin1String("/org/freedesktop/login1")) {
      InhibitCall call;
      for (const QVariant& argument : message.arguments()) call.arguments << argument.toString();
      if (snapshot) call.kindsBefore = snapshot();
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      if (!grantInhibitor) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                          QStringLiteral("Permission denied")));
        return true;
      }
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return false;
      if (readEnd_ >= 0) close(readEnd_);
      readEnd_ = ends[0];
      bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
      close(ends[1]);  // the reply holds a copy until it is sent
      return true;
    }
    if (message.member() == QLatin1String("Notify") &&
        message.path() == QLatin1String("/org/freedesktop/Notifications")) {
      const QVariantList arguments = message.arguments();
      Notification shown;
      shown.signature = message.signature();
      if (arguments.size() == 8) {
        shown.appName = arguments[0].toString();
        shown.replacesId = arguments[1].toUInt();
        shown.icon = arguments[2].toString();
        shown.summary = arguments[3].toString();
        shown.body = arguments[4].toString();
        shown.actions = arguments[5].toStringList();
        shown.hints = qdbus_cast<QVariantMap>(arguments[6]);
        shown.timeout = arguments[7].toInt();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      notifications_.push_back(shown);
      bus.send(message.createReply(QVariant::fromValue(static_cast<uint>(notifications_.size()))));
      return true;
    }
    if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
      const QString name = message.arguments().at(1).toString();
      QVariant value;
      std::lock_guard<std::mutex> lock(mutex_);
      if (message.path() == QLatin1String("/org/freedesktop/UPower") && name == QLatin1String("OnBattery") && onBattery)
        value = *onBattery;
      if (message.path() == QLatin1String("/org/freedesktop/UPower/devices/DisplayDevice") &&
          name == QLatin1String("Percentage") && percent)
        value = *percent;
      if (value.isValid())
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      else
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name));
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<InhibitCall> calls_;
  std::vector<Notification> notifications_;
  int readEnd_ = -1;
};

// The bus and the stand-ins for a test suite. DBUS_SYSTEM_BUS_ADDRESS (or, for
// a session bus, DBUS_SESSION_BUS_ADDRESS) points at the bus while it runs.
class StandInBus {
 public:
  explicit StandInBus(bool session = false)
      : variable_(session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS"),
        kind_(session ? "session" : "system"),
        name_(QStringLiteral("varnok-test-stand-ins-") + QString::fromLatin1(kind_)) {}

  bool Start() {
    if (!folder_.isValid()) return false;
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>%2</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "</policy></busconfig>\n")
                   .arg(folder_.path(), QString::fromLatin1(kind_))
                   .toUtf8());
    file.close();
    // In a session of its own: stopped by Freeze, a process in a process
    // group that loses its last link outside gets SIGHUP from the kernel.
    daemon_.setChildProcessModifier([] { setsid(); });
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) return false;
    while (!daemon_.canReadLine())
      if (!daemon_.waitForReadyRead(10000)) return false;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    previous_ = qgetenv(variable_);
    qputenv(variable_, address_.toUtf8());

    thread_.start();
    services_ = std::make_unique<StandInServices>();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name_);
    if (!bus.isConnected()) return false;
    const bool registered =
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop"), services_.get(), QDBusConnection::SubPath);
    // Calls are handled in the thread the object lives in: not the main one.
    services_->moveToThread(&thread_);
    return registered;
  }
  void Stop() {
    QDBusConnection::connectToBus(address_, name_).unregisterObject(QStringLiteral("/org/freedesktop"),
                                                                    QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(name_);
    thread_.quit();
    thread_.wait();
    services_.reset();
    daemon_.terminate();
    daemon_.waitForFinished(10000);
    qputenv(variable_, previous_);
  }

  // Claims or gives up a service's name, as a running or absent service.
  bool Serve(const char* service, bool present) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name_);
    return present ? bus.registerService(QString::fromLatin1(service)) : bus.unregisterService(QString::fromLatin1(service));
  }

  StandInServices& Services() { return *services_; }

  // Stops the bus where it is (SIGSTOP), as a bus that hangs: it still takes
  // connections into its socket's queue, and answers nothing. Thaw lets it
  // go on; the test's own calls to it wait meanwhile.
  void Freeze() { kill(static_cast<pid_t>(daemon_.processId()), SIGSTOP); }
  void Thaw() { kill(static_cast<pid_t>(daemon_.processId()), SIGCONT); }

 private:
  const char* variable_;
  const char* kind_;
  QString name_;
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  QByteArray previous_;
  QThread thread_;
  std::unique_ptr<StandInServices> services_;
};
