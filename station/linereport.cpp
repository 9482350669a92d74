/*
 * Builds yield reports of write and verify tries, from a unit journal or from a PostgreSQL
 * database, grouped by day, station, port or operator, and renders them as text, CSV, JSON or SVG.
 * A unit is a serial number, or a lone try when the serial is empty. Each try becomes twice its
 * epoch second plus one when OK, so UnitTries keeps a unit's first and last try as a minimum and a
 * maximum. fromJournal tallies these while JournalReader visits the file; fromDatabase asks for
 * sums and corrects per-try counts into per-unit ones. Both also count failures by kind and
 * address as Paretos.
 */
#include "linereport.h"

#include "journalreader.h"
#include "pgconnection.h"
#include "recordschema.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::chrono::seconds ConnectTimeout{10};
// One deadline for all statements of a database report together, started once the connection is
// made.
constexpr std::chrono::seconds QueryTimeout{120};

// A unit's tries as one number each: twice the second, plus one when it was OK. The smallest is
// the first try and the largest the last; at equal seconds the failed try counts as the earlier.
struct UnitTries {
    qint64 tries = 0;
    // Start at the extremes, so that the first add() sets both first and last to its key.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = std::numeric_limits<qint64>::min();
    void add(qint64 key)
    {
        ++tries;
        first = std::min(first, key);
        last = std::max(last, key);
    }
};

// Adds one unit to a group: its tries, plus first % 2 and last % 2, which are one when its first
// or last try was OK. A failed try and an OK try at second 100 give keys 200 and 201, so first is
// 200 (not passed first) and last is 201 (programmed).
void addUnit(ReportGroup &group, const UnitTries &unit)
{
    group.tries += unit.tries;
    ++group.units;
    group.firstPassed += unit.first % 2;
    group.programmed += unit.last % 2;
}

// Orders counts from largest to smallest, ties by key, numerically for addresses so that 9 comes
// before 10. Each entry gets the share of all counts up to it: counts 5, 3 and 2 give 50, 80 and
// 100 percent.
QList<ParetoEntry> pareto(const std::map<QString, qint64> &counts, bool numericKeys)
{
    QList<ParetoEntry> entries;
    qint64 total = 0;
    for (const auto &[key, count] : counts) {
        entries.append({key, count, 0});
        total += count;
    }
    std::sort(entries.begin(), entries.end(), [numericKeys](const auto &a, const auto &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return numericKeys ? a.key.toInt() < b.key.toInt() : a.key < b.key;
    });
    qint64 running = 0;
    for (ParetoEntry &entry : entries) {
        running += entry.count;
        entry.cumulativePercent = total ? 100.0 * double(running) / double(total) : 0;
    }
    return entries;
}

// The Time column stands for Day; fromJournal then keeps only its first ten bytes, the date. A
// value outside the enumeration also falls back to Time.
JournalColumn groupColumn(ReportQuery::Grouping grouping)
{
    switch (grouping) {
    case ReportQuery::Grouping::Day:
        return JournalColumn::Time;
    case ReportQuery::Grouping::Station:
        return JournalColumn::Station;
    case ReportQuery::Grouping::Port:
        return JournalColumn::Port;
    case ReportQuery::Grouping::Operator:
        return JournalColumn::Operator;
    }
    return JournalColumn::Time;
}

void sortGroups(LineReport &report)
{
    std::sort(report.groups.begin(), report.groups.end(),
              [](const ReportGroup &a, const ReportGroup &b) { return a.key < b.key; });
}

// A fraction as a percentage with one decimal: 0.875 gives 87.5 %.
QString percent(double fraction)
{
    return QString::number(fraction * 100.0, 'f', 1) + QStringLiteral(" %");
}

QString shownKey(const QString &key)
{
    return key.isEmpty() ? QStringLiteral("(nessuno)") : key;
}

// Each column is as wide as its widest cell; the first is left-aligned and the rest right-aligned,
// two spaces apart, with outer padding trimmed. No row may have more cells than heads, since
// widths has one entry per head.
QStringList table(const QStringList &heads, const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QString &head : heads)
        widths.append(head.size());
    for (const QStringList &row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    const auto format = [&widths](const QStringList &cells) {
        QStringList padded;
        for (qsizetype column = 0; column < cells.size(); ++column)
            padded.append(column == 0 ? cells[column].leftJustified(widths[column])
                                      : cells[column].rightJustified(widths[column]));
        return padded.join(QStringLiteral("  ")).trimmed();
    };
    QStringList lines{format(heads)};
    for (const QStringList &row : rows)
        lines.append(format(row));
    return lines;
}

QStringList groupCells(const QString &key, const ReportGroup &group)
{
    return {key,
            QString::number(group.tries),
            QString::number(group.units),
            QString::number(group.programmed),
            QString::number(group.failed()),
            QString::number(group.retests()),
            percent(group.firstPassYield()),
            percent(group.finalYield())};
}

QJsonObject groupJson(const ReportGroup &group)
{
    return {{QStringLiteral("key"), group.key},
            {QStringLiteral("tries"), group.tries},
            {QStringLiteral("units"), group.units},
            {QStringLiteral("programmed"), group.programmed},
            {QStringLiteral("failed"), group.failed()},
            {QStringLiteral("retests"), group.retests()},
            {QStringLiteral("firstPassYield"), group.firstPassYield()},
            {QStringLiteral("finalYield"), group.finalYield()}};
}

QJsonArray paretoJson(const QList<ParetoEntry> &entries, const QString &keyName)
{
    QJsonArray array;
    for (const ParetoEntry &entry : entries)
        array.append(QJsonObject{{keyName, entry.key},
                                 {QStringLiteral("count"), entry.count},
                                 {QStringLiteral("cumulativePercent"), entry.cumulativePercent}});
    return array;
}

// Quoted only when the text holds a comma, a quote or a line break, with inner quotes doubled: a"b
// becomes "a""b".
QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

// Escapes &, <, > and the double quote, enough for both the SVG's text and its quoted attribute
// values.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// The lower-case name of a grouping, also used as the JSON by value and as the CSV section of
// group rows.
QString LineReports::groupingName(ReportQuery::Grouping grouping)
{
    switch (grouping) {
    case ReportQuery::Grouping::Day:
        return QStringLiteral("day");
    case ReportQuery::Grouping::Station:
        return QStringLiteral("station");
    case ReportQuery::Grouping::Port:
        return QStringLiteral("port");
    case ReportQuery::Grouping::Operator:
        return QStringLiteral("operator");
    }
    return {};
}

// The inverse of groupingName, found by trying each grouping in turn; any other name, a
// differently cased one included, gives std::nullopt.
std::optional<ReportQuery::Grouping> LineReports::groupingFromName(const QString &name)
{
    for (const auto grouping : {ReportQuery::Grouping::Day, ReportQuery::Grouping::Station,
                                ReportQuery::Grouping::Port, ReportQuery::Grouping::Operator})
        if (groupingName(grouping) == name)
            return grouping;
    return std::nullopt;
}

namespace {

// Group keys as small numbers, so that a unit's tries are counted without copying its key.
class GroupKeys {
public:
    // The key's number, given in first-seen order from 0, so it doubles as an index into the
    // caller's groups. A run of lines with the same key is answered from the cached last key
    // without a map lookup; m_last >= 0 keeps an empty first key from matching the empty cache.
    int of(QByteArrayView key)
    {
        const std::string_view view(key.data(), size_t(key.size()));
        if (m_last >= 0 && view == m_lastKey)
            return m_last;
        // std::less<> lets the map be searched with a string_view, so only a new key is copied
        // into a std::string.
        auto found = m_index.find(view);
        if (found == m_index.end())
            found = m_index.emplace(std::string(view), int(m_keys.size())).first;
        // Only a key just inserted has a number equal to the count of keys so far, so its text is
        // stored exactly once.
        if (found->second == int(m_keys.size()))
            m_keys.push_back(QString::fromUtf8(key));
        m_last = found->second;
        m_lastKey = found->first;
        return m_last;
    }
    const std::vector<QString> &keys() const { return m_keys; }

private:
    std::map<std::string, int, std::less<>> m_index;
    std::vector<QString> m_keys;
    int m_last = -1;
    std::string m_lastKey;
};

// Serial numbers to small numbers in one open-addressing table, their bytes in one arena: a
// year of a plant is millions of them, and a node per key costs more than the rest of the work.
class SerialNumbers {
public:
    // The serial's number, and whether it is new.
    std::pair<int, bool> of(QByteArrayView serial)
    {
        // Keeps the table at most half full, growing before the insert: with 1024 slots the 512th
        // serial still fits, while the 513th doubles the table to 2048. The first call grows the
        // empty table to 1024.
        if ((m_count + 1) * 2 > qsizetype(m_slots.size()))
            grow();
        const size_t hash = qHash(serial);
        // Sizes are powers of two, so masking the hash picks a slot and linear probing wraps
        // around; at half load a free slot is always reached, which ends the loop.
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            Slot &entry = m_slots[slot];
            if (entry.number == 0) {
                // Numbers are handed out as 0, 1, 2 and so on, and stored plus one so that 0 marks
                // an empty slot; the serial's bytes go to the arena, and its span records where.
                entry = {hash, int(m_count) + 1};
                m_spans.emplace_back(m_arena.size(), serial.size());
                m_arena.append(serial);
                return {int(m_count++), true};
            }
            // The stored hash rules out most other serials before their bytes are compared.
            if (entry.hash == hash && keyOf(entry.number - 1) == serial)
                return {entry.number - 1, false};
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        int number = 0; // 0: empty; else the serial's number + 1
    };
    // The view is made at each lookup, so it stays correct after the arena reallocates.
    QByteArrayView keyOf(int number) const
    {
        const auto [start, length] = m_spans[size_t(number)];
        return QByteArrayView(m_arena).sliced(start, length);
    }
    void grow()
    {
        // Reinserts by the stored hashes alone, without reading the arena; numbers and spans stay
        // as they were.
        std::vector<Slot> table(std::max<size_t>(m_slots.size() * 2, 1024));
        const size_t mask = table.size() - 1;
        for (const Slot &entry : m_slots) {
            if (entry.number == 0)
                continue;
            size_t slot = entry.hash & mask;
            while (table[slot].number != 0)
                slot = (slot + 1) & mask;
            table[slot] = entry;
        }
        m_slots = std::move(table);
    }

    std::vector<Slot> m_slots;
    std::vector<std::pair<qsizetype, qsizetype>> m_spans;
    QByteArray m_arena;
    qsizetype m_count = 0;
};

// A serial number's tries over the whole report, and within the group of its first line; tries
// in other groups (a unit retested the next day) are counted apart.
struct SerialUnit {
    UnitTries overall;
    // Index of the group that holds the serial's first counted line.
    int group = 0;
    UnitTries inGroup;
};

} // namespace

std::variant<LineReport, QString> LineReports::fromJournal(const QString &path,
                                                           const ReportQuery &query)
{
    LineReport report;
    report.query = query;
    report.source = path;
    // Bounds as ISO text, compared bytewise with the first ten bytes of a line's time, both
    // inclusive; an empty bound is not applied.
    const QByteArray from =
        query.from.isNull() ? QByteArray() : query.from.toString(Qt::ISODate).toLatin1();
    const QByteArray to =
        query.to.isNull() ? QByteArray() : query.to.toString(Qt::ISODate).toLatin1();
    const JournalColumn keyColumn = groupColumn(query.by);

    GroupKeys groupKeys;
    std::vector<ReportGroup> groups;
    SerialNumbers serialNumbers;
    std::vector<SerialUnit> serials;
    std::map<std::pair<int, int>, UnitTries> elsewhere; // (serial, group) beyond the first group
    std::map<std::string, qint64, std::less<>> byKind;
    std::map<int, qint64> byAddress;

    JournalReader reader(path);
    // The report reads the whole journal once, from its start, through a map.
    reader.setMapped(true);
    const JournalReader::Progress progress = reader.read(0, [&](const JournalLine &line) {
        const QByteArrayView command = line.text(JournalColumn::Command);
        // Only write and verify lines are tries; a time that does not parse or an empty result
        // skips the line without counting it.
        if (command != "write" && command != "verify")
            return true;
        const QByteArrayView time = line.text(JournalColumn::Time);
        const std::optional<qint64> seconds = journalEpochSeconds(time);
        const QByteArrayView result = line.text(JournalColumn::Result);
        if (!seconds || result.isEmpty())
            return true;
        // journalEpochSeconds has required at least 19 bytes, so the first ten are there: the
        // local date used by the bounds and by Day grouping.
        const QByteArrayView day = time.first(10);
        if ((!from.isEmpty() && day < from) || (!to.isEmpty() && day > to))
            return true;
        const bool ok = result == "ok";
        // The try's number for UnitTries: epoch second times two, plus one when OK.
        const qint64 key = *seconds * 2 + (ok ? 1 : 0);
        const int group =
            groupKeys.of(keyColumn == JournalColumn::Time ? day : line.text(keyColumn));
        // Group numbers come in first-seen order, so a new one always equals the count of groups
        // so far.
        if (size_t(group) == groups.size())
            groups.emplace_back();
        const QByteArrayView serial = line.text(JournalColumn::Serial);
        // A try without a serial is a unit of its own and goes into its group and the total at
        // once.
        if (serial.isEmpty()) {
            UnitTries alone;
            alone.add(key);
            addUnit(groups[size_t(group)], alone);
            addUnit(report.total, alone);
        } else {
            const auto [number, isNew] = serialNumbers.of(serial);
            // A serial's number equals its index in serials, since both grow together; its first
            // line fixes its group.
            if (isNew) {
                serials.emplace_back();
                serials.back().group = group;
            }
            SerialUnit &unit = serials[size_t(number)];
            unit.overall.add(key);
            if (unit.group == group)
                unit.inGroup.add(key);
            else
                elsewhere[{number, group}].add(key);
        }
        if (!ok) {
            const QByteArrayView failure = line.text(JournalColumn::Failure);
            // The kind is the failure text, or the result itself when no failure was given; an
            // address counts only when it parses as a decimal integer.
            const QByteArrayView kind = failure.isEmpty() ? result : failure;
            const std::string_view kindView(kind.data(), size_t(kind.size()));
            if (auto counted = byKind.find(kindView); counted != byKind.end())
                ++counted->second;
            else
                byKind.emplace(std::string(kindView), 1);
            const QByteArrayView address = line.text(JournalColumn::Address);
            bool isNumber = false;
            const int value =
                QByteArray::fromRawData(address.data(), address.size()).toInt(&isNumber);
            if (isNumber)
                ++byAddress[value];
        }
        return true;
    });
    if (!progress.error.isEmpty())
        return QStringLiteral("Impossibile leggere il registro %1: %2.").arg(path, progress.error);
    // Units are added only once every try is seen: each serial counts once in its first group,
    // once in the total, and once more in every other group it was tried in. A serial failing one
    // day and passing the next gives the first day 1 try, 1 unit, none passed or programmed; the
    // second day 1 unit passed first and programmed; the total 2 tries and 1 unit, not passed
    // first but programmed.
    for (const SerialUnit &unit : serials) {
        addUnit(groups[size_t(unit.group)], unit.inGroup);
        addUnit(report.total, unit.overall);
    }
    for (const auto &[where, tries] : elsewhere)
        addUnit(groups[size_t(where.second)], tries);
    // Group numbers are indexes into keys(), so each group takes its key from there before
    // sorting.
    for (size_t index = 0; index < groups.size(); ++index) {
        groups[index].key = groupKeys.keys()[index];
        report.groups.append(groups[index]);
    }
    sortGroups(report);
    std::map<QString, qint64> kinds;
    for (const auto &[kind, count] : byKind)
        kinds[QString::fromStdString(kind)] = count;
    std::map<QString, qint64> addresses;
    for (const auto &[address, count] : byAddress)
        addresses[QString::number(address)] = count;
    report.failuresByKind = pareto(kinds, false);
    report.failuresByAddress = pareto(addresses, true);
    return report;
}

std::variant<LineReport, QString> LineReports::fromDatabase(const QString &databaseUrl,
                                                            const ReportQuery &query)
{
    LineReport report;
    report.query = query;
    // The source is the URL's display name; a problem with the URL itself is returned before any
    // connection is tried.
    report.source = PgConnection::displayName(databaseUrl);
    const QString problem = PgConnection::settingProblem(databaseUrl);
    if (!problem.isEmpty())
        return problem;
    PgConnection connection;
    PgFailure failure;
    // Every database failure becomes one message built from the last PgFailure, with its reason
    // followed by a colon when there is one.
    const auto failed = [&]() -> std::variant<LineReport, QString> {
        return QStringLiteral("Il database %1 non ha risposto: %2%3.")
            .arg(report.source,
                 failure.reason.isEmpty() ? QString() : failure.reason + QStringLiteral(": "),
                 failure.detail);
    };
    if (!connection.connect(databaseUrl, QDeadlineTimer(ConnectTimeout), &failure))
        return failed();
    const QDeadlineTimer deadline(QueryTimeout);
    // A report is one large query: compiling it costs more than it saves, and its per-unit
    // counts stay in memory rather than spilling to disk.
    for (const QByteArray &setting :
         {QByteArray("SET jit = off"), QByteArray("SET work_mem = '256MB'")})
        if (!connection.exec(setting, deadline, &failure))
            return failed();
    // An unset bound is sent as a null parameter, which the filter's IS NULL tests let through;
    // set bounds are inclusive on the day column.
    const std::vector<PgParameter> dates{
        query.from.isNull() ? PgParameter() : query.from.toString(Qt::ISODate).toLatin1(),
        query.to.isNull() ? PgParameter() : query.to.toString(Qt::ISODate).toLatin1()};
    const QByteArray filter = "command IN ('write', 'verify') AND ($1::date IS NULL OR day >= "
                              "$1::date) AND ($2::date IS NULL OR day <= $2::date)";
    QByteArray groupKey;
    // COALESCE turns a missing value into the empty key, as an empty field does in the journal's
    // report.
    switch (query.by) {
    case ReportQuery::Grouping::Day:
        groupKey = "to_char(day, 'YYYY-MM-DD')";
        break;
    case ReportQuery::Grouping::Station:
        groupKey = "COALESCE(station, '')";
        break;
    case ReportQuery::Grouping::Port:
        groupKey = "COALESCE(port, '')";
        break;
    case ReportQuery::Grouping::Operator:
        groupKey = "COALESCE(operator, '')";
        break;
    }
    // The schema version decides which tables the query below reads.
    const std::optional<int> schemaVersion = RecordSchema::version(connection, deadline, &failure);
    if (!schemaVersion)
        return failed();
    // Most serial numbers have one try, which is a unit whose first and last try is itself: only
    // the few tried more than once are looked at per unit (twice a try's second, plus one when
    // OK, as in the journal's report). Rows: the kind (a: all tries of a group, p: the tries of
    // serials tried more than once, per group, u: those serials over all groups), the group,
    // tries, OK tries, units, units whose first try was OK, units whose last try was OK.
    // From version 2 the tries are tallied as they arrive and the retested serials' tries are
    // kept apart; a database left at version 1 is read whole.
    const bool tallied = *schemaVersion >= 2;
    // The same try number as in the journal: epoch second times two, plus one when the result is
    // ok.
    const QByteArray tryKey = "date_part('epoch', time)::int8 * 2 + (result = 'ok')::int";
    const QByteArray retestedTries =
        tallied ? QByteArray("k7_retest_tries WHERE " + filter)
                : QByteArray("k7_units WHERE " + filter +
                             " AND serial IN (SELECT serial FROM retested)");
    const QByteArray allTries =
        tallied
            ? "SELECT 'a', " + groupKey + ", sum(tries), sum(ok), 0, 0, 0 FROM k7_tally WHERE " +
                  filter + " GROUP BY 2 "
            : "SELECT 'a', " + groupKey +
                  ", count(*), count(*) FILTER (WHERE result = 'ok'), 0, 0, 0 FROM k7_units "
                  "WHERE " +
                  filter + " GROUP BY 2 ";
    const QByteArray groupsSql =
        QByteArray(tallied ? "WITH "
                           : "WITH retested AS MATERIALIZED (SELECT serial FROM k7_units "
                             "WHERE " +
                                 filter +
                                 " AND serial IS NOT NULL GROUP BY serial HAVING "
                                 "count(*) > 1), ") +
        "pairs AS (SELECT " + groupKey +
        " AS g, serial, count(*) AS n, count(*) FILTER (WHERE result = 'ok') AS ok, min(" + tryKey +
        ") AS f, max(" + tryKey + ") AS l FROM " + retestedTries + " GROUP BY 1, 2) " + allTries +
        "UNION ALL SELECT 'p', g, sum(n), sum(ok), count(*), sum(f % 2), sum(l % 2) FROM pairs "
        "GROUP BY g "
        "UNION ALL SELECT 'u', '', sum(n), sum(ok), count(*), sum(f % 2), sum(l % 2) FROM "
        "(SELECT serial, sum(n) AS n, sum(ok) AS ok, min(f) AS f, max(l) AS l FROM pairs "
        "GROUP BY serial) AS units";
    const auto groups = connection.exec(groupsSql, dates, deadline, &failure);
    if (!groups)
        return failed();
    QHash<QString, ReportGroup> byKey;
    // A group's figures: its tries as single units, corrected by its retested serials.
    const auto add = [](ReportGroup &group, qint64 tries, qint64 ok, qint64 units,
                        qint64 firstPassed, qint64 programmed, int sign) {
        // Tries come only from a rows, which count each try as a unit whose first and last try is
        // itself. A p or u row then replaces, for serials tried more than once, these per-try
        // figures with per-unit ones. A group where X failed then passed and Y passed once: a
        // gives 3 units, 2 passed first and 2 programmed; X's p row (2 tries, 1 ok, 1 unit, f % 2
        // = 0, l % 2 = 1) adds -1, -1 and 0, leaving 2 units, 1 passed first and 2 programmed.
        group.tries += tries * (sign > 0 ? 1 : 0);
        group.units += sign > 0 ? tries : units - tries;
        group.firstPassed += sign > 0 ? ok : firstPassed - ok;
        group.programmed += sign > 0 ? ok : programmed - ok;
    };
    for (int row = 0; row < groups->rows(); ++row) {
        const QByteArray kind = groups->value(row, 0);
        const QString key = QString::fromUtf8(groups->value(row, 1));
        const qint64 tries = groups->number(row, 2), ok = groups->number(row, 3),
                     units = groups->number(row, 4), firstPassed = groups->number(row, 5),
                     programmed = groups->number(row, 6);
        // An a row feeds its group and the total, a p row corrects one group, and a u row, whose
        // key is empty, corrects the total only.
        if (kind == "a") {
            add(byKey[key], tries, ok, 0, 0, 0, 1);
            add(report.total, tries, ok, 0, 0, 0, 1);
        } else if (kind == "p") {
            add(byKey[key], tries, ok, units, firstPassed, programmed, -1);
        } else {
            add(report.total, tries, ok, units, firstPassed, programmed, -1);
        }
    }
    // The groups come from a QHash in no set order, so sorting by key follows.
    for (auto it = byKey.begin(); it != byKey.end(); ++it) {
        it->key = it.key();
        report.groups.append(*it);
    }
    sortGroups(report);
    // Counts failed tries by one expression; COALESCE(failure, result) falls back to the result
    // when failure is NULL, as the journal's report does with an empty failure.
    const auto counts = [&](const QByteArray &key, const QByteArray &extra,
                            std::map<QString, qint64> &into) {
        const auto rows =
            connection.exec("SELECT " + key + ", count(*) FROM k7_units WHERE " + filter +
                                " AND result <> 'ok'" + extra + " GROUP BY 1",
                            dates, deadline, &failure);
        if (!rows)
            return false;
        for (int row = 0; row < rows->rows(); ++row)
            into[QString::fromUtf8(rows->value(row, 0))] = rows->number(row, 1);
        return true;
    };
    std::map<QString, qint64> byKind;
    std::map<QString, qint64> byAddress;
    if (!counts("COALESCE(failure, result)", "", byKind) ||
        !counts("address", " AND address IS NOT NULL", byAddress))
        return failed();
    report.failuresByKind = pareto(byKind, false);
    report.failuresByAddress = pareto(byAddress, true);
    return report;
}

// The total figures of a list of tries, by the journal report's rules without groups: a try
// without a serial is a unit alone, and each serial's tries form one unit.
ReportGroup LineReports::totalOf(const QList<ReportTry> &tries)
{
    ReportGroup total;
    std::map<QString, UnitTries> units;
    for (const ReportTry &each : tries) {
        const qint64 key = each.epochSeconds * 2 + (each.ok ? 1 : 0);
        if (each.serial.isEmpty()) {
            UnitTries alone;
            alone.add(key);
            addUnit(total, alone);
        } else {
            units[each.serial].add(key);
        }
    }
    for (const auto &[serial, unit] : units)
        addUnit(total, unit);
    return total;
}

QStringList LineReports::text(const LineReport &report)
{
    // Headings by grouping; value() gives an empty heading for any other.
    static const QHash<ReportQuery::Grouping, QString> headings{
        {ReportQuery::Grouping::Day, QStringLiteral("giorno")},
        {ReportQuery::Grouping::Station, QStringLiteral("postazione")},
        {ReportQuery::Grouping::Port, QStringLiteral("porta")},
        {ReportQuery::Grouping::Operator, QStringLiteral("operatore")}};
    QString title = QStringLiteral("Rapporto da %1").arg(report.source);
    if (!report.query.from.isNull())
        title += QStringLiteral(", dal %1").arg(report.query.from.toString(Qt::ISODate));
    if (!report.query.to.isNull())
        title += QStringLiteral(", fino al %1").arg(report.query.to.toString(Qt::ISODate));
    // The title and a blank line, then the group table with a totale row last, then the two
    // Paretos, each after a blank line and its heading.
    QStringList lines{title, QString()};
    QList<QStringList> rows;
    for (const ReportGroup &group : report.groups)
        rows.append(groupCells(shownKey(group.key), group));
    rows.append(groupCells(QStringLiteral("totale"), report.total));
    lines +=
        table({headings.value(report.query.by), QStringLiteral("prove"), QStringLiteral("apparati"),
               QStringLiteral("programmati"), QStringLiteral("falliti"), QStringLiteral("ripetuti"),
               QStringLiteral("primo passaggio"), QStringLiteral("resa finale")},
              rows);
    const auto paretoLines = [&lines](const QString &heading, const QString &keyHeading,
                                      const QList<ParetoEntry> &entries) {
        lines.append(QString());
        lines.append(heading);
        // An empty Pareto is written as one line rather than an empty table.
        if (entries.isEmpty()) {
            lines.append(QStringLiteral("nessun guasto"));
            return;
        }
        QList<QStringList> paretoRows;
        for (const ParetoEntry &entry : entries)
            paretoRows.append(
                {entry.key, QString::number(entry.count),
                 QString::number(entry.cumulativePercent, 'f', 1) + QStringLiteral(" %")});
        lines +=
            table({keyHeading, QStringLiteral("numero"), QStringLiteral("cumulato")}, paretoRows);
    };
    paretoLines(QStringLiteral("Guasti per tipo"), QStringLiteral("tipo"), report.failuresByKind);
    paretoLines(QStringLiteral("Guasti per indirizzo"), QStringLiteral("indirizzo"),
                report.failuresByAddress);
    return lines;
}

QByteArray LineReports::csv(const LineReport &report)
{
    // One header for all rows, so each row has eleven fields: group rows leave count and
    // cumulative_percent empty, and Pareto rows leave tries through final_yield empty. Yields are
    // fractions with four decimals; cumulative percentages have one.
    QByteArray out = "section,key,tries,units,programmed,failed,retests,first_pass_yield,"
                     "final_yield,count,cumulative_percent\r\n";
    const auto groupLine = [&out](const QByteArray &section, const ReportGroup &group) {
        out += section + ',' + csvField(group.key) + ',' + QByteArray::number(group.tries) + ',' +
               QByteArray::number(group.units) + ',' + QByteArray::number(group.programmed) + ',' +
               QByteArray::number(group.failed()) + ',' + QByteArray::number(group.retests()) +
               ',' + QByteArray::number(group.firstPassYield(), 'f', 4) + ',' +
               QByteArray::number(group.finalYield(), 'f', 4) + ",,\r\n";
    };
    for (const ReportGroup &group : report.groups)
        groupLine(LineReports::groupingName(report.query.by).toLatin1(), group);
    // The total row follows the group rows, which carry the grouping's own name as their section.
    groupLine("total", report.total);
    const auto paretoLine = [&out](const QByteArray &section, const ParetoEntry &entry) {
        out += section + ',' + csvField(entry.key) + ",,,,,,,," + QByteArray::number(entry.count) +
               ',' + QByteArray::number(entry.cumulativePercent, 'f', 1) + "\r\n";
    };
    for (const ParetoEntry &entry : report.failuresByKind)
        paretoLine("failure_kind", entry);
    for (const ParetoEntry &entry : report.failuresByAddress)
        paretoLine("failure_address", entry);
    return out;
}

QJsonObject LineReports::json(const LineReport &report)
{
    QJsonArray groups;
    for (const ReportGroup &group : report.groups)
        groups.append(groupJson(group));
    // The total has no key of its own, so that member is dropped; unset bounds become JSON null.
    QJsonObject total = groupJson(report.total);
    total.remove(QStringLiteral("key"));
    return {{QStringLiteral("source"), report.source},
            {QStringLiteral("from"), report.query.from.isNull()
                                         ? QJsonValue()
                                         : QJsonValue(report.query.from.toString(Qt::ISODate))},
            {QStringLiteral("to"), report.query.to.isNull()
                                       ? QJsonValue()
                                       : QJsonValue(report.query.to.toString(Qt::ISODate))},
            {QStringLiteral("by"), groupingName(report.query.by)},
            {QStringLiteral("groups"), groups},
            {QStringLiteral("total"), total},
            {QStringLiteral("failuresByKind"),
             paretoJson(report.failuresByKind, QStringLiteral("kind"))},
            {QStringLiteral("failuresByAddress"),
             paretoJson(report.failuresByAddress, QStringLiteral("address"))}};
}

// Three panels 300 high: the yields of daily by day, whose keys must be dates since mid(5) keeps
// what follows the year, then report's two Paretos. Each plot is 200 high, starting 40 below its
// panel's top, and 680 wide from x 60.
QByteArray LineReports::svg(const LineReport &daily, const LineReport &report)
{
    constexpr int Width = 800;
    constexpr int PanelHeight = 300;
    constexpr int Left = 60;
    constexpr int PlotWidth = Width - Left - 60;
    constexpr int PlotHeight = 200;
    QString body;
    int top = 0;
    const auto axis = [&body](int x, int y, const QString &label, const char *anchor) {
        body += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\">%4</text>\n")
                    .arg(x)
                    .arg(y)
                    .arg(QLatin1String(anchor), xmlEscaped(label));
    };
    const auto frame = [&](const QString &title) {
        body += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"title\">%3</text>\n")
                    .arg(Left)
                    .arg(top + 24)
                    .arg(xmlEscaped(title));
        body += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" class=\"axis\"/>\n"
                               "<line x1=\"%1\" y1=\"%3\" x2=\"%4\" y2=\"%3\" class=\"axis\"/>\n")
                    .arg(Left)
                    .arg(top + 40)
                    .arg(top + 40 + PlotHeight)
                    .arg(Left + PlotWidth);
    };
    // Yield by day: first-pass and final bars side by side, 0 to 100 %.
    frame(QStringLiteral("Resa per giorno (primo passaggio, finale)"));
    // Tick labels every 25 %, each drawn 4 below its height so that it sits on it: 50 % lands at
    // top + 144.
    for (int tick = 0; tick <= 100; tick += 25)
        axis(Left - 6, top + 40 + PlotHeight - PlotHeight * tick / 100 + 4,
             QString::number(tick) + QStringLiteral(" %"), "end");
    // At least one slot, so an empty report still divides. Each day's slot holds a first-pass bar
    // at 10 % of its width and a final bar at 50 %, each 40 % of the slot wide but at least 1.
    const qsizetype days = std::max<qsizetype>(daily.groups.size(), 1);
    const double slot = double(PlotWidth) / double(days);
    for (qsizetype index = 0; index < daily.groups.size(); ++index) {
        const ReportGroup &group = daily.groups[index];
        const double x = Left + slot * double(index);
        const double barWidth = std::max(slot * 0.4, 1.0);
        const double bottom = top + 40 + PlotHeight;
        const auto bar = [&](const char *kind, double left, double yield, const QString &label) {
            const double height = PlotHeight * yield;
            body += QStringLiteral("<rect class=\"%7\" x=\"%1\" y=\"%2\" width=\"%3\" "
                                   "height=\"%4\"><title>%5 %6</title></rect>\n")
                        .arg(left, 0, 'f', 1)
                        .arg(bottom - height, 0, 'f', 1)
                        .arg(barWidth, 0, 'f', 1)
                        .arg(height, 0, 'f', 1)
                        .arg(xmlEscaped(group.key), label + QLatin1Char(' ') + percent(yield),
                             QLatin1String(kind));
        };
        bar("first", x + slot * 0.1, group.firstPassYield(), QStringLiteral("primo passaggio"));
        bar("final", x + slot * 0.5, group.finalYield(), QStringLiteral("resa finale"));
        // Past 31 days only every (days / 15 + 1)th date is labelled: with 90 days, every 7th.
        if (days <= 31 || index % (days / 15 + 1) == 0)
            axis(int(x + slot / 2), int(bottom + 16), group.key.mid(5), "middle");
    }
    // The Paretos: counts as bars, the cumulative percentage as a line.
    const auto paretoPanel = [&](const QString &title, const QList<ParetoEntry> &entries) {
        // Each Pareto moves down one panel before drawing its frame.
        top += PanelHeight;
        frame(title);
        // Bars scale to the first entry, the largest since pareto() sorts in descending order; it
        // is at least 1, so a zero count cannot divide by zero.
        const qint64 largest = entries.isEmpty() ? 1 : std::max<qint64>(entries.first().count, 1);
        axis(Left - 6, top + 44, QString::number(largest), "end");
        // At most 20 bars; the cumulative line joins only the shown entries, so it stops below 100
        // % when more exist.
        const qsizetype shown = std::min<qsizetype>(entries.size(), 20);
        const double width = double(PlotWidth) / double(std::max<qsizetype>(shown, 1));
        const double bottom = top + 40 + PlotHeight;
        QStringList points;
        for (qsizetype index = 0; index < shown; ++index) {
            const ParetoEntry &entry = entries[index];
            const double height = PlotHeight * double(entry.count) / double(largest);
            const double x = Left + width * double(index);
            body += QStringLiteral("<rect class=\"count\" x=\"%1\" y=\"%2\" width=\"%3\" "
                                   "height=\"%4\"><title>%5: %6</title></rect>\n")
                        .arg(x + width * 0.1, 0, 'f', 1)
                        .arg(bottom - height, 0, 'f', 1)
                        .arg(width * 0.8, 0, 'f', 1)
                        .arg(height, 0, 'f', 1)
                        .arg(xmlEscaped(entry.key))
                        .arg(entry.count);
            points.append(
                QStringLiteral("%1,%2")
                    .arg(x + width / 2, 0, 'f', 1)
                    .arg(bottom - PlotHeight * entry.cumulativePercent / 100.0, 0, 'f', 1));
            // Labels are cut to 14 characters to stay under their bars.
            axis(int(x + width / 2), int(bottom + 16), entry.key.left(14), "middle");
        }
        axis(Left + PlotWidth + 6, top + 44, QStringLiteral("100 %"), "start");
        if (!points.isEmpty())
            body += QStringLiteral("<polyline class=\"cumulative\" points=\"%1\"/>\n")
                        .arg(points.join(QLatin1Char(' ')));
    };
    paretoPanel(QStringLiteral("Guasti per tipo (Pareto)"), report.failuresByKind);
    paretoPanel(QStringLiteral("Guasti per indirizzo (Pareto)"), report.failuresByAddress);
    // The daily panel and both Paretos give 900.
    const int height = top + PanelHeight;
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                       "viewBox=\"0 0 %1 %2\" font-family=\"sans-serif\" font-size=\"11\">\n"
                       "<style>.title{font-size:14px;font-weight:bold}.axis{stroke:#444}"
                       ".first{fill:#7aa6d6}.final{fill:#2e6fb3}.count{fill:#d9822b}"
                       ".cumulative{fill:none;stroke:#333;stroke-width:2}</style>\n"
                       "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n")
            .arg(Width)
            .arg(height) +
        body + QStringLiteral("</svg>\n");
    return document.toUtf8();
}
