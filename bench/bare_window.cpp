// The baseline of the start-up benchmark: a bare Qt window with one label.
// It runs until it is ended: run_bench ends it at its first paint.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel label(QStringLiteral("Firmware Update Tool"));
  label.show();
  return application.exec();
}
