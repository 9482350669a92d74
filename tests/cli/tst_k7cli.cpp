// k7cli end to end: the program as a process, k7sim at 2400 bit/s on a pseudo-terminal.
#include "clirun.h"
#include "k7simprocess.h"
#include "scopedenvironment.h"
#include "tempsettings.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <sys/resource.h>

namespace {

// Polling limit for the QTRY_ waits and direct waitForFinished calls in these tests; it is half of
// CliRunLimitMs, which CliRun::finish allows for a whole run.
constexpr int RunLimitMs = 30000;

} // namespace

// Qt Test runs init before and cleanup after every row of every slot, so each case gets its own
// settings, temporary folder, data home and k7sim; nothing carries over between rows.
class TestK7Cli : public QObject {
    Q_OBJECT
private slots:
    // m_files must exist before m_dataHome because path() reads it. XDG_DATA_HOME points into the
    // temporary folder, so backups made by k7cli land under data/RicevitoreK7/backups, where
    // backups() looks. The four images are the inputs named by file in the rows.
    void init();
    void cleanup();
    void endToEnd_data();
    void endToEnd();
    void repeatProgramsOneReceiverPerReset();
    void interruptWhileWaitingForReset();
    void interruptDuringWriteSaysWhatWasWritten_data();
    void interruptDuringWriteSaysWhatWasWritten();
    void portsShowTheMapAndTheTest();
    void writeFailureNamesTheCommandNotAButton();
    void writeWithoutBackupStopsBeforeTheFirstWrite_data();
    void writeWithoutBackupStopsBeforeTheFirstWrite();
    void standardStreams_data();
    void standardStreams();
    void fileSavedWhenResultsAreLost_data();
    void fileSavedWhenResultsAreLost();
    void failedSaveKeepsTheFileAndFails();
    void namesThatAreNotText_data();
    void namesThatAreNotText();
    void settingsPortThatIsNotText();
    void interruptWhileTheJournalIsHeld_data();
    void interruptWhileTheJournalIsHeld();

private:
    // Starts k7sim holding the memory with the extra options; COM2 is it, and confirmed.
    bool startReceiver(const QByteArray &memory, const QStringList &options = {});
    QString path(const QString &name) const { return m_files->filePath(name); }
    QStringList backups() const;
    // OddName in the test's folder, as the system names it.
    QByteArray oddPath() const { return QFile::encodeName(m_files->path()) + '/' + OddName; }
    QList<QByteArray> outNames() const { return namesIn(m_files->path(), "out"); }

    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<K7SimProcess> m_sim;
    std::unique_ptr<ScopedEnvironmentVariable> m_dataHome;
};

void TestK7Cli::init()
{
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    m_dataHome = std::make_unique<ScopedEnvironmentVariable>(
        "XDG_DATA_HOME", path(QStringLiteral("data")).toLocal8Bit());
    QVERIFY(writeFile(path(QStringLiteral("golden.bin")), goldenImage()));
    QVERIFY(writeFile(path(QStringLiteral("inverted.bin")), invertedImage()));
    QByteArray oneOff = goldenImage();
    // Only address 0 changes: the "verify, one address differs" row expects 31 from this file
    // against 30 from the receiver at address 0.
    oneOff[0] = char(31);
    QVERIFY(writeFile(path(QStringLiteral("oneoff.bin")), oneOff));
    // One byte short of the 64-byte image, which the "file of 63 bytes" row expects to be refused
    // as a file error.
    QVERIFY(writeFile(path(QStringLiteral("short.bin")), goldenImage().left(63)));
}

// Teardown runs roughly in reverse of creation. k7sim is stopped first, so its process and device
// go away before the folder holding memory.bin is removed.
void TestK7Cli::cleanup()
{
    m_sim.reset();
    ::unlink(oddPath().constData()); // a name the temporary folder could not remove
    // Restores XDG_DATA_HOME before the folder it pointed into is deleted.
    m_dataHome.reset();
    m_files.reset();
    m_settings.reset();
}

// Writes memory.bin, starts k7sim on it with --quiet and --memory followed by any row options,
// then maps port 2 to the emulator's device and selects port 2. Commands with no -p therefore talk
// to k7sim. Returns false if the file cannot be written or k7sim does not start; the settings are
// left untouched in both cases.
bool TestK7Cli::startReceiver(const QByteArray &memory, const QStringList &options)
{
    if (!writeFile(path(QStringLiteral("memory.bin")), memory))
        return false;
    m_sim = std::make_unique<K7SimProcess>(QStringList{QStringLiteral("--quiet"),
                                                       QStringLiteral("--memory"),
                                                       path(QStringLiteral("memory.bin"))} +
                                           options);
    if (!m_sim->start())
        return false;
    // Port 2 is the one the rows use as "-p 2" and the one chosen by default through setPort.
    m_settings->setPortPath(2, m_sim->devicePath());
    m_settings->setPort(QStringLiteral("2"));
    return true;
}

QStringList TestK7Cli::backups() const
{
    // The folder that init routed XDG_DATA_HOME to, plus the subpath k7cli stores backups under.
    const QDir dir(path(QStringLiteral("data/RicevitoreK7/backups")));
    QStringList paths;
    // Only *.bin files, sorted by name; endToEnd takes the first of this list as the backup of the
    // receiver's starting memory.
    for (const QString &name : dir.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

// Each row starts k7sim on the golden image, runs one k7cli command and checks the exit code, the
// receiver's memory afterwards, the number of backups kept, and a subset of the JSON result. In
// these rows, exit 0 is success, 1 is a failure at the receiver or port, 2 is a refused argument
// or file, and 3 is a verify that found differences.
void TestK7Cli::endToEnd_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("arguments"); // "DEV" stands for the device path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("memoryAfter"); // empty: unchanged
    QTest::addColumn<int>("backupCount");
    QTest::addColumn<QJsonObject>("result");

    // 8 + 55 + 1 = 64 bytes, the full image the "write values, verified" row expects k7sim to hold
    // after the write, matching its "written":64.
    const QByteArray written = QByteArray::fromHex("0c0000000007012c") + QByteArray(55, '\0') + "Z";
    // halfWritten holds the inverted bytes at addresses 0 to 9 and the golden bytes after them, as
    // the hang-up row leaves it.
    QByteArray halfWritten = goldenImage();
    halfWritten.replace(0, 10, invertedImage().left(10));

    // A read makes exactly one backup even when it also saves to -o; the out.bin check in endToEnd
    // compares that file with the golden image.
    QTest::newRow("read by device path, to a file")
        << QStringList{} << QStringList{"read", "-p", "DEV", "-o", "out.bin", "--json"} << 0
        << QByteArray() << 1
        << json(R"({"ok":true,"parameters":{"alarmSeconds":30,"firstStrip":1,"lastStrip":4096,
                    "tones":"high","endMarker":true}})");
    QTest::newRow("write values, verified")
        << QStringList{} << QStringList{"write", "--alarm", "12",  "--first",  "7",     "--last",
                                        "300",   "--tones", "low", "--verify", "--json"}
        << 0 << written << 1
        << json(R"({"ok":true,"verified":true,"written":64,"previous":{"alarmSeconds":30}})");
    QTest::newRow("write a file on port 2")
        << QStringList{} << QStringList{"write", "-p", "2", "-i", "inverted.bin", "--json"} << 0
        << invertedImage() << 1 << json(R"({"ok":true,"written":64})");
    // Even a verify that writes nothing keeps one backup, since it reads the receiver.
    QTest::newRow("verify, equal")
        << QStringList{} << QStringList{"verify", "-i", "golden.bin", "--json"} << 0 << QByteArray()
        << 1 << json(R"({"ok":true,"differences":[]})");
    // Differences give exit 3, not 1; each difference names the address, the file's byte and the
    // receiver's byte.
    QTest::newRow("verify, one address differs")
        << QStringList{} << QStringList{"verify", "-i", "oneoff.bin", "--json"} << 3 << QByteArray()
        << 1 << json(R"({"ok":false,"differences":[{"address":0,"expected":31,"actual":30}]})");
    // show decodes a file; backupCount 0 shows that nothing was read from the receiver.
    QTest::newRow("show") << QStringList{} << QStringList{"show", "inverted.bin", "--json"} << 0
                          << QByteArray() << 0
                          << json(R"({"ok":true,"parameters":{"alarmSeconds":225,"tones":"low"}})");
    // Refused with exit 2 and no backup, so the value is checked before the port is touched.
    QTest::newRow("alarm 256") << QStringList{}
                               << QStringList{"write",  "--alarm", "256",     "--first", "1",
                                              "--last", "1",       "--tones", "high",    "--json"}
                               << 2 << QByteArray() << 0 << json(R"({"error":{"kind":"range"}})");
    // No --json here, so result is empty and endToEnd checks only the exit code, the memory and
    // the backups.
    QTest::newRow("first strip 0")
        << QStringList{}
        << QStringList{"write", "--alarm", "1", "--first", "0", "--last", "1", "--tones", "high"}
        << 2 << QByteArray() << 0 << QJsonObject();
    QTest::newRow("last strip 4097")
        << QStringList{} << QStringList{"write",  "--alarm", "1",       "--first", "1",
                                        "--last", "4097",    "--tones", "low",     "--verify"}
        << 2 << QByteArray() << 0 << QJsonObject();
    // An option repeated is a usage error even when both values are valid.
    QTest::newRow("alarm given twice")
        << QStringList{} << QStringList{"write", "--alarm", "12",   "--first", "1",   "--last",
                                        "4096",  "--tones", "high", "--alarm", "120", "--json"}
        << 2 << QByteArray() << 0 << json(R"({"ok":false,"error":{"kind":"usage"}})");
    QTest::newRow("file of 63 bytes")
        << QStringList{} << QStringList{"write", "-i", "short.bin", "--json"} << 2 << QByteArray()
        << 0 << json(R"({"error":{"kind":"file"}})");
    // The failure is found before any read: backupCount is 0, so the output folder is checked
    // first.
    QTest::newRow("output into a missing folder")
        << QStringList{} << QStringList{"read", "-o", "no-such-folder/out.bin", "--json"} << 2
        << QByteArray() << 0 << json(R"({"ok":false,"error":{"kind":"file"}})");
    // Answers of several bytes, as some receivers give them, through a USB chip's bursts too.
    const QStringList tails{"--write-answer", "OK\\r\\n", "--read-tail", "\\r\\n"};
    // One row per burst latency; addRow's %s gives each row a distinct name such as "tails, 16 ms
    // bursts: write, verified".
    for (const char *latency : {"0", "1", "16"}) {
        QTest::addRow("tails, %s ms bursts: write, verified", latency)
            << tails + QStringList{"--latency", latency}
            << QStringList{"write", "-i", "inverted.bin", "--json"} << 0 << invertedImage() << 1
            << json(R"({"ok":true,"verified":true,"written":64})");
    }
    QTest::newRow("tails: verify, equal")
        << tails << QStringList{"verify", "-i", "golden.bin", "--json"} << 0 << QByteArray() << 1
        << json(R"({"ok":true,"verified":true})");
    // An unopenable device gives exit 1, a runtime failure, not 2.
    QTest::newRow("missing device")
        << QStringList{} << QStringList{"read", "-p", "/dev/k7-no-such-tty", "--json"} << 1
        << QByteArray() << 0 << json(R"({"ok":false,"error":{"kind":"portUnavailable"}})");
    // The backup count of 0 shows that no complete read was stored when the answers could not be
    // understood.
    QTest::newRow("garbage answers")
        << QStringList{"--fault", "garbage"} << QStringList{"read", "--json"} << 1 << QByteArray()
        << 0 << json(R"({"ok":false,"error":{"kind":"strayBytes"}})");
    QTest::newRow("silent receiver")
        << QStringList{"--fault", "silent-after-ready"} << QStringList{"read", "--json"} << 1
        << QByteArray() << 0
        << json(R"({"ok":false,"error":{"kind":"answerTimeout","address":0}})");
    // 64 reads and 10 writes answered, then the line drops.
    QTest::newRow("hang-up mid-write")
        << QStringList{"--fault", "hangup-after=74"}
        << QStringList{"write", "-i", "inverted.bin", "--json"} << 1 << halfWritten << 1
        << json(R"({"ok":false,"written":10,"unconfirmed":10,
                    "error":{"kind":"linkLost","address":10}})");
    // Stores address 0 but never acknowledges it: that address is named as possibly written.
    QByteArray firstWritten = goldenImage();
    // silent-on-write stores the byte and withholds the answer, so address 0 already holds the
    // inverted byte while written stays 0.
    firstWritten[0] = invertedImage()[0];
    QTest::newRow("write stored without acknowledgement")
        << QStringList{"--fault", "silent-on-write"}
        << QStringList{"write", "-i", "inverted.bin", "--json"} << 1 << firstWritten << 1
        << json(R"({"ok":false,"written":0,"unconfirmed":0,
                    "error":{"kind":"answerTimeout","address":0}})");
}

// Shared body of every endToEnd_data row.
void TestK7Cli::endToEnd()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, memoryAfter);
    QFETCH(int, backupCount);
    QFETCH(QJsonObject, result);

    // errorString is read only after the call, once m_sim has been created.
    QVERIFY2(startReceiver(goldenImage(), simOptions), qPrintable(m_sim->errorString()));
    // "DEV" becomes k7sim's device, and every argument ending in .bin becomes a path in the
    // temporary folder. This includes "no-such-folder/out.bin", whose folder stays missing.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("DEV"))
            argument = m_sim->devicePath();
        else if (argument.endsWith(QLatin1String(".bin")))
            argument = path(argument);
    }
    CliRun cli;
    cli.start(arguments);
    // finish fails on a timeout or a crash; standard error is printed as the reason.
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), exitCode);

    // Rows without --json have an empty result and skip every JSON check.
    if (!result.isEmpty()) {
        const QList<QJsonObject> results = cli.results();
        // With --json, standard output must hold exactly one non-empty line, the result object.
        QCOMPARE(results.size(), 1);
        QVERIFY2(containsJson(results[0], result),
                 QJsonDocument(results[0]).toJson(QJsonDocument::Compact).constData());
        // The JSON result repeats the process exit code under "exitCode".
        QCOMPARE(results[0].value(QStringLiteral("exitCode")).toInt(), exitCode);
    }
    const QByteArray memory = fileBytes(path(QStringLiteral("memory.bin")));
    // An empty memoryAfter means the row expects the receiver unchanged, that is, still golden.
    QCOMPARE(memory, memoryAfter.isEmpty() ? goldenImage() : memoryAfter);

    // Each read left its bytes, and the first read is the receiver before any write.
    const QStringList kept = backups();
    QCOMPARE(kept.size(), backupCount);
    // The first backup is the read made before any write, so it always equals the golden image
    // k7sim started with.
    if (backupCount > 0)
        QCOMPARE(fileBytes(kept.first()), goldenImage());
    // Matches only rows whose -o was the plain out.bin; the missing-folder row rewrites to a
    // different path.
    if (arguments.contains(path(QStringLiteral("out.bin"))))
        QCOMPARE(fileBytes(path(QStringLiteral("out.bin"))), goldenImage());
    // Rows with exit 1 and an expected memory are the interrupted writes. Their text on standard
    // error must name the address from the JSON error; for the hang-up row that is "all'indirizzo
    // 10.".
    if (exitCode == 1 && memoryAfter.size() > 0) { // an incomplete write names where it stopped
        const int address =
            cli.results().value(0).value("error").toObject().value("address").toInt(-1);
        QVERIFY(cli.err.contains(QStringLiteral("all'indirizzo %1.").arg(address).toUtf8()));
    }
}

// With --repeat and --count 2, k7cli programs two receivers in turn and then prints a summary.
// Here k7sim plays both, starting from the inverted image.
void TestK7Cli::repeatProgramsOneReceiverPerReset()
{
    QVERIFY(startReceiver(invertedImage()));
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("golden.bin")), "--verify", "--repeat", "--count",
               "2", "--json"});
    // The first receiver announces itself when the port opens; the second on RESET.
    QTRY_COMPARE_WITH_TIMEOUT(cli.results().size(), 1, RunLimitMs);
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), goldenImage());
    // By now the memory is already golden, so the second unit writes the same bytes over them.
    m_sim->pressReset();
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);

    const QList<QJsonObject> results = cli.results();
    // Two unit lines, with unit and programmed counting 1 then 2, followed by the summary line.
    QCOMPARE(results.size(), 3);
    for (int unit = 1; unit <= 2; ++unit)
        QVERIFY(
            containsJson(results[unit - 1],
                         {{"ok", true}, {"verified", true}, {"unit", unit}, {"programmed", unit}}));
    QVERIFY(containsJson(results[2], {{"summary", true}, {"programmed", 2}, {"failed", 0}}));
    // Each unit's pre-write read is kept; the --verify read-back adds none, so two units give two
    // backups.
    QCOMPARE(backups().size(), 2); // before each write; the read-back is not a backup
}

void TestK7Cli::interruptWhileWaitingForReset()
{
    // --no-auto-ready keeps k7sim from announcing itself when the port opens, so k7cli sits at its
    // RESET prompt.
    QVERIFY(startReceiver(goldenImage(), {"--no-auto-ready"}));
    CliRun cli;
    cli.start({"read", "--json"});
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("RESET"), RunLimitMs);
    // The default signal is SIGINT, as Ctrl+C would send.
    cli.interrupt();
    QVERIFY(cli.process.waitForFinished(RunLimitMs));
    // A normal exit with code 130 shows that k7cli caught the signal and exited on its own, rather
    // than being killed by it.
    QCOMPARE(cli.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.process.exitCode(), 130);
    QVERIFY(containsJson(cli.results().value(0), {{"interrupted", true}}));
    // The port was closed: the receiver can be read again at once.
    CliRun again;
    // If the port were still held by the first run, this second read would fail instead of
    // reaching the RESET prompt.
    again.start({"read", "--json"});
    QTRY_VERIFY_WITH_TIMEOUT(again.err.contains("RESET"), RunLimitMs);
    m_sim->pressReset();
    QVERIFY(again.finish());
    QCOMPARE(again.process.exitCode(), 0);
}

// The three rows are: a plain interrupt whose request in flight is acknowledged, one whose request
// is not, and a second Ctrl+C sent after k7cli asks for it.
void TestK7Cli::interruptDuringWriteSaysWhatWasWritten_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("interrupts");
    // The write in flight when k7cli stopped reached the receiver but was never acknowledged.
    QTest::addColumn<bool>("unconfirmed");
    QTest::newRow("Ctrl+C waits for the request in flight") << QStringList{} << 1 << false;
    // This receiver stores address 0 and never acknowledges it.
    const QStringList storesSilently{"--fault", "silent-on-write"};
    QTest::newRow("the request in flight is not acknowledged") << storesSilently << 1 << true;
    QTest::newRow("a second Ctrl+C does not wait") << storesSilently << 2 << true;
}

// Checks that the interrupted write's JSON accounts for every byte k7sim now holds.
void TestK7Cli::interruptDuringWriteSaysWhatWasWritten()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, interrupts);
    QFETCH(bool, unconfirmed);
    QVERIFY(startReceiver(goldenImage(), simOptions));
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.bin")), "--verify", "--json"});
    // k7sim stores every byte it acknowledges: the write has begun once address 0 changed.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(path(QStringLiteral("memory.bin"))).front() ==
                                 invertedImage().front(),
                             RunLimitMs);
    cli.interrupt();
    if (interrupts == 2) {
        // The second signal is sent only after k7cli prints its hint to press Ctrl+C again, so the
        // test knows the first signal has been taken in.
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Ctrl+C di nuovo"), RunLimitMs);
        cli.interrupt();
    }
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 130);

    const QJsonObject result = cli.results().value(0);
    QVERIFY(result.value("interrupted").toBool());
    const int written = result.value("written").toInt(-1);
    // An interrupted write stops short of all 64 addresses and reports a count from 0 to 63.
    QVERIFY2(written >= 0 && written < 64, qPrintable(QString::number(written)));
    // Exactly the addresses reported as written, and the one named as unconfirmed, hold new bytes.
    QCOMPARE(result.value("unconfirmed").toInt(-1), unconfirmed ? written : -1);
    // Example: with silent-on-write, written is 0 and address 0 was stored anyway, so changed is
    // 1. Without the fault, written 5 gives changed 5.
    const int changed = unconfirmed ? written + 1 : written;
    QByteArray expected = goldenImage();
    expected.replace(0, changed, invertedImage().left(changed));
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), expected);
}

// Port 1 points at a missing file and port 2 at k7sim. ports must list all four ports, and the
// reason it gives must agree with read's explanation.
void TestK7Cli::portsShowTheMapAndTheTest()
{
    QVERIFY(startReceiver(goldenImage()));
    m_settings->setPortPath(1, path(QStringLiteral("no-such-tty")));
    CliRun cli;
    cli.start({"ports", "--json"});
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    const QJsonArray ports = cli.results().value(0).value("ports").toArray();
    // Four entries, one per port, including ports with no device set.
    QCOMPARE(ports.size(), 4);
    QVERIFY(containsJson(ports[0].toObject(), {{"port", 1},
                                               {"device", path(QStringLiteral("no-such-tty"))},
                                               {"available", false},
                                               {"confirmed", false}}));
    // An available port carries an empty reason; "confirmed" shows the receiver answered on it.
    QVERIFY(containsJson(ports[1].toObject(), {{"port", 2},
                                               {"device", m_sim->devicePath()},
                                               {"available", true},
                                               {"reason", ""},
                                               {"confirmed", true}}));

    // The reason is the one read gives for the same port.
    const QString reason = ports[0].toObject().value("reason").toString();
    QVERIFY(reason.contains(QStringLiteral("non è presente")));
    CliRun read;
    read.start({"read", "-p", "1", "--json"});
    QVERIFY(read.finish());
    QCOMPARE(read.process.exitCode(), 1);
    const QString explanation =
        read.results().value(0).value("error").toObject().value("explanation").toString();
    // read's explanation begins with the same reason ports gave for port 1, and may go on after
    // it.
    QVERIFY2(explanation.startsWith(reason), qPrintable(explanation));
}

// "-" as a file name stands for a standard stream. memoryAfter is always given here and is
// compared as it is.
void TestK7Cli::standardStreams_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("memoryAfter");
    QTest::addColumn<QJsonObject>("result"); // found on standard error with -o -

    QTest::newRow("read -o -, text")
        << QStringList{"read", "-o", "-"} << QByteArray() << 0 << goldenImage() << QJsonObject();
    QTest::newRow("read -o -, JSON")
        << QStringList{"read", "-o", "-", "--json"} << QByteArray() << 0 << goldenImage()
        << json(R"({"ok":true,"file":"-","parameters":{"alarmSeconds":30}})");
    QTest::newRow("write -i -") << QStringList{"write", "-i", "-", "--verify", "--json"}
                                << invertedImage() << 0 << invertedImage()
                                << json(R"({"ok":true,"verified":true})");
    // The inverted input differs from the golden receiver, so verify gives exit 3 and changes
    // nothing.
    QTest::newRow("verify -i -") << QStringList{"verify", "-i", "-", "--json"} << invertedImage()
                                 << 3 << goldenImage() << json(R"({"ok":false})");
}

// Checks that "-" routes the image and the messages to the right streams.
void TestK7Cli::standardStreams()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, memoryAfter);
    QFETCH(QJsonObject, result);

    QVERIFY(startReceiver(goldenImage()));
    CliRun cli;
    // input is written to k7cli's standard input, which is then closed.
    cli.start(arguments, input);
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), exitCode);
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), memoryAfter);
    if (arguments.contains(QStringLiteral("-o"))) {
        // Standard output holds the image alone; everything else went to standard error.
        QCOMPARE(cli.out, goldenImage());
        if (result.isEmpty())
            QVERIFY(cli.err.contains("Primo codice strip: 1"));
    }
    if (!result.isEmpty()) {
        // The result is on standard error when standard output carries the image; the JSON is
        // taken from the last non-empty line of that stream.
        const QByteArray lines = arguments.contains(QStringLiteral("-o")) ? cli.err : cli.out;
        const QByteArray last = lines.trimmed().split('\n').constLast();
        QVERIFY2(containsJson(QJsonDocument::fromJson(last).object(), result), last.constData());
    }
}

// The enum travels as an int, since QFETCH of a plain int needs no metatype; the test casts it
// back to StandardOutput.
void TestK7Cli::fileSavedWhenResultsAreLost_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<QStringList>("format");
    QTest::newRow("closed, text") << int(StandardOutput::Closed) << QStringList{};
    // A reader that went away must not kill k7cli before the file is saved (SIGPIPE).
    QTest::newRow("reader gone, text") << int(StandardOutput::ReaderGone) << QStringList{};
    QTest::newRow("reader gone, JSON") << int(StandardOutput::ReaderGone) << QStringList{"--json"};
}

void TestK7Cli::fileSavedWhenResultsAreLost()
{
    QFETCH(int, output);
    QFETCH(QStringList, format);
    QVERIFY(startReceiver(goldenImage()));
    CliRun cli;
    // Standard output is either closed in the child or a pipe with no reader, so printing the
    // results fails after the read.
    cli.start(QStringList{"read", "-o", path(QStringLiteral("out.bin"))} + format, {},
              StandardOutput(output));
    QVERIFY2(cli.finish(), cli.err.constData());
    // Exit 1 reports the lost results, yet out.bin and the backup are still written.
    QCOMPARE(cli.process.exitCode(), 1);
    QVERIFY2(cli.err.contains("Impossibile scrivere i risultati sullo standard output"),
             cli.err.constData());
    QCOMPARE(fileBytes(path(QStringLiteral("out.bin"))), goldenImage());
    QCOMPARE(backups().size(), 1);
}

void TestK7Cli::failedSaveKeepsTheFileAndFails()
{
    // --no-auto-ready holds k7cli at its RESET prompt, giving the test time to limit the process
    // before the read.
    QVERIFY(startReceiver(goldenImage(), {"--no-auto-ready"}));
    QVERIFY(writeFile(path(QStringLiteral("out.bin")), QByteArray("an image kept from before")));
    CliRun cli;
    cli.start({"read", "-o", path(QStringLiteral("out.bin")), "--json"});
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("RESET"), RunLimitMs);
    // Once the port is open (its lock file written): as on a full disk, 64 bytes no longer fit.
    const rlimit size{10, 10};
    // The limit is set on the running child after the port is open, and it is only 10 bytes;
    // saving the 64-byte image then cannot succeed.
    QCOMPARE(::prlimit(pid_t(cli.process.processId()), RLIMIT_FSIZE, &size, nullptr), 0);
    m_sim->pressReset();
    // finish requires a normal exit, so the limit must end in a reported file error, not a killed
    // process.
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 1);
    const QJsonObject result = cli.results().value(0);
    QVERIFY2(containsJson(result, json(R"({"ok":false,"exitCode":1,"error":{"kind":"file"}})")),
             QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    QVERIFY2(result.value("error").toObject().value("message").toString().contains(
                 QStringLiteral("Impossibile salvare il file")),
             qPrintable(result.value("error").toObject().value("message").toString()));
    // The earlier content survives, so a failed save does not cut the existing file down first.
    QCOMPARE(fileBytes(path(QStringLiteral("out.bin"))), QByteArray("an image kept from before"));
}

// A write that fails at the receiver must tell the operator to run "k7cli write" again, not to
// press a button named "Programmazione.".
void TestK7Cli::writeFailureNamesTheCommandNotAButton()
{
    QVERIFY(startReceiver(goldenImage(), {"--fault", "silent-on-write"}));
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.bin"))});
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 1);
    const QString err = QString::fromUtf8(cli.err);
    QVERIFY2(err.contains(QStringLiteral("eseguire di nuovo k7cli write")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("Programmazione.")), qPrintable(err));
}

// Rows: without --no-backup the write is refused, both as text and as JSON. With --no-backup it
// goes ahead with a warning.
void TestK7Cli::writeWithoutBackupStopsBeforeTheFirstWrite_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("memoryAfter");
    QTest::addColumn<QByteArray>("says"); // on standard error
    QTest::newRow("refused, values shown")
        << QStringList{} << 1 << goldenImage() << QByteArray("--no-backup");
    QTest::newRow("refused, JSON")
        << QStringList{"--json"} << 1 << goldenImage() << QByteArray("nessun dato è stato scritto");
    QTest::newRow("written with --no-backup")
        << QStringList{"--no-backup", "--json"} << 0 << invertedImage()
        << QByteArray("Attenzione: copia di sicurezza non salvata");
}

void TestK7Cli::writeWithoutBackupStopsBeforeTheFirstWrite()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, memoryAfter);
    QFETCH(QByteArray, says);
    // The data folder is a file: no backup can be stored there.
    QVERIFY(writeFile(path(QStringLiteral("data")), "not a folder"));
    QVERIFY(startReceiver(goldenImage()));
    CliRun cli;
    // Neither could the journal be: that refusal is not what this test is about.
    cli.start(QStringList{"write", "-i", path(QStringLiteral("inverted.bin")), "--no-journal"} +
              options);
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), exitCode);
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), memoryAfter);
    QVERIFY2(cli.err.contains(says), cli.err.constData());
    if (options.contains("--json")) {
        const QJsonObject result = cli.results().value(0);
        QCOMPARE(result.value("ok").toBool(), exitCode == 0);
        // The receiver's values are reported as "previous" even when refused, which shows the read
        // happened before the refusal.
        QCOMPARE(result.value("previous").toObject().value("alarmSeconds").toInt(), 30);
        if (exitCode != 0)
            QVERIFY(
                containsJson(result, {{"written", 0}, {"error", json(R"({"kind":"noBackup"})")}}));
    } else {
        // What the receiver holds, for the operator to note before writing without a copy.
        QVERIFY2(cli.out.contains("Tempo Allarme: 30 s"), cli.out.constData());
    }
}

// Each row passes OddName, a name that is not UTF-8, to one option through the shell and checks
// how k7cli stores and reports it.
void TestK7Cli::namesThatAreNotText_data()
{
    QTest::addColumn<QString>("arguments"); // for the shell: "$N" is OddName
    QTest::addColumn<QByteArray>("before"); // what OddName holds first; "LINK": the receiver
    QTest::addColumn<QByteArray>("memoryAfter");
    QTest::addColumn<QString>("key");         // the result's key that names it; empty: none
    QTest::addColumn<QByteArray>("oddAfter"); // what OddName holds at the end; empty: unchecked

    QTest::newRow("-o") << "read -o \"$N\"" << QByteArray() << goldenImage() << "file"
                        << goldenImage();
    // The input file already holds the inverted image; oddAfter confirms that reading it left it
    // unchanged.
    QTest::newRow("-i") << "write -i \"$N\"" << invertedImage() << invertedImage() << ""
                        << invertedImage();
    // The journal file is created under OddName and begins with its CSV header.
    QTest::newRow("--journal") << "read --journal \"$N\"" << QByteArray() << goldenImage() << ""
                               << QByteArray("time,command,port,");
    // "LINK" makes OddName a symbolic link to k7sim's device, so the port is named by a non-UTF-8
    // path.
    QTest::newRow("-p") << "read -p \"$N\"" << QByteArray("LINK") << goldenImage() << "port"
                        << QByteArray();
}

void TestK7Cli::namesThatAreNotText()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, memoryAfter);
    QFETCH(QString, key);
    QFETCH(QByteArray, oddAfter);
    QVERIFY(startReceiver(goldenImage()));
    // The link is made with the raw bytes from oddPath, which QString could not carry.
    if (before == "LINK")
        QCOMPARE(::symlink(QFile::encodeName(m_sim->devicePath()).constData(), oddPath()), 0);
    else if (!before.isEmpty())
        QVERIFY(writeNativeFile(oddPath(), before));

    CliRun cli;
    // The shell runs in the temporary folder, so "$N" is relative to it.
    cli.startWithOddName(arguments + QStringLiteral(" --json"), m_files->path());
    QVERIFY2(cli.finish(), cli.err.constData());
    QVERIFY2(cli.process.exitCode() == 0, cli.err.constData());
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), memoryAfter);
    const QJsonObject result = cli.results().value(0);
    QVERIFY(result.value("ok").toBool());
    if (!key.isEmpty()) {
        // The name as people read it, and its exact bytes beside it.
        QVERIFY2(result.value(key).toString().endsWith(QStringLiteral("out\\xFF.bin")),
                 qPrintable(result.value(key).toString()));
        const QByteArray bytes =
            QByteArray::fromHex(result.value(key + QStringLiteral("Bytes")).toString().toLatin1());
        // The hex "Bytes" key gives back the exact name: the relative OddName for file, and the
        // full oddPath for port.
        QCOMPARE(bytes, key == QLatin1String("file") ? OddName : oddPath());
    }
    if (!oddAfter.isEmpty())
        QVERIFY(nativeFileBytes(oddPath()).startsWith(oddAfter));
    // After its header, the journal gained a row for the read command.
    if (arguments.contains(QLatin1String("--journal")))
        QVERIFY(nativeFileBytes(oddPath()).contains(",read,"));
    // The very name asked for, and no other made up from it, nor said with a replaced byte.
    QCOMPARE(outNames(), QList<QByteArray>{OddName});
    // These are the UTF-8 bytes of U+FFFD; their absence shows no byte was replaced while
    // printing.
    QVERIFY2(!cli.err.contains("\xef\xbf\xbd") && !cli.out.contains("\xef\xbf\xbd"),
             cli.err.constData());
}

void TestK7Cli::settingsPortThatIsNotText()
{
    QVERIFY(startReceiver(goldenImage()));
    // The symlink under the non-UTF-8 name leads to k7sim's device.
    QCOMPARE(::symlink(QFile::encodeName(m_sim->devicePath()).constData(), oddPath()), 0);
    // Written by hand, as an editor would leave it.
    const QByteArray portLine = "COM1=" + oddPath() + "\n";
    // This overwrites the settings startReceiver made: port 1 is selected and COM1 is the raw odd
    // path.
    QVERIFY(writeFile(m_settings->filePath(), "[CONFIG]\nPort=1\n\n[PORTS]\n" + portLine));

    CliRun cli;
    cli.start({"read", "--json"});
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 0);
    const QJsonObject result = cli.results().value(0);
    QVERIFY(result.value("ok").toBool());
    // portBytes, hex-decoded, is the exact path from the settings file.
    QCOMPARE(QByteArray::fromHex(result.value("portBytes").toString().toLatin1()), oddPath());
    // The settings file still holds the raw line after the run, so it was not rewritten in another
    // encoding.
    QVERIFY(fileBytes(m_settings->filePath()).contains(portLine));
    QVERIFY(cli.err.contains("out\\xFF.bin"));
}

void TestK7Cli::interruptWhileTheJournalIsHeld_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Another holder of an exclusive lock on the journal makes k7cli wait. A signal during that wait
// must end it at once, with nothing written to the receiver or the journal.
void TestK7Cli::interruptWhileTheJournalIsHeld()
{
    QFETCH(int, signal);
    QVERIFY(startReceiver(goldenImage()));
    // Held as another program appending to it would hold it, for as long as the test runs.
    QFile held(path(QStringLiteral("held.csv")));
    QVERIFY(held.open(QIODevice::WriteOnly));
    // The lock is held by the test process for the whole run; k7cli sees the file in use.
    QCOMPARE(::flock(held.handle(), LOCK_EX), 0);

    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.bin")), "--journal", held.fileName()});
    // The message shows that k7cli is waiting on the lock when the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("in uso da un altro programma"), RunLimitMs);
    cli.interrupt(signal);
    QVERIFY2(cli.process.waitForFinished(RunLimitMs), "k7cli waited for the journal");
    QCOMPARE(cli.process.exitStatus(), QProcess::NormalExit);
    // SIGINT and SIGTERM both end with exit 130 after a normal exit.
    QCOMPARE(cli.process.exitCode(), 130);
    // The memory is unchanged, so waiting for the journal happened before any write.
    QCOMPARE(fileBytes(path(QStringLiteral("memory.bin"))), goldenImage());
    // The journal stayed empty, so k7cli added nothing after the signal.
    QCOMPARE(held.size(), qint64(0));
}

// A QCoreApplication is needed for QProcess's readyRead signals, which collectOutput relies on,
// and for QTRY_ polling to process events.
QTEST_GUILESS_MAIN(TestK7Cli)
#include "tst_k7cli.moc"
