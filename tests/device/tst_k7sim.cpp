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

// Passed to Run by faultsEndCleanly in place of the default 5000 ms, so each row whose answer
// never comes ends after half a second.
constexpr auto ShortAnswerTimeout = 500ms;

// The image saved to the emulator: 64 bytes, all zero except for a few set bytes and 'Z' at
// address 63. readsAndWritesMemoryFile expects the memory file to hold exactly these bytes after
// the save, and faultsEndCleanly reads them back after a successful save.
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

// The memory file the emulator starts from. Address a holds 255 - 3a, so address 63 holds 66.
// Addresses 0, 17 and 19 are then overwritten: 17 would hold 204 and gets 0x11, 19 would hold 198
// and gets 0x13.
QByteArray storedMemory()
{
    QByteArray memory(64, '\0');
    for (int address = 0; address < 64; ++address)
        memory[address] = char(255 - address * 3);
    memory[0] = '\0';
    memory[17] = '\x11';
    memory[19] = '\x13';
    return memory;
}

// Ties the exchange harness to an emulator process and to temporary settings that point port 1 at
// it.
struct Run : ExchangeUnderTest {
    // The test's arguments come after the fixed ones, so a test can repeat --ready-delay.
    // resetSendsReadyAgain counts on its own value taking over from the 50.
    explicit Run(const QStringList &arguments, std::chrono::milliseconds timeout = 5000ms)
        : ExchangeUnderTest(timeout)
        , sim(QStringList{"--quiet", "--ready-delay", "50"} + arguments)
    {
    }

    // Port 1 can only be pointed at the emulator after the start, because the device path is known
    // only then. On failure it returns false: if the emulator did not start, settings are left
    // untouched. Callers print sim.errorString() and link.lastErrorString() together, since either
    // side may have failed.
    bool start()
    {
        if (!sim.start())
            return false;
        settings.setPortPath(1, sim.devicePath());
        return open();
    }

    // Holds port 1's path, set either by start() or by the test itself, as in stopRemovesSymlink.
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
};

void TestK7Sim::readsAndWritesMemoryFile()
{
    QTemporaryDir dir;
    const QString memoryFile = dir.filePath(QStringLiteral("k7.bin"));
    {
        // The inner scope closes the file, so all 64 bytes are on disk before the emulator is
        // started with --memory.
        QFile file(memoryFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(storedMemory());
    }
    Run run({"--memory", memoryFile});
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.failures.count(), 0);
    QCOMPARE(run.loaded.at(0).at(0).toByteArray(), storedMemory());

    run.exchange.startSave(imageToWrite());
    // waitForEnds counts ends since the run began, so the save is the second end.
    QVERIFY(run.waitForEnds(2));
    QCOMPARE(run.failures.count(), 0);
    // The file is compared only after the emulator has stopped cleanly; by then it must hold the
    // saved image.
    QVERIFY(run.sim.stop());
    QFile file(memoryFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), imageToWrite());
}

void TestK7Sim::resetSendsReadyAgain()
{
    // A ten-minute ready delay keeps the emulator from sending a ready stream by itself. The only
    // stream is therefore the one RESET triggers, which is why the ready count is still 0 right
    // after startLoad.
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
    run.exchange.startLoad();
    run.sim.pressReset();
    QVERIFY(run.waitForEnds(2));
    QCOMPARE(run.loaded.count(), 2);
    // Two ready signals, one per RESET: nothing came unprompted in between.
    QCOMPARE(run.ready.count(), 2);
}

void TestK7Sim::readyRepeatsUntilRequest()
{
    // The stream takes about 110 ms on the wire: a quiet gap follows each one.
    Run run({"--ready-delay", "0", "--ready-interval", "300"});
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    // Wait until the first stream, sent right after the start, has reached the port, then drop it.
    // The load can then only finish if a later stream, 300 ms apart, triggers it.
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
    QTest::newRow("garbage, read") << "garbage" << false << false << K::StrayBytes << -1;
    QTest::newRow("silent after ready, read")
        << "silent-after-ready" << false << false << K::AnswerTimeout << 0;
    QTest::newRow("silent on write") << "silent-on-write" << true << false << K::AnswerTimeout << 0;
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
    // Every row starts with a load, even the writing ones.
    Run run({"--fault", fault}, ShortAnswerTimeout);
    QVERIFY2(run.start(), qPrintable(run.sim.errorString() + run.link.lastErrorString()));
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    if (strayBytes && !run.failures.isEmpty()) {
        // A busy machine can see a stray byte too late to tell it from an answer: then the reads
        // disagree and the load fails plainly, but it never shows a wrong image.
        QCOMPARE(run.failure().kind, ExchangeFailure::Kind::StrayBytes);
        return;
    }
    // Writing rows need a clean load first. The save then runs on the same open link and is the
    // second end.
    if (writing) {
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(run.failures.isEmpty() ? QString() : run.failure().detail));
        QCOMPARE(run.loaded.count(), 1);
        run.exchange.startSave(imageToWrite());
        QVERIFY(run.waitForEnds(2));
    }
    if (address == -2) {
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(run.failures.isEmpty() ? QString() : run.failure().detail));
        // Success rows: despite the fault, the load gave the emulator's default memory unchanged.
        QCOMPARE(run.loaded.at(0).at(0).toByteArray(), K7SimProcess::defaultMemory());
        if (writing) { // the receiver really holds what was written: read it back
            QCOMPARE(run.saved.count(), 1);
            // startRead needs no new ready stream here; it is the third end, and loaded.at(1)
            // holds its image.
            run.exchange.startRead();
            QVERIFY(run.waitForEnds(3));
            QCOMPARE(run.failures.count(), 0);
            QCOMPARE(run.loaded.at(1).at(0).toByteArray(), imageToWrite());
        }
        return;
    }
    // Failure rows: exactly one failure, of the expected kind and at the expected address, and no
    // save completed. In writing rows the earlier load is the one loaded image.
    QCOMPARE(run.failures.count(), 1);
    QCOMPARE(run.failure().kind, kind);
    QCOMPARE(run.failure().address, address);
    QCOMPARE(run.saved.count(), 0);
    QCOMPARE(run.loaded.count(), writing ? 1 : 0);
}

void TestK7Sim::stopRemovesSymlink()
{
    QTemporaryDir dir;
    const QString linkPath = dir.filePath(QStringLiteral("ttyK7"));
    Run run({"--link", linkPath});
    // sim.start() is called directly rather than run.start(), because port 1 must point at the
    // symlink, not at the device path that run.start() would set.
    QVERIFY(run.sim.start());
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), run.sim.devicePath());
    run.settings.setPortPath(1, linkPath);
    QCOMPARE(openForReceiver(run.link, 1), LinkError::None);
    run.exchange.startLoad();
    QVERIFY(run.waitForEnds());
    QCOMPARE(run.loaded.count(), 1);
    QVERIFY(run.sim.stop());
    QCOMPARE(run.sim.process().exitCode(), 0);
    // QFileInfo::exists follows the link and is false for a dangling one, so isSymLink is checked
    // as well: the link itself must be gone, not just its target.
    QVERIFY(!QFileInfo::exists(linkPath) && !QFileInfo(linkPath).isSymLink());
}

QTEST_GUILESS_MAIN(TestK7Sim)
#include "tst_k7sim.moc"
