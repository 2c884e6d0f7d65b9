// Draws the settings launcher's icons into launcher/ui/icons/ (run by hand;
// the PNGs are checked in): the window icon, 32 x 32, and the info marker
// beside the settings, at 16 to 256 pixels.
//
//   build/corvane_make_launcher_icons launcher/ui/icons

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A rounded teal square with the nose box (two rings round a dot) and a pointer.
QImage window_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x7a, 0x8c));
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255), 2.0));
  p.drawEllipse(QPointF(13, 13), 9, 9);
  p.setPen(QPen(QColor(255, 255, 255, 170), 1.5));
  p.drawEllipse(QPointF(13, 13), 4.5, 4.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QPointF(13, 13), 1.6, 1.6);
  // The pointer, tip at the lower right of the box.
  QPainterPath arrow;
  arrow.moveTo(19, 18);
  arrow.lineTo(19, 30);
  arrow.lineTo(22, 27);
  arrow.lineTo(24.5, 31);
  arrow.lineTo(26.5, 30);
  arrow.lineTo(24, 26);
  arrow.lineTo(28, 25.5);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x10, 0x3d, 0x46), 1.0));
  p.setBrush(QColor(0xff, 0xd1, 0x66));
  p.drawPath(arrow);
  return image;
}

// A blue disc with a white "i" (a dot over a bar).
QImage info_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 16.0, size / 16.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2b, 0x6c, 0xb0));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QPointF(8, 4.6), 1.35, 1.35);
  p.drawRoundedRect(QRectF(6.9, 6.7, 2.2, 6.2), 0.6, 0.6);
  return image;
}

bool save(const QImage& image, const std::string& path) {
  if (image.save(QString::fromStdString(path))) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s OUTPUT_FOLDER\n\nDraws the settings launcher's icons into OUTPUT_FOLDER.\n", argv[0]);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = save(window_icon(32), dir + "/corvane.png");
  for (int size : {16, 24, 32, 48, 256}) ok = save(info_icon(size), dir + "/info_" + std::to_string(size) + ".png") && ok;
  return ok ? 0 : 1;
}
