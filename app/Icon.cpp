#include "app/Icon.h"

#include <QPainter>
#include <QPainterPath>

namespace velnoria {

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    const double u = size / 32.0;  // drawn on a 32 × 32 grid
    QPainter p(&image);

    // A 4 × 4 board of pink and white squares.
    const QColor pink(255, 160, 200);
    const QColor white(255, 255, 255);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            const int x0 = size * col / 4, x1 = size * (col + 1) / 4;
            const int y0 = size * row / 4, y1 = size * (row + 1) / 4;
            p.fillRect(x0, y0, x1 - x0, y1 - y0, (row + col) % 2 == 0 ? pink : white);
        }
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.scale(u, u);

    // The head: an oval tilted up to the right.
    p.save();
    p.translate(12.5, 24.0);
    p.rotate(-22);
    p.drawEllipse(QPointF(0, 0), 6.0, 4.3);
    p.restore();

    // The stem from the right of the head up to the top.
    p.drawRect(QRectF(16.6, 4.0, 2.4, 20.0));

    // The flag: a curve from the top of the stem down to the right.
    QPainterPath flag;
    flag.moveTo(19.0, 4.0);
    flag.cubicTo(19.5, 9.0, 27.5, 10.5, 25.5, 19.0);
    flag.cubicTo(25.2, 14.5, 22.0, 12.0, 19.0, 11.5);
    flag.closeSubpath();
    p.drawPath(flag);
    p.end();
    return image;
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(DrawIcon(size)));
    return icon;
}

}  // namespace velnoria
