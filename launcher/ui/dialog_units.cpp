#include "launcher/ui/dialog_units.h"

#include <QFontMetrics>

namespace brelia {

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  // The average width of the 52 Latin letters, rounded to the nearest pixel.
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x_ = (letters / 26 + 1) / 2;
  base_y_ = metrics.height();
}

// Rounded to the nearest pixel (units are never negative in a template).
int DialogUnits::x(int units) const { return (units * base_x_ + 2) / 4; }
int DialogUnits::y(int units) const { return (units * base_y_ + 4) / 8; }

// Edges are mapped, not sizes, so that controls that meet in units meet in pixels.
QRect DialogUnits::rect(int x0, int y0, int cx, int cy) const {
  return QRect(QPoint(x(x0), y(y0)), QPoint(x(x0 + cx) - 1, y(y0 + cy) - 1));
}

}  // namespace brelia
