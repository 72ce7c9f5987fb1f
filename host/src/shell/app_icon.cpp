#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "shell.h"

namespace veldra::shell {

// The application icon, drawn rather than shipped as a file: a gold play mark
// on a near-black rounded square, at the six sizes of the icon group.
QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 256}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x10, 0x10));
    const qreal r = size * 0.22;
    p.drawRoundedRect(QRectF(0, 0, size, size), r, r);
    QPainterPath play;
    play.moveTo(size * 0.36, size * 0.26);
    play.lineTo(size * 0.76, size * 0.50);
    play.lineTo(size * 0.36, size * 0.74);
    play.closeSubpath();
    p.setBrush(QColor(0xf6, 0xb9, 0x23));
    p.drawPath(play);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace veldra::shell
