// Reads the tool's window from inside the real program: preloaded into
// build/bin/varnok (LD_PRELOAD), it writes what every window shows when it
// appears to the file named in VARNOK_WINDOW_LOG, so a test on the offscreen
// platform can see the drive list and the message boxes. It answers each
// message box with OK, as a user would; with VARNOK_WINDOW_CANCEL=1 it then
// presses CANCEL in the main window once it is shown, so the run ends the
// tool's own way.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTextStream>
#include <QWidget>

namespace {

QString OneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\\n")); }

void Dump(QWidget* window) {
  QFile file(QString::fromLocal8Bit(qgetenv("VARNOK_WINDOW_LOG")));
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  QTextStream out(&file);
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    out << "box title=" << OneLine(box->windowTitle()) << " text=" << OneLine(box->text()) << "\n";
    return;
  }
  out << "window " << window->objectName() << " title=" << OneLine(window->windowTitle()) << "\n";
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const QString visible = w->isVisibleTo(window) ? QStringLiteral("shown") : QStringLiteral("hidden");
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      out << "combo " << w->objectName() << " " << visible << " current=" << combo->currentIndex()
          << " items=" << items.join(QLatin1Char('|')) << "\n";
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      out << "label " << w->objectName() << " " << visible << " text=" << OneLine(label->text()) << "\n";
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      out << "button " << w->objectName() << " " << visible << (button->isEnabled() ? " enabled" : " disabled")
          << " text=" << button->text() << "\n";
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      out << "progress " << w->objectName() << " value=" << bar->value() << "\n";
    }
  }
}

class WindowReader : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (event->type() != QEvent::Show || widget == nullptr || !widget->isWindow()) return false;
    // Queued: the window fills in its texts while it handles the event.
    QMetaObject::invokeMethod(widget, [widget] {
      Dump(widget);
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
      } else if (qgetenv("VARNOK_WINDOW_CANCEL") == "1") {
        if (auto* cancel = widget->findChild<QPushButton*>(QStringLiteral("bbExit")))
          cancel->click();
        else
          widget->close();
      }
    }, Qt::QueuedConnection);
    return false;
  }
};

void Install() {
  auto* app = QCoreApplication::instance();
  app->installEventFilter(new WindowReader(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
