// What the station window counts: the tries of units a journal holds, and how a yield is shown.
#pragma once

#include "linereport.h"

#include <QDateTime>
#include <QString>

struct UnitTry {
    QDateTime time;
    QString serial; // empty: the try is a unit of its own
    bool ok = false;
};

// "100 %", or "-" without units.
QString firstPassYieldText(const ReportGroup &counts);
