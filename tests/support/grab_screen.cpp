// Saves a picture of a display's whole screen as PNG, for a person to look
// at what a test saw. Usage: grab_screen OUT.png (on the display Qt opens).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (argc != 2 || screen == nullptr) return 2;
  return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
