/*
 * Paints one page picture into a transparent pixmap at each of seven sizes, from 16 to 256 pixels,
 * and collects them in a single icon, so that small sizes are drawn as such and not shrunk from a
 * large one.
 */
#include "Application/ApplicationIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvex {

namespace {

// The picture on the SVG's 128 × 128 grid.
QPixmap drawn(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 32 the scale is 0.25, so the 4-unit outline
    // comes out 1 pixel wide.
    painter.scale(size / 128.0, size / 128.0);
    const QColor ink(0x3b, 0x4a, 0x5a);
    painter.setPen(QPen(ink, 4));
    painter.setBrush(QColor(0xf4, 0xf4, 0xf0));
    painter.drawRoundedRect(QRectF(16, 8, 96, 112), 10, 10);
    painter.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap));
    const struct {
        int y, right;
    } lines[] = {{36, 94}, {56, 84}, {76, 94}, {96, 70}};
    for (const auto& line : lines) painter.drawLine(QPointF(34, line.y), QPointF(line.right, line.y));
    return pixmap;
}

} // namespace

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(drawn(size));
    return icon;
}

} // namespace quorvex
