// Generates a plant's year of units (2,000,000 journal lines by default), forwards it to a
// PostgreSQL database and times `k7cli report` over the journal and over the database.
// Run under pg_virtualenv, or with --database URL naming a database it may fill.
//   k7reportbench [--rows N] [--database URL] [--journal FILE]
#include "recordforwarder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {

constexpr int DefaultRows = 2000000;
constexpr int Stations = 8;
constexpr int PortsPerStation = 4;
constexpr int Operators = 12;
constexpr int Days = 365;
constexpr double FailureShare = 0.06;
// Ten minutes for each report run before timeReport gives up.
constexpr qint64 ReportLimitMs = 600000;
constexpr int ReportRuns = 3;
constexpr double DatabaseGoalSeconds = 2;
constexpr double JournalGoalSeconds = 5;
// 18 columns; writeJournal must emit its fields in exactly this order.
constexpr const char *Header =
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds,station,operator,serial,unit_id,written,before_image\r\n";
constexpr const char *FailureKinds[] = {"timeout", "verify", "link-lost", "nak", "port"};

// Lines as a station writes them: most units pass at once, a failed one is tried again.
bool writeJournal(const QString &path, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(Header);
    // The fixed seed gives the same pass and fail pattern on every run; unit_id still differs,
    // because it comes from createUuid.
    QRandomGenerator random(20261213);
    const QByteArray image = QByteArray(64, 'K').toHex();
    const QByteArray sha = QByteArray(32, '\x5a').toHex();
    // With 2,000,000 rows, perDay is 5479 + 1 = 5480, so day = row / 5480 stays at most 364 and no
    // row falls past the year.
    const int perDay = rows / Days + 1;
    QByteArray chunk;
    int serial = 0;
    bool retry = false;
    for (int row = 0; row < rows; ++row) {
        const int day = row / perDay;
        // A retest is on the station and port of the try before it.
        const int place = retry ? row - 1 : row;
        const int station = place % Stations;
        const int port = 1 + place / Stations % PortsPerStation;
        // Times run from 06:00 over 50000 s of the day: row % 5480 = 2740 gives 21600 + 25000 =
        // 46600 s, or 12:56:40.
        const int second = 6 * 3600 + (row % perDay) * 50000 / perDay;
        const bool ok = random.generateDouble() >= FailureShare;
        // A retest keeps the serial of the failed try before it, so both lines name the same unit.
        if (!retry)
            ++serial;
        const QDate date = QDate(2026, 1, 1).addDays(day);
        // For an ok row, ",ok,," followed by the empty part and ',' leaves the failure and address
        // columns empty before before_sha256.
        chunk += date.toString(Qt::ISODate).toLatin1() + 'T' +
                 QTime(0, 0).addSecs(second).toString(Qt::ISODate).toLatin1() + "+01:00,write," +
                 QByteArray::number(port) + ",/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" +
                 QByteArray::number(station * 10 + port) + "-if00-port0," +
                 QByteArray::number(row % 1000 + 1) + (ok ? ",ok,," : ",failed,") +
                 (ok ? QByteArray()
                     : QByteArray(FailureKinds[row % 5]) + ',' + QByteArray::number(row % 64)) +
                 ',' + sha + ',' + sha + ",20261213-" + QByteArray::number(row) + ".bin,2.688,st" +
                 QByteArray::number(station) + ",op" + QByteArray::number(row / 97 % Operators) +
                 ",K7-" + QByteArray::number(serial) + ',' +
                 QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + ",64," + image + "\r\n";
        // Only a first try is retried: fail, then retry = true; if the retry also fails, retry
        // becomes false and the next row is a new unit.
        retry = !ok && !retry;
        // Lines are buffered and written once the buffer passes 1 MiB, so memory stays bounded
        // whatever the row count.
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.flush();
}

// Seconds of each of a few runs of one report, the first line of its answer shown once.
QList<double> timeReport(const QString &k7cli, const QStringList &source)
{
    // Starts a fresh k7cli for each run and returns an empty list on the first timeout or nonzero
    // exit, which main turns into exit code 1.
    QList<double> runs;
    for (int run = 0; run < ReportRuns; ++run) {
        QProcess process;
        // k7cli's standard error goes straight to this program's, while standard output is kept
        // for the excerpt below.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(k7cli, QStringList{QStringLiteral("report"), QStringLiteral("--by"),
                                         QStringLiteral("station"), QStringLiteral("--json")} +
                                 source);
        if (!process.waitForFinished(int(ReportLimitMs)) || process.exitCode() != 0)
            return {};
        runs.append(double(timer.nsecsElapsed()) / 1e9);
        if (run == 0)
            std::printf("    %s\n", process.readAllStandardOutput().left(120).constData());
    }
    return runs;
}

// A goal of 0 leaves out the goal text.
void printRuns(const QList<double> &runs, double goal)
{
    QStringList figures;
    for (const double seconds : runs)
        figures.append(QString::number(seconds, 'f', 2));
    std::printf("  %s s", qPrintable(figures.join(QStringLiteral(", "))));
    if (goal > 0)
        std::printf(" (goal under %.0f s)", goal);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    int rows = DefaultRows;
    QString database = QStringLiteral("postgresql:///k7bench");
    QString keptJournal; // --journal FILE: generated there and kept
    // Options are read in pairs, so an unknown option also skips the word after it, and a last
    // option with no value is ignored.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--rows"))
            rows = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--database"))
            database = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--journal"))
            keptJournal = arguments[i + 1];
    }
    const QString k7cli = QStringLiteral(K7CLI_PATH);
    QTemporaryDir dir;
    const QString journal =
        keptJournal.isEmpty() ? dir.filePath(QStringLiteral("journal.csv")) : keptJournal;
    QElapsedTimer timer;
    timer.start();
    if (!writeJournal(journal, rows)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(journal));
        return 1;
    }
    std::printf("journal: %d lines, %.0f MB, written in %.1f s\n", rows,
                double(QFileInfo(journal).size()) / 1e6, double(timer.elapsed()) / 1000);

    // Only the default database is dropped and created again; a URL given with --database is used
    // as it stands, and the exit codes of dropdb and createdb are not checked.
    if (database == QLatin1String("postgresql:///k7bench")) {
        QProcess::execute(QStringLiteral("dropdb"),
                          {QStringLiteral("--if-exists"), QStringLiteral("k7bench")});
        QProcess::execute(QStringLiteral("createdb"), {QStringLiteral("k7bench")});
    }
    RecordForwarder::Options options;
    // The forwarder's progress is kept in the temporary directory, which goes away when the
    // program ends.
    options.progressFolder = dir.filePath(QStringLiteral("forwarded"));
    options.timing.linesPerCommit = 3000;
    RecordForwarder forwarder(options);
    QObject::connect(&forwarder, &RecordForwarder::refused, [](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    timer.restart();
    // A non-empty string from start is the reason forwarding could not begin.
    if (const QString problem = forwarder.start(journal, database); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    // Waits up to 30 minutes and returns the number of lines still not forwarded; anything above 0
    // ends the program with 1.
    const qint64 waiting = forwarder.flush(QDeadlineTimer(std::chrono::minutes(30)));
    const double forwardSeconds = double(timer.elapsed()) / 1000;
    std::printf("forwarded to %s in %.1f s (%.0f lines/s), %lld waiting\n", qPrintable(database),
                forwardSeconds, rows / forwardSeconds, waiting);
    if (waiting != 0)
        return 1;
    // VACUUM ANALYZE refreshes the table's statistics before the database reports are timed.
    QProcess::execute(QStringLiteral("psql"),
                      {QStringLiteral("-q"), QStringLiteral("-c"),
                       QStringLiteral("VACUUM ANALYZE k7_units"), database});

    std::printf("k7cli report --by station over the journal:\n");
    const QList<double> fromJournal = timeReport(k7cli, {QStringLiteral("--journal"), journal});
    printRuns(fromJournal, JournalGoalSeconds);
    std::printf("k7cli report --by station over the database:\n");
    const QList<double> fromDatabase = timeReport(k7cli, {QStringLiteral("--database"), database});
    printRuns(fromDatabase, DatabaseGoalSeconds);
    std::printf("k7cli report --by station --from 2026-12-01 over the database:\n");
    // The date-filtered report is printed only; its result does not affect the exit code.
    printRuns(timeReport(k7cli, {QStringLiteral("--database"), database, QStringLiteral("--from"),
                                 QStringLiteral("2026-12-01")}),
              0);
    return !fromJournal.isEmpty() && !fromDatabase.isEmpty() ? 0 : 1;
}
