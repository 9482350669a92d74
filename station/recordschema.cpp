/*
 * Builds the k7_units schema and the inserts into it. ensure() reads the schema version, refuses a
 * newer one, and otherwise creates or upgrades the tables inside one transaction under a
 * PostgreSQL advisory lock. appendRow() turns one journal line into 19 text parameters, or into
 * nothing when the line lacks a valid time, a command or a result. insertSql() writes a multi-row
 * INSERT whose cast placeholders follow the same order. Empty optional fields become SQL NULL, and
 * duplicate unit ids are skipped by the conflict clause.
 */
#include "recordschema.h"

#include "recordsql.h"

#include <QDebug>
#include <QList>

#include <cctype>

namespace {

// Must equal both the number of parameters appendRow() pushes and the number of entries in
// insertSql()'s Types.
constexpr int ValuesPerRow = 19;
// Keeps two stations that find the table missing from creating it at the same time.
constexpr const char *CreationLockKey = "7207200713";

const char *const TableSql = K7UnitsSql;

// An empty field becomes NULL rather than an empty string.
PgParameter optionalText(const JournalLine &line, JournalColumn column)
{
    const QByteArrayView text = line.text(column);
    if (text.isEmpty())
        return std::nullopt;
    return text.toByteArray();
}

// Text that is not an integer, including empty text, becomes NULL; a number is rewritten from its
// parsed value, so "007" becomes "7".
PgParameter optionalInteger(const JournalLine &line, JournalColumn column)
{
    const QByteArrayView text = line.text(column);
    bool ok = false;
    const int value = QByteArray::fromRawData(text.data(), text.size()).toInt(&ok);
    return ok ? PgParameter(QByteArray::number(value)) : std::nullopt;
}

PgParameter optionalReal(const JournalLine &line, JournalColumn column)
{
    const QByteArrayView text = line.text(column);
    bool ok = false;
    const double value = QByteArray::fromRawData(text.data(), text.size()).toDouble(&ok);
    // 17 significant digits let the value read back as the same double.
    return ok ? PgParameter(QByteArray::number(value, 'g', 17)) : std::nullopt;
}

// Only a non-empty, even-length run of hex digits is accepted, and it gets the \x prefix of
// PostgreSQL's hex bytea input; anything else is NULL.
PgParameter optionalBytes(const JournalLine &line, JournalColumn column)
{
    const QByteArrayView hex = line.text(column);
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return std::nullopt;
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return "\\x" + hex.toByteArray();
}

} // namespace

QByteArray RecordSchema::creationSql()
{
    return TableSql;
}

// Toggles at each $$ so that semicolons inside a dollar-quoted body do not split; only the bare $$
// delimiter is recognised. Statements are trimmed and empty ones dropped, so "A; B $$x;y$$; "
// gives "A" and "B $$x;y$$".
QList<QByteArray> RecordSchema::statements(const QByteArray &script)
{
    QList<QByteArray> statements;
    QByteArray statement;
    bool inBody = false;
    for (qsizetype i = 0; i < script.size(); ++i) {
        if (script.at(i) == '$' && i + 1 < script.size() && script.at(i + 1) == '$') {
            inBody = !inBody;
            statement += "$$";
            ++i;
        } else if (script.at(i) == ';' && !inBody) {
            if (!statement.trimmed().isEmpty())
                statements.append(statement.trimmed());
            statement.clear();
        } else {
            statement += script.at(i);
        }
    }
    if (!statement.trimmed().isEmpty())
        statements.append(statement.trimmed());
    return statements;
}

// Gives 0 when either table is missing and nullopt when a query fails.
std::optional<int> RecordSchema::version(PgConnection &connection, QDeadlineTimer deadline,
                                         PgFailure *failure)
{
    const auto present = connection.exec(
        "SELECT to_regclass('k7_units') IS NOT NULL AND to_regclass('k7_schema') IS NOT NULL",
        deadline, failure);
    if (!present)
        return std::nullopt;
    // "t" is PostgreSQL's text form of true.
    if (present->value(0, 0) != "t")
        return 0;
    const auto version = connection.exec("SELECT max(version) FROM k7_schema", deadline, failure);
    if (!version)
        return std::nullopt;
    return int(version->number(0, 0));
}

// A newer version is refused and an equal one accepted. Otherwise the whole script runs after
// BEGIN under a transaction-scoped advisory lock, so concurrent stations take turns and the lock
// ends with the transaction.
bool RecordSchema::ensure(PgConnection &connection, QDeadlineTimer deadline, PgFailure *failure)
{
    const std::optional<int> found = version(connection, deadline, failure);
    if (!found)
        return false;
    if (*found > Version) {
        *failure = {PgFailure::Kind::Refused,
                    QStringLiteral("la tabella k7_units è di una versione più recente di questo "
                                   "programma (%1)")
                        .arg(*found),
                    {}};
        return false;
    }
    if (*found == Version)
        return true;
    // Tables made at version 1 by an administrator may be out of this role's reach to upgrade:
    // its rows still go in, and reports count them the slower way.
    const bool upgrading = *found > 0;
    PgFailure upgradeFailure;
    // During an upgrade, a statement's failure is first recorded locally, so a lasting refusal can
    // be passed over instead of reported.
    PgFailure *const statementFailure = upgrading ? &upgradeFailure : failure;
    for (const QByteArray &statement :
         {QByteArray("BEGIN"), QByteArray("SELECT pg_advisory_xact_lock(") + CreationLockKey + ")"})
        if (!connection.exec(statement, deadline, failure))
            return false;
    for (const QByteArray &statement : statements(TableSql)) {
        if (!connection.exec(statement, deadline, statementFailure)) {
            // A fresh creation, or a transient failure while upgrading, fails the call.
            // Disconnecting abandons the open transaction, and the next send reconnects and checks
            // the schema again.
            if (!upgrading || upgradeFailure.kind == PgFailure::Kind::Transient) {
                if (upgrading)
                    *failure = upgradeFailure;
                connection.disconnect();
                return false;
            }
            qInfo() << "k7_units stays at version 1:" << upgradeFailure.detail;
            // ROLLBACK leaves the version 1 tables as they are and reports success, so the caller
            // goes on inserting into them.
            return connection.exec("ROLLBACK", deadline, failure).has_value();
        }
    }
    return connection.exec("COMMIT", deadline, failure).has_value();
}

bool RecordSchema::appendRow(const JournalLine &line, std::vector<PgParameter> &parameters)
{
    const QByteArrayView time = line.text(JournalColumn::Time);
    // A line without a parseable time, a command or a result adds nothing, so every row's values
    // stay aligned.
    if (!journalEpochSeconds(time) || line.text(JournalColumn::Command).isEmpty() ||
        line.text(JournalColumn::Result).isEmpty())
        return false;
    parameters.push_back(line.unitId().toByteArray(QUuid::WithoutBraces));
    parameters.push_back(time.toByteArray());
    // The day column takes the first 10 characters of the time text.
    parameters.push_back(time.first(10).toByteArray());
    parameters.push_back(line.text(JournalColumn::Command).toByteArray());
    parameters.push_back(optionalText(line, JournalColumn::Port));
    parameters.push_back(optionalText(line, JournalColumn::Device));
    parameters.push_back(optionalInteger(line, JournalColumn::Unit));
    parameters.push_back(line.text(JournalColumn::Result).toByteArray());
    parameters.push_back(optionalText(line, JournalColumn::Failure));
    parameters.push_back(optionalInteger(line, JournalColumn::Address));
    parameters.push_back(optionalText(line, JournalColumn::BeforeSha256));
    parameters.push_back(optionalText(line, JournalColumn::ImageSha256));
    parameters.push_back(optionalText(line, JournalColumn::Backup));
    parameters.push_back(optionalReal(line, JournalColumn::Seconds));
    parameters.push_back(optionalText(line, JournalColumn::Station));
    parameters.push_back(optionalText(line, JournalColumn::Operator));
    parameters.push_back(optionalText(line, JournalColumn::Serial));
    parameters.push_back(optionalInteger(line, JournalColumn::Written));
    parameters.push_back(optionalBytes(line, JournalColumn::BeforeImage));
    return true;
}

// Placeholders are numbered across rows: with rows = 2, the second row runs from $20 to $38. Each
// carries an explicit cast, so every parameter can be passed as text.
QByteArray RecordSchema::insertSql(int rows)
{
    static const char *const Types[ValuesPerRow] = {
        "uuid", "timestamptz", "date",    "text",    "text", "text", "integer",
        "text", "text",        "integer", "text",    "text", "text", "double precision",
        "text", "text",        "text",    "integer", "bytea"};
    QByteArray sql = "INSERT INTO k7_units (unit_id, time, day, command, port, device, unit, "
                     "result, failure, address, before_sha256, image_sha256, backup, seconds, "
                     "station, operator, serial, written, before_image) VALUES ";
    int parameter = 1;
    for (int row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ",(";
        for (int value = 0; value < ValuesPerRow; ++value) {
            if (value > 0)
                sql += ',';
            sql += '$' + QByteArray::number(parameter++) + "::" + Types[value];
        }
        sql += ')';
    }
    // A unit_id already stored is skipped, so lines sent again after a crash or a replaced journal
    // are not inserted twice.
    return sql + " ON CONFLICT (unit_id) DO NOTHING";
}
