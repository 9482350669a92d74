// Forwarding the journal to a real PostgreSQL (started by pg_virtualenv) and reporting from it.
#include "k7simprocess.h"
#include "linereport.h"
#include "pgconnection.h"
#include "recordforwarder.h"
#include "recordschema.h"
#include "reportfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ReportQuery::Grouping)

namespace {

constexpr int ServerCommandMs = 60000;
constexpr int ForwardedMs = 20000;

const QByteArray NewHeader =
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds,station,operator,serial,unit_id,written,before_image\r\n";
const QByteArray OldHeader = "time,command,port,device,unit,result,failure,address,before_sha256,"
                             "image_sha256,backup,seconds\r\n";

QByteArray unitLine(int unit, const QByteArray &serial = {}, const QByteArray &operatorName = "op")
{
    return "2026-12-13T08:" + QByteArray::number(unit / 60 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(unit % 60).rightJustified(2, '0') + "+01:00,write,1,," +
           QByteArray::number(unit) + ",ok,,,,,,2.688,st1," + operatorName + ',' +
           (serial.isEmpty() ? "SN" + QByteArray::number(unit) : serial) + ",,64," +
           QByteArray(64, 'a').toHex() + "\r\n";
}

// A statement on the throwaway server, from the test's side.
std::optional<PgResult> query(const QString &url, const QByteArray &sql,
                              const std::vector<PgParameter> &parameters = {})
{
    PgConnection connection;
    PgFailure failure;
    if (!connection.connect(url, QDeadlineTimer(10s), &failure)) {
        qWarning("connect: %s", qPrintable(failure.detail));
        return std::nullopt;
    }
    auto result = connection.exec(sql, parameters, QDeadlineTimer(30s), &failure);
    if (!result)
        qWarning("%s: %s", sql.constData(), qPrintable(failure.detail));
    return result;
}

// The schema script run by an administrator as one transaction (psql -1 -f).
bool runScript(const QString &url, const QByteArray &script)
{
    PgConnection connection;
    PgFailure failure;
    if (!connection.connect(url, QDeadlineTimer(10s), &failure))
        return false;
    for (const QByteArray &statement : QList<QByteArray>{"BEGIN"} +
                                           RecordSchema::statements(script) +
                                           QList<QByteArray>{"COMMIT"})
        if (!connection.exec(statement, QDeadlineTimer(30s), &failure)) {
            qWarning("%s: %s", statement.constData(), qPrintable(failure.detail));
            return false;
        }
    return true;
}

// The same report from the journal and from the database: their texts and CSV agree.
void compareReports(const QString &journal, const QString &url, const ReportQuery &reportQuery)
{
    auto fromJournal = LineReports::fromJournal(journal, reportQuery);
    auto fromDatabase = LineReports::fromDatabase(url, reportQuery);
    QVERIFY(std::holds_alternative<LineReport>(fromJournal));
    if (const auto *error = std::get_if<QString>(&fromDatabase))
        QFAIL(qPrintable(*error));
    LineReport &local = std::get<LineReport>(fromJournal);
    LineReport &shared = std::get<LineReport>(fromDatabase);
    QVERIFY(local.total.tries > 0);
    // Everything but the source line is the same.
    local.source = shared.source;
    QCOMPARE(LineReports::text(shared), LineReports::text(local));
    QCOMPARE(LineReports::csv(shared), LineReports::csv(local));
}

// The tables as the first program that forwarded made them.
const QByteArray VersionOneSql =
    "CREATE TABLE k7_schema (version integer NOT NULL);"
    "CREATE TABLE k7_units (unit_id uuid PRIMARY KEY, time timestamptz NOT NULL, day date NOT "
    "NULL, command text NOT NULL, port text, device text, unit integer, result text NOT NULL, "
    "failure text, address integer, before_sha256 text, image_sha256 text, backup text, seconds "
    "double precision, station text, operator text, serial text, written integer, before_image "
    "bytea, received timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX k7_units_day ON k7_units (day);"
    "CREATE INDEX k7_units_serial ON k7_units (serial) INCLUDE (day, command, time, result, "
    "station, port, operator);"
    "INSERT INTO k7_schema (version) VALUES (1)";

// One number from the server, -1 when the statement failed.
qint64 scalar(const QString &url, const QByteArray &sql)
{
    const auto result = query(url, sql);
    return result && result->rows() == 1 ? result->number(0, 0) : -1;
}

qint64 rowCount(const QString &url)
{
    const auto exists = query(url, "SELECT to_regclass('k7_units') IS NOT NULL");
    if (!exists || exists->value(0, 0) != "t")
        return 0;
    const auto result = query(url, "SELECT count(*), count(DISTINCT unit_id) FROM k7_units");
    if (!result || result->number(0, 0) != result->number(0, 1))
        return -1;
    return result->number(0, 0);
}

bool serverCommand(const char *action)
{
    QProcess process;
    process.start(
        QStringLiteral("pg_ctlcluster"),
        {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"), QLatin1String(action)});
    return process.waitForFinished(ServerCommandMs) && process.exitCode() == 0;
}

RecordForwarder::Options quickOptions(const QString &progressFolder)
{
    RecordForwarder::Options options;
    options.progressFolder = progressFolder;
    options.timing.pollInterval = 50ms;
    options.timing.firstRetry = 50ms;
    options.timing.longestRetry = 400ms;
    options.timing.connectTimeout = 5s;
    options.timing.linesPerCommit = 7;
    return options;
}

} // namespace

class TestRecordsDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void rowsArriveOnceFromOldAndNewJournals();
    void processesSharingAJournalForwardItOnce();
    void serverStoppedMidwayLosesAndDoublesNothing();
    void killBetweenInsertAndSavedOffsetStoresOnce();
    void refusalsAreSaidOnceEach_data();
    void refusalsAreSaidOnceEach();
    void passwordInTheSettingIsRefused();
    void leastPrivilegesAndThePasswordFileSuffice();
    void hostileTextIsStoredAsText();
    void databaseReportAgreesWithJournalReport_data();
    void databaseReportAgreesWithJournalReport();
    void versionOneTablesAreReadAndUpgraded();
    void stationsRetestingEachOthersUnitsAgreeWithTheirJournals();
    void k7cliPushesFromTheSettingAndReportsFromTheDatabase();
    void stationUnitsReachTheDatabaseThroughAnOutage();

private:
    QString newJournal(const QByteArray &bytes)
    {
        const QString path = m_dir->filePath(QStringLiteral("journal-%1.csv").arg(++m_files));
        appendTo(path, bytes);
        return path;
    }
    static void appendTo(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    QString progressFolder(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_url; // a fresh database for each test
    int m_files = 0;
    int m_databases = 0;
};

void TestRecordsDatabase::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("PGVERSION"),
             "run under pg_virtualenv, which starts the throwaway server these tests use");
}

void TestRecordsDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const QByteArray name = "k7_test_" + QByteArray::number(++m_databases);
    QVERIFY(query(QStringLiteral("postgresql:///postgres"), "DROP DATABASE IF EXISTS " + name));
    QVERIFY(query(QStringLiteral("postgresql:///postgres"), "CREATE DATABASE " + name));
    m_url = QStringLiteral("postgresql:///") + QString::fromLatin1(name) +
            QStringLiteral("?application_name=k7test&sslmode=prefer");
}

void TestRecordsDatabase::rowsArriveOnceFromOldAndNewJournals()
{
    // A journal begun by an older program, continued by today's.
    const QString journal =
        newJournal(OldHeader + "2026-12-12T10:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n" +
                   "2026-12-12T10:00:09+01:00,write,1,,2,failed,timeout,5,,,,2.5\r\n" + NewHeader +
                   unitLine(1) + unitLine(2));
    {
        RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("a"))));
        QVERIFY(forwarder.start(journal, m_url).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(m_url), 4, ForwardedMs);
        QTRY_COMPARE(forwarder.backlog(), 0);
        appendTo(journal, unitLine(3) + unitLine(4, "SN4", "op"));
        forwarder.wake();
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(m_url), 6, ForwardedMs);
        QCOMPARE(forwarder.flush(QDeadlineTimer(5s)), 0);
    }
    // Another machine's copy of the same journal, or its progress lost: stored once all the same.
    RecordForwarder again(quickOptions(progressFolder(QStringLiteral("b"))));
    QVERIFY(again.start(journal, m_url).isEmpty());
    QCOMPARE(again.flush(QDeadlineTimer(ForwardedMs)), 0);
    QCOMPARE(rowCount(m_url), 6);

    const auto old =
        query(m_url, "SELECT station IS NULL, serial IS NULL, failure, address, "
                     "seconds, to_char(day, 'YYYY-MM-DD') FROM k7_units WHERE unit = 2 "
                     "AND day = '2026-12-12'");
    QVERIFY(old && old->rows() == 1);
    QCOMPARE(old->value(0, 0), QByteArray("t"));
    QCOMPARE(old->value(0, 1), QByteArray("t"));
    QCOMPARE(old->value(0, 2), QByteArray("timeout"));
    QCOMPARE(old->number(0, 3), 5);
    QCOMPARE(old->value(0, 4), QByteArray("2.5"));
    const auto schema = query(m_url, "SELECT version FROM k7_schema");
    QVERIFY(schema && schema->rows() == 1 && schema->number(0, 0) == RecordSchema::Version);
    const auto image =
        query(m_url, "SELECT length(before_image) FROM k7_units WHERE serial = 'SN1'");
    QVERIFY(image && image->number(0, 0) == 64);
}

void TestRecordsDatabase::processesSharingAJournalForwardItOnce()
{
    QByteArray lines = NewHeader;
    for (int unit = 1; unit <= 40; ++unit)
        lines += unitLine(unit);
    const QString journal = newJournal(lines);
    const QString shared = progressFolder(QStringLiteral("shared"));
    std::atomic_int commits{0};
    RecordForwarder::Options options = quickOptions(shared);
    options.afterCommit = [&commits] { ++commits; };
    RecordForwarder first(options);
    RecordForwarder second(options);
    QVERIFY(first.start(journal, m_url).isEmpty());
    QVERIFY(second.start(journal, m_url).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowCount(m_url), 40, ForwardedMs);
    QTRY_COMPARE(first.backlog(), 0);
    QTRY_COMPARE(second.backlog(), 0);
    // Forty lines, seven a commit: six commits when one of them forwards, twelve when both do.
    QCOMPARE(commits.load(), 6);
}

void TestRecordsDatabase::serverStoppedMidwayLosesAndDoublesNothing()
{
    // Two stations, each with its journal: units 1-60 on the first, 101-160 on the second.
    QList<QString> journals;
    std::vector<std::unique_ptr<RecordForwarder>> stations;
    std::vector<std::unique_ptr<QSignalSpy>> refusals;
    for (int station = 0; station < 2; ++station) {
        QByteArray lines = NewHeader;
        for (int unit = 1; unit <= 20; ++unit)
            lines += unitLine(station * 100 + unit);
        journals.append(newJournal(lines));
        stations.push_back(std::make_unique<RecordForwarder>(
            quickOptions(progressFolder(QStringLiteral("station%1").arg(station)))));
        refusals.push_back(
            std::make_unique<QSignalSpy>(stations.back().get(), &RecordForwarder::refused));
        QVERIFY(stations.back()->start(journals.last(), m_url).isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(rowCount(m_url), 40, ForwardedMs);

    QVERIFY(serverCommand("stop"));
    // The stations go on: their lines are appended and only wait.
    for (int unit = 21; unit <= 60; ++unit)
        for (int station = 0; station < 2; ++station) {
            appendTo(journals[station], unitLine(station * 100 + unit));
            stations[size_t(station)]->wake();
        }
    for (const auto &station : stations) {
        QTRY_COMPARE_WITH_TIMEOUT(station->backlog(), 40, ForwardedMs);
        QCOMPARE(station->flush(QDeadlineTimer(300ms)), 40);
    }
    QVERIFY(serverCommand("start"));
    for (const auto &station : stations)
        QTRY_COMPARE_WITH_TIMEOUT(station->backlog(), 0, ForwardedMs);
    QCOMPARE(rowCount(m_url), 120);
    const auto units = query(m_url, "SELECT count(DISTINCT unit), min(unit), max(unit) FROM "
                                    "k7_units WHERE unit BETWEEN 1 AND 60 OR unit BETWEEN 101 AND "
                                    "160");
    QVERIFY(units);
    QCOMPARE(units->number(0, 0), 120);
    // An outage passes by itself: nothing to tell the operator beyond the backlog.
    for (const auto &spy : refusals)
        QCOMPARE(spy->count(), 0);
}

void TestRecordsDatabase::killBetweenInsertAndSavedOffsetStoresOnce()
{
    QByteArray lines = NewHeader;
    for (int unit = 1; unit <= 5; ++unit)
        lines += unitLine(unit);
    const QString journal = newJournal(lines);
    const QString folder = progressFolder(QStringLiteral("crash"));
    QProcess crashing;
    crashing.setProcessChannelMode(QProcess::ForwardedChannels);
    crashing.start(QStringLiteral(FORWARDCRASH_PATH), {journal, m_url, folder});
    QVERIFY(crashing.waitForFinished(ForwardedMs));
    QCOMPARE(crashing.exitStatus(), QProcess::CrashExit);
    QCOMPARE(rowCount(m_url), 5);
    const QString progress = RecordForwarder::progressFile(folder, journal, m_url);
    QVERIFY(!QFile::exists(progress));

    RecordForwarder forwarder(quickOptions(folder));
    QVERIFY(forwarder.start(journal, m_url).isEmpty());
    QCOMPARE(forwarder.flush(QDeadlineTimer(ForwardedMs)), 0);
    QCOMPARE(rowCount(m_url), 5);
    QFile saved(progress);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(saved.readAll())["offset"].toInteger(), lines.size());
}

void TestRecordsDatabase::refusalsAreSaidOnceEach_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong password") << QString() << QByteArray("not-the-password")
                                    << QStringLiteral("non accetta utente e password");
    QTest::newRow("no such database") << QStringLiteral("postgresql:///k7_missing") << QByteArray()
                                      << QStringLiteral("non esiste");
}

void TestRecordsDatabase::refusalsAreSaidOnceEach()
{
    QFETCH(QString, database);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);
    const QByteArray rightPassword = qgetenv("PGPASSWORD");
    if (!password.isEmpty())
        qputenv("PGPASSWORD", password);
    // Over TCP so that the password is asked for.
    const QString url = database.isEmpty() ? m_url + QStringLiteral("&host=localhost") : database;
    const QString journal = newJournal(NewHeader + unitLine(1));
    {
        RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("r"))));
        QSignalSpy refusals(&forwarder, &RecordForwarder::refused);
        QVERIFY(forwarder.start(journal, url).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(refusals.count(), 1, ForwardedMs);
        // The retries go on and say nothing more: several back-off periods pass here.
        QTest::qWait(1500);
        QCOMPARE(refusals.count(), 1);
        const QString message = refusals.first().first().toString();
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String(rightPassword)) || rightPassword.isEmpty(),
                 qPrintable(message));
        QCOMPARE(forwarder.backlog(), 1);
        // A refusal does not hold k7cli's exit for the whole flush time.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(forwarder.flush(QDeadlineTimer(20s)), 1);
        QVERIFY(timer.elapsed() < 10000);
    }
    qputenv("PGPASSWORD", rightPassword);
}

void TestRecordsDatabase::passwordInTheSettingIsRefused()
{
    RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("s"))));
    const QString problem = forwarder.start(newJournal(NewHeader),
                                            QStringLiteral("postgresql://k7line:secret@dbhost/k7"));
    QVERIFY(problem.contains(QStringLiteral("~/.pgpass")));
    QVERIFY(!problem.contains(QStringLiteral("secret")));
}

void TestRecordsDatabase::leastPrivilegesAndThePasswordFileSuffice()
{
    // The administrator's part, as the README gives it: tables made beforehand, then only
    // CONNECT, USAGE, INSERT and SELECT for the stations' role.
    const QString admin = m_url;
    QVERIFY(query(admin, "DROP ROLE IF EXISTS k7line"));
    QVERIFY(query(admin, "CREATE ROLE k7line LOGIN PASSWORD 'line-secret'"));
    QVERIFY(query(
        admin, "REVOKE ALL ON DATABASE " +
                   m_url.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0).toLatin1() +
                   " FROM PUBLIC"));
    QVERIFY(query(admin, "REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
    const QString database = m_url.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
    const QString line = QStringLiteral("postgresql://k7line@localhost/%1").arg(database);
    QVERIFY(query(admin, "GRANT CONNECT ON DATABASE " + database.toLatin1() + " TO k7line"));

    QTemporaryDir home;
    const QString passwordFile = home.filePath(QStringLiteral("pgpass"));
    QFile pgpass(passwordFile);
    QVERIFY(pgpass.open(QIODevice::WriteOnly));
    pgpass.write("*:*:*:k7line:line-secret\n");
    pgpass.close();
    pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray adminPassword = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", QFile::encodeName(passwordFile));
    const auto restore = qScopeGuard([&] {
        qputenv("PGPASSWORD", adminPassword);
        qunsetenv("PGPASSFILE");
    });

    // Without CREATE and without the tables: refused, with the reason.
    const QString journal = newJournal(NewHeader + unitLine(1) + unitLine(2));
    {
        RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("l1"))));
        QSignalSpy refusals(&forwarder, &RecordForwarder::refused);
        QVERIFY(forwarder.start(journal, line).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(refusals.count(), 1, ForwardedMs);
        QVERIFY2(refusals.first().first().toString().contains(QStringLiteral("permessi")),
                 qPrintable(refusals.first().first().toString()));
    }
    qputenv("PGPASSWORD", adminPassword);
    QVERIFY(runScript(admin, RecordSchema::creationSql()));
    QVERIFY(query(admin, "GRANT USAGE ON SCHEMA public TO k7line"));
    QVERIFY(query(admin, "GRANT SELECT, INSERT ON k7_units TO k7line"));
    QVERIFY(query(admin, "GRANT SELECT ON k7_schema, k7_tally, k7_retest_tries TO k7line"));
    qunsetenv("PGPASSWORD");

    RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("l2"))));
    QVERIFY(forwarder.start(journal, line).isEmpty());
    QCOMPARE(forwarder.flush(QDeadlineTimer(ForwardedMs)), 0);
    auto report = LineReports::fromDatabase(line, {});
    QVERIFY(std::holds_alternative<LineReport>(report));
    QCOMPARE(std::get<LineReport>(report).total.tries, 2);
    // The stations' inserts keep the tallies they may not write themselves.
    qputenv("PGPASSWORD", adminPassword);
    QCOMPARE(scalar(admin, "SELECT sum(tries) FROM k7_tally"), 2);
}

void TestRecordsDatabase::hostileTextIsStoredAsText()
{
    const QByteArray serial = "SN'); DROP TABLE k7_units; --";
    const QByteArray operatorName = "\"O'Brien\"; SELECT pg_sleep(10)";
    // As the journal writes them: quoted, inner quotes doubled.
    const QByteArray line =
        "2026-12-13T08:00:00+01:00,write,1,,1,ok,,,,,,2.5,st1,\"\"\"O'Brien\"\"; SELECT "
        "pg_sleep(10)\",\"SN'); DROP TABLE k7_units; --\",,64,\r\n";
    const QString journal = newJournal(NewHeader + line);
    RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("h"))));
    QVERIFY(forwarder.start(journal, m_url).isEmpty());
    QCOMPARE(forwarder.flush(QDeadlineTimer(ForwardedMs)), 0);
    const auto stored = query(m_url, "SELECT serial, operator FROM k7_units");
    QVERIFY(stored && stored->rows() == 1);
    QCOMPARE(stored->value(0, 0), serial);
    QCOMPARE(stored->value(0, 1), operatorName);
}

void TestRecordsDatabase::databaseReportAgreesWithJournalReport_data()
{
    QTest::addColumn<ReportQuery::Grouping>("by");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::newRow("day") << ReportQuery::Grouping::Day << QDate() << QDate();
    QTest::newRow("station") << ReportQuery::Grouping::Station << QDate() << QDate();
    QTest::newRow("port, one day")
        << ReportQuery::Grouping::Port << QDate(2026, 12, 13) << QDate(2026, 12, 13);
    QTest::newRow("operator, to the 12th")
        << ReportQuery::Grouping::Operator << QDate() << QDate(2026, 12, 12);
}

void TestRecordsDatabase::databaseReportAgreesWithJournalReport()
{
    QFETCH(ReportQuery::Grouping, by);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    const QString journal = newJournal(ReportFixtureJournal);
    RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("q"))));
    QVERIFY(forwarder.start(journal, m_url).isEmpty());
    QCOMPARE(forwarder.flush(QDeadlineTimer(ForwardedMs)), 0);

    ReportQuery reportQuery;
    reportQuery.by = by;
    reportQuery.from = from;
    reportQuery.to = to;
    compareReports(journal, m_url, reportQuery);
}

void TestRecordsDatabase::versionOneTablesAreReadAndUpgraded()
{
    QVERIFY(runScript(m_url, VersionOneSql));
    const QString database = m_url.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
    QVERIFY(query(m_url, "DROP ROLE IF EXISTS k7old"));
    QVERIFY(query(m_url, "CREATE ROLE k7old LOGIN PASSWORD '" + qgetenv("PGPASSWORD") + "'"));
    for (const QByteArray &grant :
         {"GRANT CONNECT ON DATABASE " + database.toLatin1() + " TO k7old",
          QByteArray("GRANT USAGE ON SCHEMA public TO k7old"),
          QByteArray("GRANT SELECT, INSERT ON k7_units TO k7old"),
          QByteArray("GRANT SELECT ON k7_schema TO k7old")})
        QVERIFY(query(m_url, grant));
    const QString station = QStringLiteral("postgresql://k7old@localhost/%1").arg(database);
    const QString journal = newJournal(ReportFixtureJournal);
    ReportQuery byDay;

    // A role that may not upgrade the tables still forwards, and its reports read them whole.
    {
        RecordForwarder forwarder(quickOptions(progressFolder(QStringLiteral("old"))));
        QSignalSpy refusals(&forwarder, &RecordForwarder::refused);
        QVERIFY(forwarder.start(journal, station).isEmpty());
        QCOMPARE(forwarder.flush(QDeadlineTimer(ForwardedMs)), 0);
        QCOMPARE(refusals.count(), 0);
    }
    QCOMPARE(scalar(m_url, "SELECT max(version) FROM k7_schema"), 1);
    compareReports(journal, station, byDay);

    // The owner's next start upgrades them, the tallies filled from the rows already there.
    RecordForwarder owner(quickOptions(progressFolder(QStringLiteral("owner"))));
    QVERIFY(owner.start(journal, m_url).isEmpty());
    QCOMPARE(owner.flush(QDeadlineTimer(ForwardedMs)), 0);
    QCOMPARE(scalar(m_url, "SELECT max(version) FROM k7_schema"), RecordSchema::Version);
    QCOMPARE(scalar(m_url, "SELECT sum(tries) FROM k7_tally"), rowCount(m_url));
    for (const ReportQuery::Grouping by :
         {ReportQuery::Grouping::Day, ReportQuery::Grouping::Station, ReportQuery::Grouping::Port,
          ReportQuery::Grouping::Operator}) {
        ReportQuery reportQuery;
        reportQuery.by = by;
        compareReports(journal, m_url, reportQuery);
    }
}

void TestRecordsDatabase::stationsRetestingEachOthersUnitsAgreeWithTheirJournals()
{
    // Every serial number is tried on station A, then again on B, both forwarding at once in
    // small commits: the tallies must count each unit's first and last try wherever it landed.
    QByteArray linesA = NewHeader, linesB;
    constexpr int Units = 150;
    for (int unit = 0; unit < Units; ++unit) {
        const QByteArray minute = QByteArray::number(unit / 30).rightJustified(2, '0');
        const QByteArray second = QByteArray::number(unit % 30 * 2).rightJustified(2, '0');
        const QByteArray serial = "SN" + QByteArray::number(unit);
        linesA += "2026-12-13T08:" + minute + ':' + second + "+01:00,write,1,," +
                  QByteArray::number(unit) + (unit % 3 == 0 ? ",failed,timeout,9" : ",ok,,") +
                  ",,,,2.5,A,anna," + serial + ",,64,\r\n";
        linesB += "2026-12-13T08:" + minute + ':' +
                  QByteArray::number(unit % 30 * 2 + 1).rightJustified(2, '0') +
                  "+01:00,write,2,," + QByteArray::number(unit) +
                  (unit % 5 == 0 ? ",failed,nak,3" : ",ok,,") + ",,,,2.5,B,bruno," + serial +
                  ",,64,\r\n";
    }
    const QString journalA = newJournal(linesA);
    const QString journalB = newJournal(NewHeader + linesB);
    RecordForwarder::Options options = quickOptions(progressFolder(QStringLiteral("a")));
    options.timing.linesPerCommit = 1;
    RecordForwarder stationA(options);
    options.progressFolder = progressFolder(QStringLiteral("b"));
    RecordForwarder stationB(options);
    QVERIFY(stationA.start(journalA, m_url).isEmpty());
    QVERIFY(stationB.start(journalB, m_url).isEmpty());
    QCOMPARE(stationA.flush(QDeadlineTimer(ForwardedMs * 3)), 0);
    QCOMPARE(stationB.flush(QDeadlineTimer(ForwardedMs * 3)), 0);
    QCOMPARE(rowCount(m_url), 2 * Units);

    const QString both = newJournal(linesA + linesB);
    for (const ReportQuery::Grouping by :
         {ReportQuery::Grouping::Day, ReportQuery::Grouping::Station}) {
        ReportQuery reportQuery;
        reportQuery.by = by;
        compareReports(both, m_url, reportQuery);
    }
}

void TestRecordsDatabase::k7cliPushesFromTheSettingAndReportsFromTheDatabase()
{
    const QString journal = newJournal(ReportFixtureJournal);
    QTemporaryDir config;
    QVERIFY(QDir(config.path()).mkpath(QStringLiteral("RicevitoreK7")));
    QFile settings(config.filePath(QStringLiteral("RicevitoreK7/RicevitoreK7.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[JOURNAL]\r\nDatabase=" + m_url.toUtf8() + "\r\n");
    settings.close();
    const auto k7cli = [&](const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(K7CLI_PATH), arguments);
        process.waitForFinished(ForwardedMs);
        return std::pair{process.exitCode(), process.readAllStandardOutput()};
    };
    const auto [pushed, pushOutput] = k7cli({"journal", "push", "--journal", journal});
    QCOMPARE(pushed, 0);
    QVERIFY2(pushOutput.contains("Righe in attesa: 0"), pushOutput.constData());
    QCOMPARE(rowCount(m_url), 8);
    // The progress is kept: pushing again sends nothing new and still reports nothing waiting.
    QCOMPARE(k7cli({"journal", "push", "--journal", journal, "--json"}).first, 0);
    QCOMPARE(rowCount(m_url), 8);

    const auto [fromDatabase, databaseJson] =
        k7cli({"report", "--database", m_url, "--by", "station", "--json"});
    const auto [fromJournal, journalJson] =
        k7cli({"report", "--journal", journal, "--by", "station", "--json"});
    QCOMPARE(fromDatabase, 0);
    QCOMPARE(fromJournal, 0);
    QJsonObject shared = QJsonDocument::fromJson(databaseJson).object();
    QJsonObject local = QJsonDocument::fromJson(journalJson).object();
    QCOMPARE(shared.value("total").toObject().value("units").toInt(), 5);
    shared.remove(QStringLiteral("source"));
    local.remove(QStringLiteral("source"));
    QCOMPARE(shared, local);
}

void TestRecordsDatabase::stationUnitsReachTheDatabaseThroughAnOutage()
{
    // Two stations, each a k7cli writing one receiver at a time into its own journal; the server
    // stops between their units and comes back.
    const QString image = m_dir->filePath(QStringLiteral("image.bin"));
    QFile imageFile(image);
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(K7SimProcess::defaultMemory());
    imageFile.close();
    K7SimProcess first({"--quiet", "--ready-delay", "50"});
    K7SimProcess second({"--quiet", "--ready-delay", "50"});
    QVERIFY(first.start() && second.start());
    const auto write = [&](const K7SimProcess &sim, const QString &journal) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(K7CLI_PATH), {"write", "-p", sim.devicePath(), "-i", image,
                                                   "--journal", journal, "--database", m_url});
        process.waitForFinished(ForwardedMs);
        return std::pair{process.exitCode(), process.readAllStandardError()};
    };
    const QString journalA = m_dir->filePath(QStringLiteral("a.csv"));
    const QString journalB = m_dir->filePath(QStringLiteral("b.csv"));
    QCOMPARE(write(first, journalA).first, 0);
    QCOMPARE(rowCount(m_url), 1);

    QVERIFY(serverCommand("stop"));
    const auto restart = qScopeGuard([] { serverCommand("start"); });
    const auto [code, said] = write(second, journalB);
    QCOMPARE(code, 0); // the unit is programmed and journaled: the outage costs it nothing
    QVERIFY2(said.contains("Righe in attesa: 1"), said.constData());
    QVERIFY(serverCommand("start"));
    QCOMPARE(rowCount(m_url), 1);

    // The next unit of the first station, then the second station's backlog by hand.
    QCOMPARE(write(first, journalA).first, 0);
    QCOMPARE(rowCount(m_url), 2);
    QProcess push;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->path());
    push.setProcessEnvironment(environment);
    push.start(QStringLiteral(K7CLI_PATH),
               {"journal", "push", "--journal", journalB, "--database", m_url});
    QVERIFY(push.waitForFinished(ForwardedMs));
    QCOMPARE(push.exitCode(), 0);
    QCOMPARE(rowCount(m_url), 3); // every unit once
}

QTEST_GUILESS_MAIN(TestRecordsDatabase)
#include "tst_recordsdatabase.moc"
