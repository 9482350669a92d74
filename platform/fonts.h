// Arial where installed, else a sans with the same metrics.
#pragma once

#include <QFont>
#include <QStringList>

inline QFont arialFont(qreal pointSize, bool bold = false)
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
