// The station in-process: port lines against emulated receivers in memory, the events a presenter
// gets, the batch count, the journal; and a run through pseudo-terminals with k7sim.
#include "emulatedport.h"
#include "exitcode.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receivercore.h"
#include "station.h"
#include "tempsettings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Kind = StationEvent::Kind;

// A station over in-memory ports, with every event it shows kept in order.
class Bench {
public:
    // Members are built in declaration order, so m_ports and m_made exist before the station takes
    // the factory lambda, and the spy is built after the station it watches.
    Bench(const QList<PortLine::Request> &requests, const QList<EmulatedPort *> &ports,
          std::optional<Journal> journal = std::nullopt)
        : m_ports(ports)
        , station(
              requests,
              [this]() -> std::unique_ptr<SerialLink> {
                  // Each call hands out the next port in list order and advances m_made, so lane i
                  // gets ports[i].
                  return std::unique_ptr<SerialLink>(m_ports.at(m_made++));
              },
              std::move(journal))
        , finished(&station, &Station::finished)
    {
        // Every event is kept in the order emitted, so later checks can compare event positions.
        QObject::connect(&station, &Station::event,
                         [this](const StationEvent &event) { events.append(event); });
    }

    // A lane of -2 matches events of every lane; any other value matches that lane only.
    QList<StationEvent> of(Kind kind, int lane = -2) const
    {
        QList<StationEvent> found;
        for (const StationEvent &event : events)
            if (event.kind == kind && (lane == -2 || event.lane == lane))
                found.append(event);
        return found;
    }
    // Index of the first event of that kind on that lane, or -1 if there is none.
    qsizetype indexOf(Kind kind, int lane) const
    {
        for (qsizetype i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && events[i].lane == lane)
                return i;
        return -1;
    }
    // -1 until finished has been emitted, then the first argument of its first emission.
    int exitCode() const { return finished.isEmpty() ? -1 : finished.first().first().toInt(); }

    QList<EmulatedPort *> m_ports; // handed out in order, then owned by the lines
    int m_made = 0;
    Station station;
    QSignalSpy finished;
    QList<StationEvent> events;
};

// The port is addressed by a path under /nonexistent, numbered by port, and verification is always
// on.
PortLine::Request request(PortLine::Kind kind, int port, const QByteArray &image = {})
{
    PortLine::Request request;
    request.kind = kind;
    request.port = PortTarget{0, QStringLiteral("/nonexistent/k7port%1").arg(port)};
    request.image = image;
    request.verify = true;
    return request;
}

// A batch of -1 leaves repeat unset; any batch of 0 or more turns repeat on with that count.
QList<PortLine::Request> requests(int count, PortLine::Kind kind, const QByteArray &image = {},
                                  int batch = -1)
{
    QList<PortLine::Request> all;
    for (int port = 0; port < count; ++port) {
        PortLine::Request one = request(kind, port, image);
        if (batch >= 0) {
            one.repeat = true;
            one.count = batch;
        }
        all.append(one);
    }
    return all;
}

// One emulated port per fault, in order; a default-constructed fault {} gives a normal receiver.
QList<EmulatedPort *> emulatedPorts(QList<k7sim::Fault> faults)
{
    QList<EmulatedPort *> ports;
    for (k7sim::Fault fault : faults)
        ports.append(new EmulatedPort(fault));
    return ports;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first line is the header and is skipped, empty pieces such as the one after the final '\n'
// are skipped, and chopped(1) drops each '\r'.
QList<QByteArrayList> journalRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArrayList> rows;
    const QByteArrayList lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            rows.append(lines[i].chopped(1).split(','));
    return rows;
}

} // namespace

class TestStationLines : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyPortProgramsItsReceiverAndIsJournalled();
    void aFailingPortDoesNotHoldUpTheOthers();
    void aPortThatCannotOpenEndsAloneWithItsMessage();
    void theBatchCountIsNeverExceeded();
    void interruptWithUnitsInFlight();
    void portsThroughPseudoTerminals();
    void anUnpluggedAdapterIsWaitedFor();
    void aUnitNotJournaledHoldsItsPortUntilTheJournalIsBack();
    void aLockedJournalStopsNoPortsWork();

private:
    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestStationLines::init()
{
    // Each test gets fresh settings and a fresh temporary folder, and XDG_DATA_HOME points inside
    // it so data-location files land there too.
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_files->filePath(QStringLiteral("data")).toLocal8Bit());
}

void TestStationLines::cleanup()
{
    // Undone in reverse order of init().
    qunsetenv("XDG_DATA_HOME");
    m_files.reset();
    m_settings.reset();
}

void TestStationLines::everyPortProgramsItsReceiverAndIsJournalled()
{
    const QList<EmulatedPort *> ports = emulatedPorts({{}, {}, {}});
    Journal journal(m_files->filePath(QStringLiteral("journal.csv")));
    QVERIFY(journal.prepare().isEmpty());
    // The journal is passed by value into an optional, so the station works on a copy while the
    // test still reads through journal.path().
    Bench bench(requests(3, PortLine::Kind::Write, invertedImage()), ports, journal);
    bench.station.start();
    QTRY_COMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.exitCode(), int(ExitDone));

    for (int lane = 0; lane < 3; ++lane) {
        QCOMPARE(ports[lane]->memory(), invertedImage());
        const QList<StationEvent> verdicts = bench.of(Kind::Verdict, lane);
        QCOMPARE(verdicts.size(), 1);
        QCOMPARE(verdicts[0].unit.result, UnitRecord::Result::Ok);
        QCOMPARE(verdicts[0].text, QStringLiteral("OK /nonexistent/k7port%1, apparato 1: "
                                                  "programmato e verificato.")
                                       .arg(lane));
        // Read, written and read back, each with its progress.
        QCOMPARE(bench.of(Kind::StepStarted, lane).size(), 3);
        // At least 3 * 64 = 192 progress events for the three steps.
        QVERIFY(bench.of(Kind::Progress, lane).size() >= 3 * 64);
        QCOMPARE(bench.of(Kind::UnitRecorded, lane).size(), 1);
    }
    const QList<StationEvent> summaries = bench.of(Kind::Summary);
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0].lines.last(),
             QStringLiteral("Riepilogo: programmati 3, non riusciti 0, interrotti 0."));
    QCOMPARE(summaries[0].record.value(QStringLiteral("programmed")).toInt(), 3);

    const QList<QByteArrayList> rows = journalRows(journal.path());
    QCOMPARE(rows.size(), 3);
    const QByteArray written =
        QCryptographicHash::hash(invertedImage(), QCryptographicHash::Sha256).toHex();
    QSet<QByteArray> unitIds;
    for (const QByteArrayList &fields : rows) {
        // 18 columns: 1 command, 5 result, 9 image hash, 15 unit id, 16 written, 17 before bytes
        // in hex (64 bytes, 128 characters).
        QCOMPARE(fields.size(), 18);
        QCOMPARE(fields[1], QByteArray("write"));
        QCOMPARE(fields[5], QByteArray("ok"));
        QCOMPARE(fields[9], written);
        QCOMPARE(fields[16], QByteArray("64"));
        QCOMPARE(fields[17].size(), 128);
        unitIds.insert(fields[15]);
    }
    QCOMPARE(unitIds.size(), 3); // one UUID per unit
}

void TestStationLines::aFailingPortDoesNotHoldUpTheOthers()
{
    // The second receiver stores writes but never acknowledges them: it fails after its time-out.
    const QList<EmulatedPort *> ports = emulatedPorts({{}, k7sim::Fault::SilentOnWrite});
    Bench bench(requests(2, PortLine::Kind::Write, invertedImage()), ports);
    bench.station.start();
    // Ten seconds, more than the default wait, since the failure only comes after the receiver's
    // time-out.
    QTRY_COMPARE_WITH_TIMEOUT(bench.finished.size(), 1, 10000);
    QCOMPARE(bench.exitCode(), int(ExitTransferFailed));

    const qsizetype goodVerdict = bench.indexOf(Kind::Verdict, 0);
    const qsizetype badVerdict = bench.indexOf(Kind::Verdict, 1);
    QVERIFY(goodVerdict >= 0 && badVerdict >= 0);
    // While the failing port waited for its acknowledgement, the other one kept transferring.
    qsizetype badWriteStarted = badVerdict;
    while (badWriteStarted > 0 && !(bench.events[badWriteStarted].kind == Kind::StepStarted &&
                                    bench.events[badWriteStarted].lane == 1))
        --badWriteStarted;
    int goodProgressMeanwhile = 0;
    // Counts lane 0's progress events between that step start and the failing verdict; more than
    // 64 shows lane 0 was not stalled.
    for (qsizetype i = badWriteStarted; i < badVerdict; ++i)
        if (bench.events[i].kind == Kind::Progress && bench.events[i].lane == 0)
            ++goodProgressMeanwhile;
    QVERIFY2(goodProgressMeanwhile > 64, qPrintable(QString::number(goodProgressMeanwhile)));
    QCOMPARE(bench.events[badVerdict].unit.result, UnitRecord::Result::Failed);
    QCOMPARE(bench.events[badVerdict].unit.failure, QStringLiteral("answerTimeout"));
    QCOMPARE(bench.of(Kind::Failure, 1).size(), 1);
    QCOMPARE(ports[0]->memory(), invertedImage());
}

void TestStationLines::aPortThatCannotOpenEndsAloneWithItsMessage()
{
    const QList<EmulatedPort *> ports = emulatedPorts({{}, {}});
    // Only the second port refuses to open; the first must still read its receiver.
    ports[1]->refuseOpen = true;
    Bench bench(requests(2, PortLine::Kind::Read), ports);
    bench.station.start();
    QTRY_COMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.exitCode(), int(ExitTransferFailed));
    const QList<StationEvent> failures = bench.of(Kind::Failure, 1);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].message.text, QStringLiteral("Porta Non Disponibile!"));
    // A device named by its path is named so, with no port number before it.
    QVERIFY2(failures[0].message.explanation.startsWith(
                 QStringLiteral("Il dispositivo /nonexistent/k7port1 è già in uso")),
             qPrintable(failures[0].message.explanation));
    // value(0) gives a default event if lane 0 had no verdict, so that case fails the comparison
    // rather than crashing.
    QCOMPARE(bench.of(Kind::Verdict, 0).value(0).unit.result, UnitRecord::Result::Ok);
    QCOMPARE(bench.of(Kind::ParametersRead, 0).size(), 1);
}

void TestStationLines::theBatchCountIsNeverExceeded()
{
    // Three receivers announce themselves at once; the batch has two places.
    const QList<EmulatedPort *> ports = emulatedPorts({{}, {}, {}});
    // Three ports but a batch count of two.
    Bench bench(requests(3, PortLine::Kind::Write, invertedImage(), 2), ports);
    bench.station.start();
    QTRY_COMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.exitCode(), int(ExitDone));

    int programmed = 0;
    int turnedAway = 0;
    for (int lane = 0; lane < 3; ++lane) {
        // A port counts as programmed when its memory equals the inverted image.
        programmed += ports[lane]->memory() == invertedImage() ? 1 : 0;
        for (const StationEvent &verdict : bench.of(Kind::Verdict, lane))
            turnedAway += verdict.unit.result == UnitRecord::Result::Interrupted ? 1 : 0;
    }
    QCOMPARE(programmed, 2);
    // The third receiver, read as the last place was taken, is no unit: no verdict, no ERRORE.
    QCOMPARE(turnedAway, 0);
    QCOMPARE(bench.of(Kind::Verdict).size(), 2);
    int quietEnds = 0;
    for (const StationEvent &notice : bench.of(Kind::Notice))
        quietEnds += notice.text.startsWith(QStringLiteral("Lotto completo: apparato non")) ? 1 : 0;
    QCOMPARE(quietEnds, 1);
    const QList<StationEvent> summaries = bench.of(Kind::Summary);
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0].record.value(QStringLiteral("programmed")).toInt(), 2);
    // The last tally shows the batch full.
    QCOMPARE(bench.of(Kind::Tally).last().text, QStringLiteral("Apparati programmati: 2 di 2."));
}

void TestStationLines::interruptWithUnitsInFlight()
{
    // Both receivers announce themselves and then stay silent: each line is in its read.
    const QList<EmulatedPort *> ports =
        emulatedPorts({k7sim::Fault::SilentAfterReady, k7sim::Fault::SilentAfterReady});
    Journal journal(m_files->filePath(QStringLiteral("journal.csv")));
    QVERIFY(journal.prepare().isEmpty());
    // A batch of 0 turns repeat on with a count of 0.
    Bench bench(requests(2, PortLine::Kind::Write, invertedImage(), 0), ports, journal);
    bench.station.start();
    // Both lanes must have started a step before the interrupt, so both units are in flight.
    QTRY_COMPARE(bench.of(Kind::StepStarted).size(), 2);
    bench.station.interrupt();
    QTRY_COMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.exitCode(), int(ExitInterrupted));

    for (int lane = 0; lane < 2; ++lane) {
        const QList<StationEvent> verdicts = bench.of(Kind::Verdict, lane);
        QCOMPARE(verdicts.size(), 1);
        QCOMPARE(verdicts[0].unit.result, UnitRecord::Result::Interrupted);
        // Still the default image: nothing was written before the interrupt.
        QCOMPARE(ports[lane]->memory(), defaultImage());
    }
    QCOMPARE(bench.of(Kind::Summary).value(0).record.value(QStringLiteral("interrupted")).toInt(),
             2);
    const QList<QByteArrayList> rows = journalRows(journal.path());
    QCOMPARE(rows.size(), 2);
    for (const QByteArrayList &fields : rows)
        QCOMPARE(fields[5], QByteArray("interrupted"));
}

// The journal's file may not grow (as on a full disk): the unit programmed is not a success, its
// port takes no next receiver, and goes on by itself once its line could be written.
void TestStationLines::aUnitNotJournaledHoldsItsPortUntilTheJournalIsBack()
{
    const QList<EmulatedPort *> ports = emulatedPorts({{}});
    Journal journal(m_files->filePath(QStringLiteral("journal.csv")));
    QVERIFY(journal.prepare().isEmpty());
    // One port with a batch of two, so the port itself would take a second receiver; the retry
    // interval is short so the journal is tried again every 20 ms.
    Bench bench(requests(1, PortLine::Kind::Write, invertedImage(), 2), ports, journal);
    bench.station.setJournalRetryInterval(std::chrono::milliseconds(20));
    // An identity starting with '=' shows that the station column is written inert, read back
    // below as "'=linea".
    bench.station.setIdentity({QStringLiteral("=linea"), QStringLiteral("Rossi")});
    int asked = 0;
    // Numbers each call, so the serials SN0-1 and SN0-2 below prove the provider was asked once
    // per unit.
    bench.station.setSerialProvider(
        [&asked](int lane) { return QStringLiteral("SN%1-%2").arg(lane).arg(++asked); });

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Ignoring SIGXFSZ turns an over-limit write into a failed or short write instead of ending
    // the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Backups (64 bytes) still fit; a journal line does not.
    rlimit full = before;
    // Only the soft limit is lowered, with the hard one unchanged, so it can be raised back later
    // in the same process.
    full.rlim_cur = rlim_t(Journal::Header.size() + 100);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    // Lifted whatever the test comes to, so that no later test runs with it.
    auto lift = qScopeGuard([&before, previousHandler] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    });
    bench.station.start();
    QTRY_COMPARE(bench.of(Kind::JournalProblem, 0).size(), 1);
    // value(0) gives a default event if there is no verdict, so that case fails the checks below.
    const StationEvent verdict = bench.of(Kind::Verdict, 0).value(0);
    QCOMPARE(verdict.unit.result, UnitRecord::Result::Ok); // the receiver is programmed
    // The receiver itself is programmed, yet the verdict counts as failed because its line was not
    // written.
    QVERIFY(verdict.failed());
    QVERIFY2(verdict.text.startsWith(QStringLiteral("ERRORE")) &&
                 verdict.text.contains(QStringLiteral("Non registrato")),
             qPrintable(verdict.text));
    QTRY_COMPARE(bench.of(Kind::UnitRecorded, 0).size(), 1);
    const QJsonObject record = bench.of(Kind::UnitRecorded, 0)[0].record;
    // The default of true makes a missing "ok" key fail the check.
    QCOMPARE(record.value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(record.value(QStringLiteral("exitCode")).toInt(), int(ExitTransferFailed));
    QCOMPARE(record.value(QStringLiteral("serial")).toString(), QStringLiteral("SN0-1"));
    QCOMPARE(fileBytes(journal.path()), Journal::Header); // nothing in part
    // Still a single unit started: the port took no next receiver while its line was unwritten.
    QCOMPARE(bench.of(Kind::UnitStarted, 0).size(), 1);

    // Dismissed and restored by hand, because the journal has to become writable again now, in the
    // middle of the test.
    lift.dismiss();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previousHandler);
    QTRY_COMPARE(bench.of(Kind::UnitStarted, 0).size(), 2);
    // The next receiver was asked for only once the line was written.
    qsizetype backAt = -1;
    qsizetype nextUnitAt = -1;
    // Keeps the last index of each: the notice that the journal is writable again, and the latest
    // UnitStarted.
    for (qsizetype i = 0; i < bench.events.size(); ++i) {
        if (bench.events[i].text.startsWith(QStringLiteral("Registro di nuovo scrivibile")))
            backAt = i;
        if (bench.events[i].kind == Kind::UnitStarted)
            nextUnitAt = i;
    }
    QVERIFY(backAt >= 0);
    QVERIFY(backAt < nextUnitAt);
    // The test presses reset on the emulated port, then waits for the station to finish.
    ports[0]->pressReset();
    QTRY_COMPARE(bench.finished.size(), 1);
    // The run still ends as failed, because the first unit's verdict counted as failed.
    QCOMPARE(bench.exitCode(), int(ExitTransferFailed));

    const JournalTable table = Journal::read(journal.path());
    // Two rows: the first unit's line written once the journal came back, and the second unit's.
    QCOMPARE(table.rows.size(), 2);
    for (const QStringList &row : table.rows)
        QCOMPARE(row.size(), table.header.size());
    QCOMPARE(table.rows[0][table.column(QStringLiteral("serial"))], QStringLiteral("SN0-1"));
    QCOMPARE(table.rows[1][table.column(QStringLiteral("serial"))], QStringLiteral("SN0-2"));
    QCOMPARE(table.rows[0][table.column(QStringLiteral("station"))], QStringLiteral("'=linea"));
    QCOMPARE(table.rows[0][table.column(QStringLiteral("operator"))], QStringLiteral("Rossi"));
    // before_image of the first row holds the receiver's default content, as read before
    // programming.
    QCOMPARE(table.rows[0][table.column(QStringLiteral("before_image"))],
             QString::fromLatin1(defaultImage().toHex()));
    QCOMPARE(bench.of(Kind::UnitIdentified, 0).value(1).unit.serial, QStringLiteral("SN0-2"));
}

// Another process holds the journal's lock: the lines wait only for their own records, and every
// port's transfer runs meanwhile at its own pace (a frozen port would time out its receiver).
void TestStationLines::aLockedJournalStopsNoPortsWork()
{
    const QList<EmulatedPort *> ports = emulatedPorts({{}, {}, {}});
    Journal journal(m_files->filePath(QStringLiteral("journal.csv")));
    QVERIFY(journal.prepare().isEmpty());
    // Read-only is enough for flock, which needs no write access to lock the file.
    const int holder = ::open(QFile::encodeName(journal.path()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0); // its own open file: the station's flock waits for it
    Bench bench(requests(3, PortLine::Kind::Write, invertedImage()), ports, journal);
    bench.station.start();
    // Every port read, wrote and read back its receiver while the lock was held.
    for (int lane = 0; lane < 3; ++lane)
        QTRY_COMPARE_WITH_TIMEOUT(bench.of(Kind::StepEnded, lane).size(), 3, 20000);
    for (int lane = 0; lane < 3; ++lane) {
        QCOMPARE(ports[lane]->memory(), invertedImage());
        QCOMPARE(bench.of(Kind::Failure, lane).size(), 0);
    }
    QCOMPARE(bench.of(Kind::Verdict).size(), 0); // each verdict waits for its own line
    ::flock(holder, LOCK_UN);
    ::close(holder);
    // Releasing the lock lets the held lines be written, and the run finishes.
    QTRY_COMPARE(bench.finished.size(), 1);
    QCOMPARE(bench.exitCode(), int(ExitDone));
    QCOMPARE(bench.of(Kind::Verdict).size(), 3);
    QCOMPARE(Journal::read(journal.path()).rows.size(), 3);
}

void TestStationLines::portsThroughPseudoTerminals()
{
    // Two simulator processes, each giving a device path that the station opens through a real
    // serial link.
    K7SimProcess first({QStringLiteral("--quiet")});
    K7SimProcess second({QStringLiteral("--quiet")});
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    // Lane 0 verifies against the default image and lane 1 against the inverted one, so only lane
    // 1 differs.
    QList<PortLine::Request> all{request(PortLine::Kind::Verify, 0, defaultImage()),
                                 request(PortLine::Kind::Verify, 1, invertedImage())};
    all[0].port.path = first.devicePath();
    all[1].port.path = second.devicePath();
    // Real serial links from the factory and no journal.
    Station station(
        all, [] { return std::make_unique<QSerialPortLink>(); }, std::nullopt);
    QList<StationEvent> verdicts;
    QObject::connect(&station, &Station::event, [&verdicts](const StationEvent &event) {
        if (event.kind == Kind::Verdict)
            verdicts.append(event);
    });
    QSignalSpy finished(&station, &Station::finished);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().first().toInt(), int(ExitVerifyDiffers));
    QCOMPARE(verdicts.size(), 2);
    for (const StationEvent &verdict : verdicts) {
        QCOMPARE(verdict.unit.result,
                 verdict.lane == 0 ? UnitRecord::Result::Ok : UnitRecord::Result::VerifyFailed);
        // A difference found names the first address that differs, for the tile and the journal.
        QCOMPARE(verdict.unit.address, verdict.lane == 0 ? -1 : 0);
    }
}

void TestStationLines::anUnpluggedAdapterIsWaitedFor()
{
    // The link stands for /dev/serial/by-id: it goes with the adapter and comes back with it.
    const QString link = m_files->filePath(QStringLiteral("usb-adapter"));
    // The first simulator publishes its device under the link path given with --link.
    auto before = std::make_unique<K7SimProcess>(
        QStringList{QStringLiteral("--quiet"), QStringLiteral("--link"), link});
    QVERIFY2(before->start(), qPrintable(before->errorString()));
    PortLine::Request one = request(PortLine::Kind::Write, 0, invertedImage());
    one.port.path = link;
    // Repeat with a count of two, so the line asks for a second receiver after the first.
    one.repeat = true;
    one.count = 2;
    Station station(
        {one}, [] { return std::make_unique<QSerialPortLink>(); }, std::nullopt);
    QList<StationEvent> events;
    QObject::connect(&station, &Station::event,
                     [&events](const StationEvent &event) { events.append(event); });
    QSignalSpy finished(&station, &Station::finished);
    // The events list is captured by reference, so each QTRY retry counts the events that arrived
    // since.
    const auto count = [&events](Kind kind) {
        return std::count_if(events.begin(), events.end(),
                             [kind](const StationEvent &event) { return event.kind == kind; });
    };
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(count(Kind::Verdict), 1, 20000);
    QVERIFY(before->stop()); // unplugged while the line waits for the next RESET
    QTRY_COMPARE_WITH_TIMEOUT(count(Kind::AdapterWaiting), 1, 20000);
    // Stopping the simulator removed its link, as an unplugged adapter removes its by-id entry.
    QVERIFY(!QFileInfo::exists(link));

    // A new simulator publishes under the same link path, and the waiting line goes on to its
    // second unit.
    K7SimProcess after({QStringLiteral("--quiet"), QStringLiteral("--link"), link});
    QVERIFY2(after.start(), qPrintable(after.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().first().toInt(), int(ExitDone));
    // One wait and one return, and both units programmed.
    QCOMPARE(count(Kind::AdapterWaiting), 1);
    QCOMPARE(count(Kind::AdapterBack), 1);
    QCOMPARE(count(Kind::Verdict), 2);
    for (const StationEvent &event : events)
        if (event.kind == Kind::Verdict)
            QCOMPARE(event.unit.result, UnitRecord::Result::Ok);
}

QTEST_GUILESS_MAIN(TestStationLines)
#include "tst_stationlines.moc"
