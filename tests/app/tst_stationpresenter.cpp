// The station window in-process: its presenter on a station of receivers emulated in memory, the
// tiles, counts and yield, the serial queue and closing with units in flight; and the counts, the
// serial rule and the journal reader on their own.
#include "emulatedport.h"
#include "journaltries.h"
#include "station.h"
#include "stationplan.h"
#include "stationpresenter.h"
#include "stationsound.h"
#include "stationwindow.h"
#include "tempsettings.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Verdict = TileState::Verdict;

// Builds one verifying, repeating write request per port, with count set to batch. The paths name
// no real device. The tile title is their file-name part, for example ttyK7-0 for port 0.
QList<PortLine::Request> writeRequests(int count, int batch = 0)
{
    QList<PortLine::Request> requests;
    for (int port = 0; port < count; ++port) {
        PortLine::Request request;
        request.kind = PortLine::Kind::Write;
        request.port = PortTarget{0, QStringLiteral("/nonexistent/ttyK7-%1").arg(port)};
        request.image = defaultImage();
        request.verify = true;
        request.repeat = true;
        request.count = batch;
        requests.append(request);
    }
    return requests;
}

// A station window on in-memory receivers, as k7programmer --station builds it on real ports.
class WindowBench {
public:
    // Creates one EmulatedPort per fault and keeps raw pointers so tests can press RESET on them.
    // The factory hands them out in order through made, so the nth link the station asks for is
    // ports[n]. Each is wrapped in the unique_ptr the station receives.
    WindowBench(const QList<k7sim::Fault> &faults, const QString &journalPath, int batch = 0)
    {
        for (k7sim::Fault fault : faults)
            ports.append(new EmulatedPort(fault));
        // The station logs to journalPath, and the presenter is given the same path, from which
        // the day's counts are read.
        station = std::make_unique<Station>(
            writeRequests(int(faults.size()), batch),
            [this]() -> std::unique_ptr<SerialLink> {
                return std::unique_ptr<SerialLink>(ports.at(made++));
            },
            Journal(journalPath));
        presenter = std::make_unique<StationPresenter>(*station, journalPath, batch);
        // The plan is filled in directly rather than through planStation, so no image file has to
        // exist on disk.
        plan.imageFile = QStringLiteral("approvata.bin");
        plan.image = defaultImage();
        plan.sha256 = QStringLiteral("0123456789abcdef0123456789abcdef");
        window = std::make_unique<StationWindow>(*presenter, plan, sound);
        window->show();
    }
    // Destroys the window first, then the presenter, then the station, each before the object it
    // was built on.
    ~WindowBench()
    {
        window.reset();
        presenter.reset();
        station.reset();
    }

    // Tiles are group boxes named from 1 (tile1 for lane 0). This returns the label with the given
    // object name inside that tile.
    QLabel *label(int lane, const char *name) const
    {
        return window->findChild<QGroupBox *>(QStringLiteral("tile%1").arg(lane + 1))
            ->findChild<QLabel *>(QLatin1String(name));
    }
    // Reads the accessible name, which holds the caption and value together, for example
    // "Programmati: 2".
    QString spoken(const char *name) const
    {
        return window->findChild<QLabel *>(QLatin1String(name))->accessibleName();
    }
    // Counts the tiles whose verdict is no longer None.
    int verdicts() const
    {
        int ended = 0;
        for (int lane = 0; lane < presenter->tileCount(); ++lane)
            ended += presenter->tile(lane).verdict != Verdict::None ? 1 : 0;
        return ended;
    }
    void scan(const QString &serial) const
    {
        auto *box = window->findChild<QLineEdit *>(QStringLiteral("serialNumber"));
        QTest::keyClicks(box, serial);
        QTest::keyClick(box, Qt::Key_Return);
    }

    QList<EmulatedPort *> ports;
    int made = 0;
    std::unique_ptr<Station> station;
    std::unique_ptr<StationPresenter> presenter;
    StationPlan plan;
    StationSound sound{false};
    std::unique_ptr<StationWindow> window;
};

// Skips the header line, trims each line (dropping its CRLF) and splits it into fields. Returns an
// empty list when the file cannot be opened.
QList<QStringList> journalLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> lines;
    file.readLine(); // the header
    while (!file.atEnd())
        lines.append(splitCsvLine(QString::fromUtf8(file.readLine()).trimmed()));
    return lines;
}

} // namespace

// init() prepares an empty journal at m_journal before every test and data row. It fails the case
// if prepare() returns a reason, which means the journal cannot be written.
class TestStationPresenter : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refusesSerialNumbers_data();
    void refusesSerialNumbers();
    void readsJournalByHeaderNames_data();
    void readsJournalByHeaderNames();
    void verdictTexts_data();
    void verdictTexts();
    void tileTitles_data();
    void tileTitles();
    void everyTileShowsItsVerdictAndTheCountsAddUp();
    void serialsScannedAheadAndLateGoToTheNextUnits();
    void aCountStopsTakingUnits();
    void closingWaitsForUnitsInFlight();
    void aSecondCloseInterruptsAtOnce();
    void theSerialBoxKeepsTheKeyboard();
    void soundIsSilentWithoutAnOutputAndCanBeSwitchedOff();

private:
    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    QString m_journal;
};

void TestStationPresenter::init()
{
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    m_journal = m_files->filePath(QStringLiteral("journal.csv"));
    QVERIFY(Journal(m_journal).prepare().isEmpty());
}

void TestStationPresenter::cleanup()
{
    m_files.reset();
    m_settings.reset();
}

// Edge cases for the serial rule. 64 characters are accepted, 65 are refused with the limit named.
// An empty serial is refused. Tab and U+0001 are refused naming their code point. A line break is
// refused as not printable. An accented letter and a space are accepted.
void TestStationPresenter::refusesSerialNumbers_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("refusal"); // a word of the reason; empty when queued
    // clang-format off
    QTest::newRow("plain")        << QStringLiteral("SN-000123")              << QString();
    QTest::newRow("64 long")      << QString(64, QLatin1Char('7'))            << QString();
    QTest::newRow("accented")     << QStringLiteral("Lotto è 1")              << QString();
    QTest::newRow("empty")        << QString()                               << QStringLiteral("vuoto");
    QTest::newRow("65 long")      << QString(65, QLatin1Char('7'))            << QStringLiteral("64");
    QTest::newRow("tab")          << QStringLiteral("SN\t1")                  << QStringLiteral("U+0009");
    QTest::newRow("control")      << QStringLiteral("SN\x01")                 << QStringLiteral("U+0001");
    QTest::newRow("line break")   << QStringLiteral("SN\n1")                  << QStringLiteral("non stampabile");
    // clang-format on
}

// The station has no journal and the presenter an empty journal path, so only the queue is
// exercised. queueChanged must fire once on acceptance and never on refusal.
void TestStationPresenter::refusesSerialNumbers()
{
    QFETCH(QString, serial);
    QFETCH(QString, refusal);
    Station station(
        writeRequests(1), [] { return std::make_unique<EmulatedPort>(); }, std::nullopt);
    StationPresenter presenter(station, {}, 0);
    QSignalSpy queued(&presenter, &StationPresenter::queueChanged);
    const QString reason = presenter.enqueueSerial(serial);
    if (refusal.isEmpty()) {
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        QCOMPARE(presenter.queuedSerials(), QStringList{serial});
        QCOMPARE(queued.size(), 1);
    } else {
        QVERIFY2(reason.contains(refusal), qPrintable(reason));
        QVERIFY(presenter.queuedSerials().isEmpty());
        QCOMPARE(queued.size(), 0);
    }
}

// In the old-header row, only write lines become tries: the read line is skipped, and
// verify-failed counts as not ok. There is no serial column, so serials are empty. In the
// new-header row, a quoted operator field holding a comma must not shift the serial column, and a
// leading apostrophe before "=" is dropped on reading. An interrupted line yields no try.
void TestStationPresenter::readsJournalByHeaderNames_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QList<bool>>("ok");
    const QByteArray oldHeader = Journal::Header;
    const QByteArray newHeader =
        "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
        "seconds,station,operator,serial,unit_id,written,before_image\r\n";
    const QByteArray time = "2026-12-13T08:00:00+00:00";
    // clang-format off
    QTest::newRow("old header")   << oldHeader + time + ",write,1,d,1,ok,,,a,b,c,1.0\r\n" + time + ",read,1,d,2,ok,,,a,,c,1.0\r\n" + time + ",write,1,d,3,verify-failed,,5,a,b,c,1.0\r\n"
                                  << QStringList{QString(), QString()} << QList<bool>{true, false};
    QTest::newRow("new header")   << newHeader + time + ",write,1,d,1,failed,answerTimeout,0,a,b,c,1.0,st,\"Rossi, M.\",SN-1,u1,0,\r\n" + time + ",write,1,d,2,ok,,,a,b,c,1.0,st,op,'=SN2,u2,64,\r\n"
                                  << QStringList{"SN-1", "=SN2"} << QList<bool>{false, true};
    QTest::newRow("interrupted")  << newHeader + time + ",write,1,d,1,interrupted,,12,a,b,c,1.0,st,op,SN-1,u1,12,\r\n"
                                  << QStringList{} << QList<bool>{};
    // clang-format on
}

// The raw content is written as is, then read back. Every try must also carry a valid time parsed
// from its first field.
void TestStationPresenter::readsJournalByHeaderNames()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, serials);
    QFETCH(QList<bool>, ok);
    QFile file(m_journal);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    const JournalTries read = readJournalTries(m_journal);
    QVERIFY(read.error.isEmpty());
    QCOMPARE(read.tries.size(), serials.size());
    for (int i = 0; i < serials.size(); ++i) {
        QCOMPARE(read.tries[i].serial, serials[i]);
        QCOMPARE(read.tries[i].ok, ok[i]);
        QVERIFY(read.tries[i].time.isValid());
    }
}

// None shows "-" and Ok shows "OK". An error shows "ERRORE " and the reason, followed by "
// (indirizzo N)" when the address is not -1. In the "address said" row the reason already names
// that address, and nothing is appended.
void TestStationPresenter::verdictTexts_data()
{
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("none")           << Verdict::None  << QString() << -1 << "-";
    QTest::newRow("ok")             << Verdict::Ok    << QString() << -1 << "OK";
    QTest::newRow("verify differs") << Verdict::Error << QStringLiteral("verifica non riuscita, 1 indirizzo diverso.") << 12
                                    << "ERRORE verifica non riuscita, 1 indirizzo diverso. (indirizzo 12)";
    QTest::newRow("address said")   << Verdict::Error << QStringLiteral("Programmazione interrotta all'indirizzo 5.") << 5
                                    << "ERRORE Programmazione interrotta all'indirizzo 5.";
    QTest::newRow("no address")     << Verdict::Error << QStringLiteral("Porta non disponibile.") << -1
                                    << "ERRORE Porta non disponibile.";
    // clang-format on
}

void TestStationPresenter::verdictTexts()
{
    QFETCH(Verdict, verdict);
    QFETCH(QString, reason);
    QFETCH(int, address);
    QFETCH(QString, text);
    TileState tile;
    tile.verdict = verdict;
    tile.reason = reason;
    tile.address = address;
    QCOMPARE(tile.verdictText(), text);
}

// A label with a bracketed path keeps only the part before the brackets, for example COM1. A bare
// path keeps its last component.
void TestStationPresenter::tileTitles_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::newRow("numbered") << QStringLiteral("COM1 (/dev/ttyUSB0)") << QStringLiteral("COM1");
    QTest::newRow("path") << QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0")
                          << QStringLiteral("usb-FTDI_A1-if00-port0");
}

void TestStationPresenter::tileTitles()
{
    QFETCH(QString, label);
    QFETCH(QString, title);
    QCOMPARE(StationPresenter::tileTitle(label), title);
}

// Three ports, the middle one silent on write. The first round must give two OK verdicts and one
// error at address 0. The run counts are then 2 programmed, 1 failed and a yield of 2/3, shown as
// 67 %. A second good unit on port 0 makes 3 of 4, shown as 75 %.
void TestStationPresenter::everyTileShowsItsVerdictAndTheCountsAddUp()
{
    WindowBench bench({{}, k7sim::Fault::SilentOnWrite, {}}, m_journal);
    QCOMPARE(bench.label(0, "state")->accessibleName(),
             QStringLiteral("Stato: In attesa del RESET"));
    QCOMPARE(bench.label(0, "verdict")->accessibleName(), QStringLiteral("Esito: -"));
    QCOMPARE(bench.window->findChild<QGroupBox *>(QStringLiteral("tile1"))->title(),
             QStringLiteral("ttyK7-0"));
    bench.station->start();
    QTRY_COMPARE_WITH_TIMEOUT(bench.verdicts(), 3, 20000);

    QCOMPARE(bench.label(0, "verdict")->accessibleName(), QStringLiteral("Esito: OK"));
    QCOMPARE(bench.label(2, "verdict")->accessibleName(), QStringLiteral("Esito: OK"));
    const QString failed = bench.label(1, "verdict")->accessibleName();
    QVERIFY2(failed.startsWith(QStringLiteral("Esito: ERRORE ")), qPrintable(failed));
    QVERIFY2(failed.contains(QStringLiteral("indirizzo 0")), qPrintable(failed));
    // The verdict stays while the port waits for its next receiver.
    QTRY_COMPARE(bench.label(0, "state")->accessibleName(),
                 QStringLiteral("Stato: In attesa del RESET"));
    QCOMPARE(bench.label(0, "unit")->text(), QStringLiteral("Apparato 1"));
    QCOMPARE(bench.label(0, "verdict")->text(), QStringLiteral("OK"));
    // The OK verdict's background must lean green: its green channel must exceed its red one.
    QCOMPARE(bench.label(0, "verdict")->palette().color(QPalette::Window).green() >
                 bench.label(0, "verdict")->palette().color(QPalette::Window).red(),
             true);

    QCOMPARE(bench.spoken("runProgrammed"), QStringLiteral("Programmati: 2"));
    QCOMPARE(bench.spoken("runFailed"), QStringLiteral("Errori: 1"));
    QCOMPARE(bench.spoken("runYield"), QStringLiteral("Resa al primo passaggio: 67 %"));
    // The day's count is polled rather than compared at once, since it is expected to settle after
    // the run counts.
    QTRY_COMPARE(bench.spoken("todayProgrammed"), QStringLiteral("Programmati: 2"));
    // One journal line per unit ended in the first round.
    QCOMPARE(journalLines(m_journal).size(), 3);

    // The next receiver on the failing port clears its verdict as it announces itself.
    bench.ports[0]->pressReset();
    // The verdict must first return to "-" when the new unit announces itself, and only then show
    // its own OK.
    QTRY_COMPARE(bench.label(0, "verdict")->accessibleName(), QStringLiteral("Esito: -"));
    QTRY_COMPARE(bench.label(0, "verdict")->accessibleName(), QStringLiteral("Esito: OK"));
    QCOMPARE(bench.label(0, "unit")->text(), QStringLiteral("Apparato 2"));
    QCOMPARE(bench.spoken("runProgrammed"), QStringLiteral("Programmati: 3"));
    QCOMPARE(bench.spoken("runYield"), QStringLiteral("Resa al primo passaggio: 75 %"));
}

void TestStationPresenter::serialsScannedAheadAndLateGoToTheNextUnits()
{
    // Yesterday's journal already holds OLD-7: scanned again, it is a retest.
    const auto journalLine = [](const QDateTime &time, const char *result, const char *serial) {
        // Converting to a fixed offset makes the ISO string carry an explicit UTC offset, as
        // journal times do. The line has the eighteen fields of the extended header.
        return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate).toLatin1() +
               ",write,1,d,1," + result + ",,,,,,1.0,st,op," + serial + ",,64,\r\n";
    };
    QFile journal(m_journal);
    QVERIFY(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The extended header is built from Journal::Header by appending the new columns after
    // "seconds".
    journal.write(QByteArray(Journal::Header)
                      .replace("seconds\r\n", "seconds,station,operator,"
                                              "serial,unit_id,written,"
                                              "before_image\r\n") +
                  journalLine(QDateTime::currentDateTime().addDays(-1), "failed", "OLD-7") +
                  journalLine(QDateTime::currentDateTime(), "ok", "TODAY-1"));
    journal.close();
    WindowBench bench({{}}, m_journal);
    // Only the ok line dated today counts, so the day starts at 1 programmed.
    QTRY_COMPARE(bench.spoken("todayProgrammed"), QStringLiteral("Programmati: 1"));
    bench.scan(QStringLiteral("SN-1"));
    bench.scan(QStringLiteral("SN-2"));
    QCOMPARE(bench.window->findChild<QListWidget *>(QStringLiteral("serialQueue"))->count(), 2);
    bench.station->start();
    QTRY_COMPARE_WITH_TIMEOUT(bench.verdicts(), 1, 20000);
    // SN-1 was never in the journal, so its unit is not a retest, and SN-2 waits for the next
    // unit.
    QCOMPARE(bench.presenter->tile(0).serial, QStringLiteral("SN-1"));
    QVERIFY(!bench.presenter->tile(0).retest);
    QCOMPARE(bench.presenter->queuedSerials(), QStringList{QStringLiteral("SN-2")});

    bench.ports[0]->pressReset();
    QTRY_COMPARE(bench.presenter->tile(0).unit, 2);
    QTRY_COMPARE(bench.presenter->tile(0).verdict, Verdict::Ok);
    QCOMPARE(bench.presenter->tile(0).serial, QStringLiteral("SN-2"));

    // Nothing queued: the unit runs without a number; then one scanned late goes to the next.
    bench.ports[0]->pressReset();
    QTRY_COMPARE(bench.presenter->tile(0).unit, 3);
    QTRY_COMPARE(bench.presenter->tile(0).verdict, Verdict::Ok);
    QVERIFY(bench.presenter->tile(0).serial.isEmpty());
    bench.scan(QStringLiteral("OLD-7"));
    bench.ports[0]->pressReset();
    QTRY_COMPARE(bench.presenter->tile(0).unit, 4);
    QTRY_COMPARE(bench.presenter->tile(0).verdict, Verdict::Ok);
    QCOMPARE(bench.presenter->tile(0).serial, QStringLiteral("OLD-7"));
    QVERIFY(bench.presenter->tile(0).retest);
    QVERIFY(bench.label(0, "unit")->text().contains(QStringLiteral("ritest")));
    // The day's counts are the journal's report for today: OLD-7 is one of today's units there.
    QCOMPARE(bench.spoken("runRetests"), QStringLiteral("Ritest: 0"));
    QCOMPARE(bench.spoken("runYield"), QStringLiteral("Resa al primo passaggio: 100 %"));
    // 5 is TODAY-1 plus the four units of this run.
    QTRY_COMPARE(bench.spoken("todayProgrammed"), QStringLiteral("Programmati: 5"));
    QCOMPARE(bench.spoken("todayRetests"), QStringLiteral("Ritest: 0"));
}

// With a count of 1 on two ports, the station finishes after one programmed unit. The window then
// shows 0 of 1 left and tile 0 in the ended state.
void TestStationPresenter::aCountStopsTakingUnits()
{
    WindowBench bench({{}, {}}, m_journal, 1);
    QSignalSpy finished(bench.presenter.get(), &StationPresenter::stationFinished);
    bench.station->start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(bench.presenter->runCounts().programmed, 1);
    QCOMPARE(bench.spoken("left"), QStringLiteral("Rimanenti: 0 di 1"));
    QCOMPARE(bench.label(0, "state")->text(), StationEnded);
}

// Both units must be in flight when the window is closed. The close is refused, a label says how
// many units are running and how to interrupt them, and the window hides once both end. Both
// journal lines must say ok.
void TestStationPresenter::closingWaitsForUnitsInFlight()
{
    WindowBench bench({{}, {}}, m_journal);
    bench.station->start();
    QTRY_COMPARE_WITH_TIMEOUT(bench.presenter->unitsInFlight(), 2, 20000);
    QVERIFY(!bench.window->close());
    auto *closing = bench.window->findChild<QLabel *>(QStringLiteral("closing"));
    QVERIFY(closing->isVisible());
    QCOMPARE(closing->text(), QStringLiteral("2 apparati in corso: si attende che finiscano. "
                                             "Chiudere di nuovo per interromperli subito."));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 20000);
    const QList<QStringList> lines = journalLines(m_journal);
    QCOMPARE(lines.size(), 2);
    for (const QStringList &line : lines)
        QCOMPARE(line.value(5), QStringLiteral("ok"));
}

void TestStationPresenter::aSecondCloseInterruptsAtOnce()
{
    // Writes never acknowledged: the units stay in flight until they are interrupted.
    WindowBench bench({k7sim::Fault::SilentOnWrite, k7sim::Fault::SilentOnWrite}, m_journal);
    bench.station->start();
    QTRY_VERIFY_WITH_TIMEOUT(bench.presenter->tile(0).state == QStringLiteral("Scrittura") &&
                                 bench.presenter->tile(1).state == QStringLiteral("Scrittura"),
                             20000);
    // From the keyboard, as an operator without a mouse closes it.
    QApplication::setActiveWindow(bench.window.get());
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    QTest::keyClick(bench.window.get(), Qt::Key_Q, Qt::ControlModifier);
    // The first Ctrl+Q only shows the closing label. The second must hide the window within five
    // seconds and leave both units interrupted in the journal.
    QVERIFY(bench.window->isVisible());
    QVERIFY(bench.window->findChild<QLabel *>(QStringLiteral("closing"))->isVisible());
    QTest::keyClick(bench.window.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 5000);
    const QList<QStringList> lines = journalLines(m_journal);
    QCOMPARE(lines.size(), 2);
    for (const QStringList &line : lines)
        QCOMPARE(line.value(5), QStringLiteral("interrupted"));
}

// The serial box must take focus on its own and keep it through Tab. A 65-character serial is
// refused, its reason shown and the box emptied. After an accepted serial, the refusal label keeps
// only its caption.
void TestStationPresenter::theSerialBoxKeepsTheKeyboard()
{
    WindowBench bench({{}}, m_journal);
    QApplication::setActiveWindow(bench.window.get());
    auto *box = bench.window->findChild<QLineEdit *>(QStringLiteral("serialNumber"));
    QCOMPARE(box->accessibleName(), QStringLiteral("Numero di serie"));
    QTRY_COMPARE(QApplication::focusWidget(), box);
    QTest::keyClick(bench.window.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    bench.scan(QString(65, QLatin1Char('9')));
    QVERIFY(bench.presenter->queuedSerials().isEmpty());
    QCOMPARE(bench.spoken("serialRefusal"),
             QStringLiteral("Numero di serie rifiutato: Numero di serie troppo lungo: al massimo "
                            "64 caratteri."));
    QVERIFY(box->text().isEmpty());
    bench.scan(QStringLiteral("SN-9"));
    QCOMPARE(bench.presenter->queuedSerials(), QStringList{QStringLiteral("SN-9")});
    QCOMPARE(bench.spoken("serialRefusal"), QStringLiteral("Numero di serie rifiutato: "));
}

void TestStationPresenter::soundIsSilentWithoutAnOutputAndCanBeSwitchedOff()
{
    StationSound sound(true);
    QVERIFY(sound.enabled());
    // These calls run with no audio output, and each is expected to return at once.
    sound.play(true); // without an audio output: nothing, and no wait
    sound.play(false);
    WindowBench bench({{}}, m_journal);
    // The bench's sound is built switched off. F9 must turn it on, both in the object and in the
    // label.
    QCOMPARE(bench.spoken("sound"), QStringLiteral("Suono: spento (F9)"));
    QApplication::setActiveWindow(bench.window.get());
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    QTest::keyClick(bench.window.get(), Qt::Key_F9);
    QVERIFY(bench.sound.enabled());
    QCOMPARE(bench.spoken("sound"), QStringLiteral("Suono: attivo (F9)"));
}

QTEST_MAIN(TestStationPresenter)
#include "tst_stationpresenter.moc"
