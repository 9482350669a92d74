#include "stationcounts.h"

#include <QHash>

QString UnitCounts::yieldText() const
{
    if (units == 0)
        return QStringLiteral("-");
    return QStringLiteral("%1 %").arg(QString::number(100.0 * firstPassOk / units, 'f', 0));
}

UnitCounts countUnits(const QList<UnitTry> &tries, const QSet<QString> &earlierSerials)
{
    UnitCounts counts;
    QSet<QString> seen = earlierSerials;
    for (const UnitTry &each : tries) {
        if (each.ok)
            ++counts.programmed;
        else
            ++counts.failed;
        if (!each.serial.isEmpty() && seen.contains(each.serial)) {
            ++counts.retests;
            continue;
        }
        if (!each.serial.isEmpty())
            seen.insert(each.serial);
        ++counts.units;
        if (each.ok)
            ++counts.firstPassOk;
    }
    return counts;
}
