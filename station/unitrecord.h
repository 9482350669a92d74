// What one unit came to, as a port's line of receivers reports it to the station.
#pragma once

#include <QByteArray>
#include <QString>

struct UnitRecord {
    enum class Result { Ok, Failed, VerifyFailed, Interrupted };

    int unit = 0;
    QString device; // the device's stable identity
    Result result = Result::Ok;
    QString failure;   // the failure kind as --json names it; empty when none
    int address = -1;  // the failing address; -1 for none
    QByteArray before; // what the first read found
    QByteArray image;  // what was written or compared
    QString backup;    // the backup kept of the first read; empty when none
    double seconds = -1;
    QString verdict; // the rest of the OK or ERRORE line, after the port and unit
};
