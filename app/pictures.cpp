/*
 * Draws the toolbar icons and the receiver picture with QPainter at run time. toolbarIcon paints
 * one symbol onto a transparent 32-pixel square with antialiasing, using shape helpers that work
 * in that square's pixel coordinates. The read and write icons combine a chip and an arrow placed
 * in different corners. receiverPicture paints a larger fixed-size scene with its own layout. In
 * every helper, the order of drawing decides which shape covers which.
 */
#include "pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int IconSize = 32;

QPixmap blankIcon()
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawGear(QPainter &painter)
{
    const QPointF centre(16, 16);
    QPainterPath teeth;
    // Eight rounded bars, each turned 45 degrees further about the centre. Each bar spans 6 to 14
    // pixels from the centre, so it overlaps the wheel of radius 10 and merges with it.
    for (int tooth = 0; tooth < 8; ++tooth) {
        QPainterPath box;
        box.addRoundedRect(QRectF(-3, -14, 6, 8), 1, 1);
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(tooth * 45);
        teeth.addPath(turn.map(box));
    }
    QPainterPath wheel;
    wheel.addEllipse(centre, 10, 10);
    QPainterPath hole;
    hole.addEllipse(centre, 4, 4);
    painter.setPen(QPen(QColor(40, 40, 48), 1.2));
    painter.setBrush(QColor(110, 118, 132));
    // Uniting teeth and wheel and then cutting out the hole gives one outline, so the pen draws no
    // seams between the teeth and the wheel.
    painter.drawPath(teeth.united(wheel).subtracted(hole));
}

void drawChip(QPainter &painter, const QRectF &body)
{
    painter.setPen(QPen(QColor(30, 30, 30), 1));
    for (int pin = 0; pin < 4; ++pin) {
        // The four pins are spread evenly from 3 pixels inside the left edge to 3 pixels inside
        // the right edge. For a width of 14 the step is 8/3, which gives offsets of 3, about 5.7,
        // about 8.3 and 11.
        const qreal x = body.left() + 3 + pin * (body.width() - 6) / 3;
        painter.drawLine(QPointF(x, body.top() - 3), QPointF(x, body.top()));
        painter.drawLine(QPointF(x, body.bottom()), QPointF(x, body.bottom() + 3));
    }
    painter.setBrush(QColor(45, 45, 52));
    painter.drawRoundedRect(body, 2, 2);
}

void drawArrow(QPainter &painter, QPointF from, QPointF to, const QColor &colour)
{
    // Unit vector along the arrow. The normal at right angles sets the widths: the shaft is 6
    // pixels wide, the head 14 pixels wide and 8 pixels long. For (14,16) to (30,16), direction is
    // (1,0) and neck is (22,16), giving points (14,19), (22,19), (22,23), (30,16), (22,9), (22,13)
    // and (14,13).
    const QPointF direction = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF normal(-direction.y(), direction.x());
    painter.setPen(QPen(colour.darker(140), 1));
    painter.setBrush(colour);
    const QPointF neck = to - direction * 8;
    QPolygonF arrow;
    arrow << from + normal * 3 << neck + normal * 3 << neck + normal * 7 << to << neck - normal * 7
          << neck - normal * 3 << from - normal * 3;
    painter.drawPolygon(arrow);
}

void drawExit(QPainter &painter)
{
    painter.setPen(QPen(QColor(70, 45, 20), 1));
    painter.setBrush(QColor(176, 120, 64));
    painter.drawRect(QRectF(5, 3, 15, 26)); // door
    painter.setBrush(QColor(230, 200, 90));
    painter.drawEllipse(QPointF(17, 17), 1.5, 1.5);
    // The arrow starts inside the door and ends past its right edge at x 20.
    drawArrow(painter, QPointF(14, 16), QPointF(30, 16), QColor(200, 40, 40));
}

void drawFolder(QPainter &painter)
{
    painter.setPen(QPen(QColor(120, 90, 20), 1));
    painter.setBrush(QColor(230, 190, 80));
    QPolygonF back;
    back << QPointF(3, 7) << QPointF(12, 7) << QPointF(15, 10) << QPointF(29, 10) << QPointF(29, 27)
         << QPointF(3, 27);
    painter.drawPolygon(back);
    painter.setBrush(QColor(250, 250, 245));
    // The sheet is drawn between back and front. The front starts at y 15, so only the sheet's
    // band from y 12 to 15 stays visible.
    painter.drawRect(QRectF(7, 12, 18, 10)); // a sheet inside
    painter.setBrush(QColor(245, 210, 110));
    QPolygonF front;
    front << QPointF(3, 15) << QPointF(29, 15) << QPointF(29, 27) << QPointF(3, 27);
    painter.drawPolygon(front);
}

void drawReceiverBody(QPainter &painter, const QRectF &body)
{
    // Vertical gradient, lighter at the top edge and darker at the bottom.
    QLinearGradient shade(body.topLeft(), body.bottomLeft());
    shade.setColorAt(0, QColor(96, 104, 118));
    shade.setColorAt(1, QColor(48, 52, 60));
    painter.setPen(QPen(QColor(25, 25, 30), 1));
    painter.setBrush(shade);
    painter.drawRoundedRect(body, 3, 3);
}

} // namespace

QIcon toolbarIcon(ToolbarIcon icon)
{
    QPixmap pixmap = blankIcon();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
    case ToolbarIcon::Settings:
        drawGear(painter);
        break;
    case ToolbarIcon::Read:
        drawChip(painter, QRectF(4, 5, 14, 10));
        drawArrow(painter, QPointF(11, 14), QPointF(24, 29), QColor(40, 150, 60));
        break;
    case ToolbarIcon::Write:
        drawChip(painter, QRectF(14, 19, 14, 10));
        drawArrow(painter, QPointF(6, 4), QPointF(19, 20), QColor(40, 90, 200));
        break;
    case ToolbarIcon::Exit:
        drawExit(painter);
        break;
    case ToolbarIcon::Archive:
        drawFolder(painter);
        break;
    }
    return QIcon(pixmap);
}

QPixmap receiverPicture()
{
    QPixmap pixmap(164, 82);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(QPen(QColor(30, 30, 30), 2));
    // Drawn before the body, whose top edge at y 20 hides the antenna's foot at y 22.
    painter.drawLine(QPointF(140, 22), QPointF(152, 2)); // antenna
    const QRectF body(6, 20, 150, 56);
    drawReceiverBody(painter, body);

    const QRectF display(16, 30, 70, 24);
    painter.setPen(QPen(QColor(20, 40, 20), 1));
    painter.setBrush(QColor(150, 200, 120));
    painter.drawRoundedRect(display, 2, 2);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(30, 60, 30));
    painter.drawText(display, Qt::AlignCenter, QStringLiteral("K7"));

    painter.setPen(QPen(QColor(20, 20, 20), 1));
    const QColor keys[] = {QColor(210, 60, 50), QColor(220, 220, 220), QColor(220, 220, 220)};
    // Three buttons 16 pixels apart at x 104, 120 and 136; only the first is red.
    for (int key = 0; key < 3; ++key) {
        painter.setBrush(keys[key]);
        painter.drawEllipse(QPointF(104 + key * 16, 42), 5.5, 5.5);
    }
    painter.setBrush(QColor(120, 230, 120));
    painter.drawEllipse(QPointF(20, 66), 3, 3); // power lamp
    return pixmap;
}
