// What a station tells whoever shows it, as plain values: a console and a window present the same
// events, each in its own way.
#pragma once

#include "operatormessages.h"
#include "unitrecord.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct StationEvent {
    enum class Kind {
        UnitStarted,    // text: the prompt to connect a receiver and press RESET
        UnitIdentified, // unit: a receiver announced itself; its unit, unitId, serial and device
        Notice,         // text: a line for the operator
        Failure,        // message: what failed and what to do
        StepStarted,    // text: the caption of a transfer with progress
        Progress,       // done of total addresses
        StepEnded,      // the transfer's progress is over
        ParametersRead, // lines: the parameters read, for people
        UnitRecorded,   // record: the unit's outcome as k7cli's JSON line names it
        Verdict,        // unit, text: a unit came to its end (OK or ERRORE line)
        AdapterWaiting, // text: the adapter went away, the line waits for it
        AdapterBack,    // text: the adapter is back
        Tally,          // text: the batch's running count
        JournalProblem, // text: the journal line could not be written
        Summary,        // lines and record: the station's end; both empty for a lone unit
    };

    Kind kind = Kind::Notice;
    int lane = -1; // the port's index; -1 for the station as a whole
    QString text;
    OperatorMessage message;
    int done = 0;
    int total = 0;
    QStringList lines;
    QJsonObject record;
    UnitRecord unit;
    QString portLabel; // with Verdict: the port that ran the unit
    // A unit whose journal line is missing is not a success, however its receiver came out.
    bool failed() const
    {
        return unit.result != UnitRecord::Result::Ok || !unit.journalError.isEmpty();
    }
};
Q_DECLARE_METATYPE(StationEvent)
