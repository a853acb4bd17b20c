// Build step: draws the tool's scalable icon at the sizes the window offers
// title bars and task lists, one file each of bare premultiplied ARGB
// pixels (32 bits in the machine's order, row by row), so that the program
// needs neither an SVG library nor an image decoder at run time.
// Usage: render_icon ICON.svg OUTPUT-FOLDER SIZE...
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icon ICON.svg OUTPUT-FOLDER SIZE...\n");
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "render_icon: %s is not a drawable SVG file\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "render_icon: bad size %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    const QString path = QStringLiteral("%1/varnok-%2.argb").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    QFile file(path);
    const auto bytes = static_cast<qint64>(image.sizeInBytes());
    const auto* pixels = reinterpret_cast<const char*>(image.constBits());
    if (!file.open(QIODevice::WriteOnly) || file.write(pixels, bytes) != bytes || !file.flush()) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
