// The station's counts over tries of units: programmed, failed, retests and the first-pass yield.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

struct UnitTry {
    QDateTime time;
    QString serial; // empty: the try is a unit of its own
    bool ok = false;
};

struct UnitCounts {
    int programmed = 0;        // tries that came to OK
    int failed = 0;            // tries that came to ERRORE
    int units = 0;             // units whose first try is among those counted
    int firstPassOk = 0;       // of those units, the ones whose first try was OK
    int retests = 0;           // tries beyond a unit's first
    QString yieldText() const; // "100 %", "-" without units
};

// earlierSerials: units tried before these tries began; their tries here are all retests.
UnitCounts countUnits(const QList<UnitTry> &tries, const QSet<QString> &earlierSerials = {});
