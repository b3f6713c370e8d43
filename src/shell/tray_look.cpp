/*
 * Paints the tray icon for a look by laying a coloured disc with a white symbol over the lower
 * right corner of the program's own icon. tray_icon builds one pixmap per size through marked,
 * which picks the disc colour with mark_colour and then calls draw_symbol on the same painter. The
 * plain look skips all painting and gives the base icon back.
 */
#include "shell/tray_look.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvel::shell {
namespace {

QColor mark_colour(TrayLook look) {
    switch (look) {
        case TrayLook::Offline: return QColor(0x6b, 0x72, 0x80);
        case TrayLook::Warning: return QColor(0xf5, 0x9e, 0x0b);
        case TrayLook::Update: return QColor(0x25, 0x63, 0xeb);
        case TrayLook::Busy: return QColor(0x16, 0xa3, 0x4a);
        case TrayLook::Plain: break;
    }
    return Qt::transparent;
}

// The mark's symbol in white, drawn in a unit square (0..1) scaled to the mark: shapes, not a
// font, so that it looks the same on every machine.
void draw_symbol(QPainter& p, TrayLook look) {
    // The painter is already scaled to the mark, so widths and coordinates are fractions of it: on
    // a 32 pixel icon the mark is 18.56 pixels and this stroke about 3.
    QPen pen(Qt::white, 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (look) {
        case TrayLook::Offline:
            p.drawLine(QPointF(0.32, 0.32), QPointF(0.68, 0.68));
            p.drawLine(QPointF(0.68, 0.32), QPointF(0.32, 0.68));
            break;
        case TrayLook::Warning:
            p.drawLine(QPointF(0.5, 0.24), QPointF(0.5, 0.56));
            p.drawPoint(QPointF(0.5, 0.76));
            break;
        case TrayLook::Update:
            p.drawLine(QPointF(0.5, 0.76), QPointF(0.5, 0.26));
            p.drawPolyline(QPolygonF({QPointF(0.3, 0.46), QPointF(0.5, 0.26), QPointF(0.7, 0.46)}));
            break;
        case TrayLook::Busy:
            p.drawLine(QPointF(0.5, 0.24), QPointF(0.5, 0.74));
            p.drawPolyline(QPolygonF({QPointF(0.3, 0.54), QPointF(0.5, 0.74), QPointF(0.7, 0.54)}));
            break;
        case TrayLook::Plain: break;
    }
}

QPixmap marked(const QIcon& base, int size, TrayLook look) {
    QPixmap pixmap = base.pixmap(QSize(size, size));
    // QIcon does not enlarge its pixmaps, so a base icon that is too small is scaled up here.
    if (pixmap.size() != QSize(size, size))
        pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A little over half the icon, so that it reads at 16 pixels; a white ring parts it from the icon.
    const qreal mark = size * 0.58;
    // Moving before scaling keeps the offset in pixels: for size 32 it is 13.44, so the unit
    // square ends exactly at the lower right corner.
    p.translate(size - mark, size - mark);
    p.scale(mark, mark);
    p.setPen(QPen(Qt::white, 0.08));
    p.setBrush(mark_colour(look));
    // The inset is half the ring's pen width, so the ring's outer edge just touches the unit
    // square and is not cut off.
    p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
    draw_symbol(p, look);
    return pixmap;
}

}  // namespace

QIcon tray_icon(const QIcon& base, TrayLook look) {
    if (look == TrayLook::Plain) return base;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(marked(base, size, look));
    return icon;
}

const char* look_name(TrayLook look) {
    switch (look) {
        case TrayLook::Plain: return "plain";
        case TrayLook::Offline: return "offline";
        case TrayLook::Warning: return "warning";
        case TrayLook::Update: return "update";
        case TrayLook::Busy: return "busy";
    }
    return "plain";
}

}  // namespace quorvel::shell
