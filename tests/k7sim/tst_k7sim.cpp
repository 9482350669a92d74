// The program's exchange against the k7sim emulator, both ends real: link, pty, emulator process.
#include "exchangewait.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receiverexchange.h"
#include "tempsettings.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Answer timeout for the fault rows, so a request the emulator leaves unanswered ends the exchange
// in half a second instead of the default five.
constexpr auto ShortAnswerTimeout = 500ms;
// Upper bound on each wait in the fault rows. The slowest row needs about 8 s, so this leaves room
// on a loaded machine.
constexpr auto FaultEndLimit = 30s;

// Image saved by the tests. Byte 63 is 'Z' (0x5A), which the emulator logs as W 3F 5A. Bytes 5 and
// 6 hold the XON and XOFF values 0x11 and 0x13, beside 0x10, 0xFF and 1, so the save and the
// read-back must carry flow-control values as plain data.
QByteArray imageToWrite()
{
    QByteArray memory(64, '\0');
    memory[0] = char(45);
    memory[4] = char(0x10);
    memory[5] = char(0x11);
    memory[6] = char(0x13);
    memory[7] = char(0xFF);
    memory[8] = char(1);
    memory[63] = 'Z';
    return memory;
}

// k7sim run to its end, its output on each channel.
struct Finished {
    // Stays -1, with both texts empty, when the process does not finish in time or crashes; every
    // exit-code comparison in this file then fails.
    int exitCode = -1;
    QString out;
    QString err;
};

Finished runK7Sim(const QStringList &arguments)
{
    QProcess process;
    process.start(K7SimProcess::executablePath(), arguments);
    // k7sim sees end of input at once, since nothing is ever written to it.
    process.closeWriteChannel();
    Finished finished;
    // Ten seconds at most. QProcess::exitCode is meaningful only after a normal exit, hence the
    // second check.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.exitCode = process.exitCode();
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

// Memory the emulator starts from in readsAndWritesMemoryFile. Address n holds 255 - 3n, so
// address 63 holds 66 (0x42), the answer the log line expects for R 3F.
QByteArray storedMemory()
{
    QByteArray memory(64, '\0');
    for (int address = 0; address < 64; ++address)
        memory[address] = char(255 - address * 3);
    // Address 0 is set to zero and addresses 17 and 19 to the XON and XOFF values, so the load
    // must carry a NUL and both flow-control bytes.
    memory[0] = '\0';
    memory[17] = '\x11';
    memory[19] = '\x13';
    return memory;
}

// One exchange against a freshly started emulator. ExchangeUnderTest supplies the link, the
// exchange and its recorded results, and takes the timeout. The settings and the emulator are
// members, so both live exactly as long as the run.
struct Run : ExchangeUnderTest {
    // --quiet and a 50 ms ready delay come first and the test's own arguments after them;
    // resetSendsReadyAgain relies on its later --ready-delay taking the place of the 50.
    explicit Run(const QStringList &arguments, std::chrono::milliseconds timeout = 5000ms)
        : ExchangeUnderTest(timeout)
        , sim(QStringList{"--quiet", "--ready-delay", "50"} + arguments)
    {
    }
    // k7sim logs on standard error, kept apart for the test to read.
    struct Logged {};
    Run(Logged, const QStringList &arguments)
        : ExchangeUnderTest(5000ms)
        , sim(QStringList{"--ready-delay", "50"} + arguments)
    {
        // Output and error stay on separate channels so that standard error can be read on its own
        // once the run is over.
        sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    }

    // The device path exists only once the emulator is running. It is then stored as port 1, the
    // port openForReceiver uses elsewhere in this file, before open() is called.
    bool start()
    {
        if (!sim.start())
            return false;
        settings.setPortPath(1, sim.devicePath());
        return open();
    }

    TempSettings settings;
    K7SimProcess sim;
};

} // namespace

class TestK7Sim : public QObject {
    Q_OBJECT
private slots:
    void readsAndWritesMemoryFile();
    void resetSendsReadyAgain();
    void readyRepeatsUntilRequest();
    void faultsEndCleanly_data();
    void faultsEndCleanly();
    void stopRemovesSymlink();
    void commandLine_data();
    void commandLine();
    void manualCoversEveryOption();
    void unreadableMemoryFileIsLeftAlone();
};

void TestK7Sim::readsAndWritesMemoryFile()
{
    QTemporaryDir dir;
    const QString memoryFile = dir.filePath(QStringLiteral("k7.bin"));
    {
        QFile file(memoryFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(storedMemory());
    }
    // The logged variant is used because the log lines are checked at the end.
    Run run(Run::Logged{}, {"--memory", memoryFile});
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.failures.count(), 0);
    // The first recorded load's first argument is the image read, and it must match storedMemory
    // byte for byte.
    QCOMPARE(run.loaded.at(0).at(0).toByteArray(), storedMemory());

    run.exchange.startSave(imageToWrite());
    // waitForEnds counts ends in total, so 2 here waits for the save's end after the load's.
    QVERIFY(run.waitForEnds(2));
    QCOMPARE(run.failures.count(), 0);
    // The file is checked only after stop(), once the emulator process has ended.
    QVERIFY(run.sim.stop());
    QFile file(memoryFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), imageToWrite());

    // The operator's log names every request; scripts look for the read of the last address.
    const QString log = QString::fromUtf8(run.sim.process().readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("k7sim: porta aperta dal programma\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("k7sim: R 3F: lettura, risposta 42\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("k7sim: W 3F 5A: scrittura memorizzata\n")),
             qPrintable(log));
}

void TestK7Sim::resetSendsReadyAgain()
{
    // A delay of 600 s keeps the emulator from announcing on its own, so the only ready stream
    // comes from pressReset; none may have arrived right after startLoad.
    Run run({"--ready-delay", "600000"});
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    run.exchange.startLoad();
    QCOMPARE(run.ready.count(), 0);
    run.sim.pressReset();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.loaded.count(), 1);
    QCOMPARE(run.loaded.at(0).at(0).toByteArray().at(63), 'Z');

    // RESET again after END and a new LOAD: the reopened port hears the new ready stream.
    QCOMPARE(openForReceiver(run.link, 1), LinkError::None);
    // The link was opened again just above. A ready count of 2 then shows that each reset's stream
    // was seen by its own load.
    run.exchange.startLoad();
    run.sim.pressReset();
    QVERIFY(run.waitForEnds(2));
    QCOMPARE(run.loaded.count(), 2);
    QCOMPARE(run.ready.count(), 2);
}

void TestK7Sim::readyRepeatsUntilRequest()
{
    // The stream takes about 110 ms on the wire: a quiet gap follows each one.
    Run run({"--ready-delay", "0", "--ready-interval", "300"});
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    // Polls, while running the event loop, until the first stream's bytes are waiting on the link.
    QTRY_VERIFY(run.link.bytesWaiting() > 0);
    run.link.readAll(); // this stream came before LOAD: the next one must still come
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.loaded.count(), 1);
}

void TestK7Sim::faultsEndCleanly_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("writing");
    QTest::addColumn<bool>("strayBytes"); // the receiver sends bytes no request asked for
    QTest::addColumn<ExchangeFailure::Kind>("kind");
    QTest::addColumn<int>("address"); // -2: the exchange succeeds
    using K = ExchangeFailure::Kind;
    // Paced at 2400 bit/s: extra bytes arrive on their own, after the next request went out.
    QTest::newRow("noise, read") << "noise" << false << false << K::PortError << -2;
    QTest::newRow("repeated ready stream") << "repeat-ready" << true << false << K::PortError << -2;
    QTest::newRow("double answer, read") << "double-answer" << false << true << K::PortError << -2;
    QTest::newRow("trailing CR, read") << "trailing-cr" << false << true << K::PortError << -2;
    QTest::newRow("late extra byte, read") << "late-extra" << false << true << K::PortError << -2;
    // Garbage is reported as stray bytes at address -1, which is tied to no request.
    QTest::newRow("garbage, read") << "garbage" << false << false << K::StrayBytes << -1;
    QTest::newRow("silent after ready, read")
        << "silent-after-ready" << false << false << K::AnswerTimeout << 0;
    QTest::newRow("silent on write") << "silent-on-write" << true << false << K::AnswerTimeout << 0;
    // hangup-after=10 lets the reads of addresses 0 to 9 be answered, so the lost link shows at
    // address 10. With 64, every read of the load passes and the first write, at address 0, meets
    // the hang-up.
    QTest::newRow("hang-up, read") << "hangup-after=10" << false << false << K::LinkLost << 10;
    QTest::newRow("hang-up, write") << "hangup-after=64" << true << false << K::LinkLost << 0;
}

void TestK7Sim::faultsEndCleanly()
{
    QFETCH(QString, fault);
    QFETCH(bool, writing);
    QFETCH(bool, strayBytes);
    QFETCH(ExchangeFailure::Kind, kind);
    QFETCH(int, address);
    Run run({"--fault", fault}, ShortAnswerTimeout);
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    run.exchange.startLoad();
    // Answers of random lengths are read over up to four times, each short one waited out for
    // its missing bytes: about 8 s before the reads are found to disagree.
    QVERIFY(run.waitForEnds(1, FaultEndLimit));
    if (strayBytes && !run.failures.isEmpty()) {
        // A busy machine can see a stray byte too late to tell it from an answer: then the reads
        // disagree and the load fails plainly, but it never shows a wrong image.
        QCOMPARE(run.failure().kind, ExchangeFailure::Kind::StrayBytes);
        return;
    }
    // Write rows first need a clean load; the save that follows is the exchange the row's kind and
    // address describe.
    if (writing) {
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(run.failures.isEmpty() ? QString() : run.failure().detail));
        QCOMPARE(run.loaded.count(), 1);
        run.exchange.startSave(imageToWrite());
        QVERIFY(run.waitForEnds(2, FaultEndLimit));
    }
    // Rows with address -2 must end without a failure and with the emulator's default memory
    // loaded, whatever the fault did on the line.
    if (address == -2) {
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(run.failures.isEmpty() ? QString() : run.failure().detail));
        QCOMPARE(run.loaded.at(0).at(0).toByteArray(), K7SimProcess::defaultMemory());
        if (writing) { // the receiver really holds what was written: read it back
            QCOMPARE(run.saved.count(), 1);
            // startRead is the third exchange, and its image is the second loaded entry, hence
            // loaded.at(1).
            run.exchange.startRead();
            QVERIFY(run.waitForEnds(3, FaultEndLimit));
            QCOMPARE(run.failures.count(), 0);
            QCOMPARE(run.loaded.at(1).at(0).toByteArray(), imageToWrite());
        }
        return;
    }
    QCOMPARE(run.failures.count(), 1);
    QCOMPARE(run.failure().kind, kind);
    QCOMPARE(run.failure().address, address);
    QCOMPARE(run.saved.count(), 0);
    // A failed save leaves the earlier load in place, so write rows keep one loaded image and no
    // saved one.
    QCOMPARE(run.loaded.count(), writing ? 1 : 0);
}

void TestK7Sim::stopRemovesSymlink()
{
    QTemporaryDir dir;
    const QString linkPath = dir.filePath(QStringLiteral("ttyK7"));
    Run run({"--link", linkPath});
    QVERIFY(run.sim.start());
    // --link makes k7sim create a symbolic link to its pty, and the program then opens the port by
    // the link's path.
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), run.sim.devicePath());
    run.settings.setPortPath(1, linkPath);
    QCOMPARE(openForReceiver(run.link, 1), LinkError::None);
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.loaded.count(), 1);
    QVERIFY(run.sim.stop());
    QCOMPARE(run.sim.process().exitCode(), 0);
    // exists() follows the link and is false for a dangling one, so isSymLink is also checked to
    // make sure the link itself was removed.
    QVERIFY(!QFileInfo::exists(linkPath) && !QFileInfo(linkPath).isSymLink());
}

void TestK7Sim::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the start of standard output
    QTest::addColumn<QString>("err"); // all of standard error
    // Version and help go to standard output with exit code 0 and nothing on standard error; usage
    // errors go to standard error with exit code 2 and nothing on standard output.
    const QString version = QStringLiteral("k7sim " K7_PROJECT_VERSION "\n");
    QTest::newRow("version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("version, short") << QStringList{"-v"} << 0 << version << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("uso: k7sim ")
                          << QString();
    // -h still prints help when it comes after another option.
    QTest::newRow("help after options")
        << QStringList{"--quiet", "-h"} << 0 << QStringLiteral("uso: k7sim ") << QString();
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QString()
        << QStringLiteral("k7sim: opzione sconosciuta: --bogus (k7sim --help)\n");
    QTest::newRow("value missing")
        << QStringList{"--quiet", "--memory"} << 2 << QString()
        << QStringLiteral("k7sim: manca il valore dell'opzione --memory (k7sim --help)\n");
    // -5 and 1000001 sit just outside the accepted 0 to 1000000, one on each side, and each delay
    // option gives the same message.
    QTest::newRow("negative delay")
        << QStringList{"--ready-delay", "-5"} << 2 << QString()
        << QStringLiteral("k7sim: valore non valido per --ready-delay: -5; serve un numero di "
                          "millisecondi da 0 a 1000000 (k7sim --help)\n");
    QTest::newRow("delay too long")
        << QStringList{"--answer-delay", "1000001"} << 2 << QString()
        << QStringLiteral("k7sim: valore non valido per --answer-delay: 1000001; serve un numero "
                          "di millisecondi da 0 a 1000000 (k7sim --help)\n");
    QTest::newRow("unknown fault")
        << QStringList{"--fault", "smoke"} << 2 << QString()
        << QStringLiteral("k7sim: guasto sconosciuto: smoke (k7sim --help)\n");
    // hangup-after= with an empty count is rejected in the same way as a number out of range.
    QTest::newRow("hang-up without a count")
        << QStringList{"--fault", "hangup-after="} << 2 << QString()
        << QStringLiteral("k7sim: numero di richieste non valido in --fault hangup-after=; serve "
                          "un numero intero da 0 a 1000000 (k7sim --help)\n");
}

void TestK7Sim::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Finished finished = runK7Sim(arguments);
    QCOMPARE(finished.exitCode, exitCode);
    // An empty expected start means standard output must be empty, because startsWith would accept
    // an empty prefix on any output.
    QVERIFY2(out.isEmpty() ? finished.out.isEmpty() : finished.out.startsWith(out),
             qPrintable(finished.out));
    QCOMPARE(finished.err, err);
}

void TestK7Sim::manualCoversEveryOption()
{
    QFile manual(QStringLiteral(K7SIM_MANUAL));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    // Backslashes are removed so that a name written with escaped characters in the page still
    // matches its plain form.
    const QString page = QString::fromUtf8(manual.readAll()).remove(QLatin1Char('\\'));
    const QString help = runK7Sim({"--help"}).out;
    // Every option and every fault mode that --help lists, by its name.
    static const QRegularExpression name(QStringLiteral("(--[a-z-]+|^ {6}[a-z-]+)"),
                                         QRegularExpression::MultilineOption);
    // Each --option anywhere in the help is collected, together with each name standing at the
    // start of a line after exactly six spaces; trimmed() drops those spaces.
    QStringList names;
    for (const QRegularExpressionMatch &match : name.globalMatch(help))
        names << match.captured(1).trimmed();
    // Without at least one fault mode matched, the loop below could pass on the options alone.
    QVERIFY(names.contains(QStringLiteral("trailing-cr")));
    for (const QString &option : std::as_const(names))
        QVERIFY2(page.contains(option), qPrintable(option));
}

void TestK7Sim::unreadableMemoryFileIsLeftAlone()
{
    QTemporaryDir dir;
    const QString memoryFile = dir.filePath(QStringLiteral("k7.bin"));
    // A directory in place of the memory file makes it unreadable.
    QVERIFY(QDir().mkdir(memoryFile));
    const Finished finished = runK7Sim({"--memory", memoryFile});
    // Exit code 1, not the usage code 2: the command line was valid, but the file could not be
    // read.
    QCOMPARE(finished.exitCode, 1);
    QCOMPARE(finished.out, QString());
    QCOMPARE(finished.err, QStringLiteral("k7sim: impossibile leggere il file di memoria %1: è una "
                                          "cartella\n")
                               .arg(memoryFile));
    // k7sim must neither delete nor replace what sits at the memory path when it cannot read it.
    QVERIFY(QFileInfo(memoryFile).isDir());
}

QTEST_GUILESS_MAIN(TestK7Sim)
#include "tst_k7sim.moc"
