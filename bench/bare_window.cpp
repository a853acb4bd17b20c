// The baseline of the start-up benchmark: a bare Qt window with one label,
// ended as soon as it has been shown.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel label(QStringLiteral("Firmware Update Tool"));
  label.show();
  QTimer::singleShot(0, &application, &QCoreApplication::quit);
  return application.exec();
}
