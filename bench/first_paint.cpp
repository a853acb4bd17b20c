// A Qt plugin that ends a program at its first paint, so a benchmark can
// measure start-up to first paint and the peak memory then without changing
// the program. Loaded with QT_QPA_GENERIC_PLUGINS=firstpaint and
// QT_PLUGIN_PATH naming the folder that holds generic/. When the platform
// first exposes a window, the window paints and flushes while that expose
// event is handled; a call queued behind it then writes the monotonic clock
// in nanoseconds to the file VARNOK_FIRST_PAINT_FILE and ends the process at
// once (no teardown), so the parent's wait4 gives the peak memory at first
// paint. With VARNOK_FIRST_PAINT_SMAPS naming a file, it first copies
// /proc/self/smaps and then /proc/self/status there, so run_bench --where
// can say which mappings make up the memory at that moment.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QWindow>
#include <cstdio>

namespace {

void CopyProcFile(const char* from, int to) {
  const int fd = open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    if (write(to, buffer, size_t(n)) != n) break;
  close(fd);
}

class FirstPaintWatch : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!queued_ && event->type() == QEvent::Expose && object->isWindowType() &&
        static_cast<QWindow*>(object)->isExposed()) {
      queued_ = true;
      QMetaObject::invokeMethod(this, &FirstPaintWatch::Painted, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static void Painted() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const QByteArray smaps = qgetenv("VARNOK_FIRST_PAINT_SMAPS");
    if (!smaps.isEmpty()) {
      const int fd = open(smaps.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        CopyProcFile("/proc/self/smaps", fd);
        CopyProcFile("/proc/self/status", fd);
        close(fd);
      }
    }
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    const QByteArray path = qgetenv("VARNOK_FIRST_PAINT_FILE");
    const int fd = path.isEmpty() ? -1 : open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, line, size_t(length)) == length;
    if (fd >= 0) close(fd);
    _exit(written ? 0 : 1);
  }

  bool queued_ = false;
};

}  // namespace

class FirstPaintPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_paint.json")

 public:
  QObject* create(const QString&, const QString&) override {
    auto* watch = new FirstPaintWatch;
    QCoreApplication::instance()->installEventFilter(watch);
    return watch;
  }
};

#include "first_paint.moc"
