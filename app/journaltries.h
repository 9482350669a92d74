// The tries of units a journal holds, read by its header's column names, so that the station's
// counts for the day survive a restart. Any header is read: the columns it lacks read as empty.
#pragma once

#include "stationcounts.h"

#include <QString>

struct JournalTries {
    QList<UnitTry> tries; // write lines that came to ok or failed, in file order
    QString error;        // why the file could not be read; empty when it was, or is missing
};

JournalTries readJournalTries(const QString &path);
// The fields of one CSV line as RFC 4180 quotes them.
QStringList splitCsvLine(const QString &line);
