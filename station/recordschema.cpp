#include "recordschema.h"

#include "recordsql.h"

#include <QList>

#include <cctype>

namespace {

constexpr int ValuesPerRow = 19;
// Keeps two stations that find the table missing from creating it at the same time.
constexpr const char *CreationLockKey = "7207200713";

const char *const TableSql = K7UnitsSql;

PgParameter optionalText(const JournalLine &line, JournalColumn column)
{
    const QByteArrayView text = line.text(column);
    if (text.isEmpty())
        return std::nullopt;
    return text.toByteArray();
}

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
    return ok ? PgParameter(QByteArray::number(value, 'g', 17)) : std::nullopt;
}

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

bool RecordSchema::ensure(PgConnection &connection, QDeadlineTimer deadline, PgFailure *failure)
{
    const auto present = connection.exec(
        "SELECT to_regclass('k7_units') IS NOT NULL, to_regclass('k7_schema') IS NOT NULL",
        deadline, failure);
    if (!present)
        return false;
    if (present->value(0, 0) != "t" || present->value(0, 1) != "t") {
        for (const QByteArray &statement :
             {QByteArray("BEGIN"),
              QByteArray("SELECT pg_advisory_xact_lock(") + CreationLockKey + ")"})
            if (!connection.exec(statement, deadline, failure))
                return false;
        for (const QByteArray &statement : QByteArray(TableSql).split(';')) {
            if (statement.trimmed().isEmpty())
                continue;
            if (!connection.exec(statement, deadline, failure)) {
                connection.disconnect();
                return false;
            }
        }
        if (!connection.exec("COMMIT", deadline, failure))
            return false;
    }
    const auto version = connection.exec("SELECT max(version) FROM k7_schema", deadline, failure);
    if (!version)
        return false;
    if (version->number(0, 0) > Version) {
        *failure = {PgFailure::Kind::Refused,
                    QStringLiteral("la tabella k7_units è di una versione più recente di questo "
                                   "programma (%1)")
                        .arg(version->number(0, 0)),
                    {}};
        return false;
    }
    return true;
}

bool RecordSchema::appendRow(const JournalLine &line, std::vector<PgParameter> &parameters)
{
    const QByteArrayView time = line.text(JournalColumn::Time);
    if (!journalEpochSeconds(time) || line.text(JournalColumn::Command).isEmpty() ||
        line.text(JournalColumn::Result).isEmpty())
        return false;
    parameters.push_back(line.unitId().toByteArray(QUuid::WithoutBraces));
    parameters.push_back(time.toByteArray());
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
    return sql + " ON CONFLICT (unit_id) DO NOTHING";
}
