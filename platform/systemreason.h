// The system's reason for a failed file operation, said in Italian for the operator.
#pragma once

#include <QString>

// A clause to put after a colon: "il file o la cartella non esiste".
QString systemReason(int errorNumber);
// The same for a reason Qt reported as text; text it does not recognise is kept, in parentheses.
QString systemReason(const QString &systemText);
