// The k7_units table: its schema, created when missing, and a journal line as its row's values.
#pragma once

#include "journalreader.h"
#include "pgconnection.h"

#include <QList>

#include <optional>
#include <vector>

namespace RecordSchema {

// The version this program writes; a database at a later one is left alone.
inline constexpr int Version = 2;
// The statements an administrator can run to create the tables beforehand (README).
QByteArray creationSql();
// The script's statements one by one: split at each semicolon outside a function's body.
QList<QByteArray> statements(const QByteArray &script);
// The schema's version in the database, 0 when its tables are missing.
std::optional<int> version(PgConnection &connection, QDeadlineTimer deadline, PgFailure *failure);
// Creates the tables and indexes when missing, or upgrades them from an earlier version, under an
// advisory lock so that stations starting together do not trip on each other. Needs CREATE only
// the first time; an upgrade the role may not make is left for one that may.
bool ensure(PgConnection &connection, QDeadlineTimer deadline, PgFailure *failure);
// Appends the row's values; false (nothing appended) when the line is not a unit's: no valid time.
bool appendRow(const JournalLine &line, std::vector<PgParameter> &parameters);
// INSERT of rows rows, each with its values in appendRow's order, a row already there skipped.
QByteArray insertSql(int rows);

} // namespace RecordSchema
