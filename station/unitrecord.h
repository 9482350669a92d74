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
    int address = -1;  // the first address not confirmed; -1 for none
    QByteArray before; // what the first read found
    QByteArray image;  // what was sent or compared; empty when nothing was sent
    int written = -1;  // addresses written and confirmed; -1 when the command writes nothing
    QString unitId;    // a UUID, the unit's name in the journal and for a restore
    QString serial;    // what the serial provider answered; empty when none
    QString backup;    // the backup kept of the first read; empty when none
    double seconds = -1;
    QString verdict; // the rest of the OK or ERRORE line, after the port and unit
    // Why the unit's journal line could not be written; empty when it was, or when none is kept.
    QString journalError;
};
