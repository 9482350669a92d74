/*
 * Shows the first-pass yield as a whole percent; for example, 0.75 gives "75 %".
 */
#include "stationcounts.h"

QString firstPassYieldText(const ReportGroup &counts)
{
    if (counts.units == 0)
        return QStringLiteral("-");
    return QStringLiteral("%1 %").arg(QString::number(100.0 * counts.firstPassYield(), 'f', 0));
}
