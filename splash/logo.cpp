/*
 * Paints the maker's logo onto a white 350 by 310 pixmap: a blue disc shaded from a lighter centre
 * to a darker edge, a white mast with a base and a dot at its top, three fading arcs above it, and
 * the maker's name in a band below the disc.
 */
#include "logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

QPixmap makerLogo()
{
    QPixmap pixmap(350, 310);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(175, 140);
    QRadialGradient disc(centre, 120);
    disc.setColorAt(0, QColor(40, 90, 170));
    disc.setColorAt(1, QColor(15, 40, 95));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(centre, 120, 120);

    // Radio waves leaving a mast.
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 3; ++ring) {
        painter.setPen(
            QPen(QColor(255, 255, 255, 230 - ring * 40), 9, Qt::SolidLine, Qt::RoundCap));
        // The rings have radii 48, 74 and 100 and alpha 190, 150 and 110, all centred on the
        // mast's top. drawArc counts in sixteenths of a degree, so each arc spans 30° to 150°,
        // over the mast.
        const qreal radius = 22.0 + ring * 26;
        const QRectF arc(centre.x() - radius, centre.y() - 30 - radius, radius * 2, radius * 2);
        painter.drawArc(arc, 30 * 16, 120 * 16);
    }
    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(0, -30), centre + QPointF(0, 70));
    painter.drawLine(centre + QPointF(-35, 70), centre + QPointF(35, 70));
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre + QPointF(0, -30), 10, 10);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(15, 40, 95));
    // This band, from 266 to 306, lies below the disc, whose lowest point is 260.
    painter.drawText(QRectF(0, 266, 350, 40), Qt::AlignCenter, QStringLiteral("CORVALTA"));
    return pixmap;
}
