// The line's yield and failures per day, station, port or operator, from a journal or the database.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <variant>

struct ReportQuery {
    enum class Grouping { Day, Station, Port, Operator };
    QDate from; // null: from the first line
    QDate to;   // null: to the last line; both inclusive, in the stations' local dates
    Grouping by = Grouping::Day;
};

struct ReportGroup {
    QString key; // the day, station, port or operator; empty when the lines have none
    qint64 tries = 0;
    qint64 units = 0;      // serial numbers; a try without one is a unit of its own
    qint64 programmed = 0; // units whose last try was OK
    qint64 firstPassed = 0;
    qint64 failed() const { return units - programmed; }
    qint64 retests() const { return tries - units; }
    double firstPassYield() const { return units ? double(firstPassed) / double(units) : 0; }
    double finalYield() const { return units ? double(programmed) / double(units) : 0; }
};

// A try held in memory, as a station counts its own: when, the serial number (empty: a unit of
// its own) and whether it came to OK.
struct ReportTry {
    qint64 epochSeconds = 0;
    QString serial;
    bool ok = false;
};

struct ParetoEntry {
    QString key;
    qint64 count = 0;
    double cumulativePercent = 0;
};

struct LineReport {
    ReportQuery query;
    QString source; // the journal's path or the database's name
    QList<ReportGroup> groups;
    ReportGroup total;
    QList<ParetoEntry> failuresByKind;
    QList<ParetoEntry> failuresByAddress;
};

namespace LineReports {

QString groupingName(ReportQuery::Grouping grouping);
std::optional<ReportQuery::Grouping> groupingFromName(const QString &name);

// Streams the journal once; a report or why the file could not be read.
std::variant<LineReport, QString> fromJournal(const QString &path, const ReportQuery &query);
// Lets the server compute the figures; a report or why the database could not answer.
std::variant<LineReport, QString> fromDatabase(const QString &databaseUrl,
                                               const ReportQuery &query);

// The total of tries held in memory, counted as a journal's are.
ReportGroup totalOf(const QList<ReportTry> &tries);

QStringList text(const LineReport &report);
QByteArray csv(const LineReport &report);
QJsonObject json(const LineReport &report);
// Yield by day from daily (a report grouped by day) and the failure Pareto from report.
QByteArray svg(const LineReport &daily, const LineReport &report);

} // namespace LineReports
