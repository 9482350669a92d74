// k7cli as a production station: several emulated receivers at 2400 bit/s, each on its own
// pseudo-terminal, programmed by one k7cli process.
#include "clirun.h"
#include "k7simprocess.h"
#include "tempsettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSysInfo>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include <sys/stat.h>

namespace {

// Returns the SHA-256 digest of `bytes` as lowercase hex, the form the journal's hash fields are
// compared against: field 8 holds the hash of the memory the unit held before the run, field 9 the
// hash of the image sent, which is empty when nothing was sent.
QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

// Each test starts emulated receivers, runs one k7cli through CliRun, and then checks four outputs
// against each other: the receivers' memory files, the JSON units and summary on stdout, the lines
// on stderr, and the backups and journal left in the data folder.
class TestStation : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void portsRunSideBySideOneFailing();
    void interruptReportsEveryPortAndKeepsTheCounts_data();
    void interruptReportsEveryPortAndKeepsTheCounts();
    void countCoversTheWholeStation();
    void neverProgramsMoreThanTheCount();
    void adapterThatComesBack_data();
    void adapterThatComesBack();
    void refusedBeforeAnyPortOpens_data();
    void refusedBeforeAnyPortOpens();
    void jsonTellsTheTruth_data();
    void jsonTellsTheTruth();
    void restoreWritesBackWhatTheUnitHeld();
    void portsWaitingStopQuietlyWhenTheBatchIsTaken();
    void anAdapterPluggedInAfterTheStartIsWaitedFor();
    void anImageFromASilentPipeIsSaidAndCtrlCEndsIt();
    void aRelativeDevicePathIsFromTheCurrentFolder();

private:
    // An emulated receiver named `name` holding `memory`; its memory file is name + ".bin".
    K7SimProcess *startReceiver(const QString &name, const QByteArray &memory,
                                const QStringList &options = {});
    // Resolves `name` inside the per-test temporary folder, so it is only meaningful between
    // init() and cleanup(), while m_files is set.
    QString path(const QString &name) const { return m_files->filePath(name); }
    QString memoryFile(const QString &name) const { return path(name + QStringLiteral(".bin")); }
    QStringList backups() const;
    QList<QByteArrayList> journalLines() const;

    // Recreated for every test and every data row; refusedBeforeAnyPortOpens uses it to give port
    // 2 a device path.
    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    // Keyed by the name given to startReceiver; starting a second receiver under the same name
    // replaces the entry and destroys the earlier K7SimProcess object.
    std::map<QString, std::unique_ptr<K7SimProcess>> m_sims;
};

void TestStation::init()
{
    // init() and cleanup() run around each data row too, so every row gets a fresh folder, fresh
    // settings and fresh image files.
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    // The backups and journal that backups() and journalLines() read are looked for under
    // data/RicevitoreK7 in this temporary folder, so nothing from another test or from the user's
    // own data can be counted.
    qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toLocal8Bit());
    QVERIFY(writeFile(path(QStringLiteral("golden.img")), goldenImage()));
    QVERIFY(writeFile(path(QStringLiteral("inverted.img")), invertedImage()));
    // A copy of the golden image that differs only at address 0, where it holds 31. It is the
    // input of the "verify, one address differs" row.
    QByteArray oneOff = goldenImage();
    oneOff[0] = char(31);
    QVERIFY(writeFile(path(QStringLiteral("oneoff.img")), oneOff));
}

void TestStation::cleanup()
{
    // Receivers go first because their memory files and links live in the temporary folder, which
    // is removed two lines below.
    m_sims.clear();
    qunsetenv("XDG_DATA_HOME");
    m_files.reset();
    m_settings.reset();
}

K7SimProcess *TestStation::startReceiver(const QString &name, const QByteArray &memory,
                                         const QStringList &options)
{
    // The memory file must exist before the receiver starts, since --memory names it; if the write
    // fails, nothing is started or recorded.
    if (!writeFile(memoryFile(name), memory))
        return nullptr;
    auto sim = std::make_unique<K7SimProcess>(
        QStringList{QStringLiteral("--quiet"), QStringLiteral("--memory"), memoryFile(name)} +
        options);
    if (!sim->start()) {
        qWarning("k7sim: %s", qPrintable(sim->errorString()));
        return nullptr;
    }
    // The raw pointer stays valid until cleanup(), or until another receiver is started under the
    // same name.
    K7SimProcess *started = sim.get();
    m_sims[name] = std::move(sim);
    return started;
}

QStringList TestStation::backups() const
{
    // Only *.bin files, sorted by name, so kept[0] and kept[1] come out in the same order on every
    // run.
    const QDir dir(path(QStringLiteral("data/RicevitoreK7/backups")));
    return dir.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
}

// The journal's lines after its header, split into fields (no field of these runs is quoted).
QList<QByteArrayList> TestStation::journalLines() const
{
    QList<QByteArrayList> lines;
    const QByteArray bytes = fileBytes(path(QStringLiteral("data/RicevitoreK7/journal.csv")));
    // Row 0 is the header and is skipped. chopped(1) drops the last character before each '\n',
    // and empty rows such as the one after the final newline are skipped. For example,
    // "h\r\na,b\r\n" yields the single line {"a","b"}.
    const QByteArrayList rows = bytes.split('\n');
    for (qsizetype i = 1; i < rows.size(); ++i)
        if (!rows[i].isEmpty())
            lines.append(rows[i].chopped(1).split(','));
    return lines;
}

void TestStation::portsRunSideBySideOneFailing()
{
    // The second receiver stores address 0 and never acknowledges it.
    K7SimProcess *good = startReceiver(QStringLiteral("good"), goldenImage());
    // Both receivers start from the golden image, so any difference at the end comes from the
    // write alone.
    K7SimProcess *bad =
        startReceiver(QStringLiteral("bad"), goldenImage(), {"--fault", "silent-on-write"});
    QVERIFY(good && bad);
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", good->devicePath(), "-p",
               bad->devicePath(), "--json"});
    QVERIFY2(cli.finish(), cli.err.constData());
    // A single failed unit makes the whole run exit with 1, even though the other port finished
    // well.
    QCOMPARE(cli.process.exitCode(), 1);

    // The good port's write completed in full while the other port was stuck waiting for its
    // acknowledgement.
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("good"))), invertedImage());
    const QList<QJsonObject> goodUnits = cli.unitsOf(good->devicePath());
    const QList<QJsonObject> badUnits = cli.unitsOf(bad->devicePath());
    QCOMPARE(goodUnits.size(), 1);
    QCOMPARE(badUnits.size(), 1);
    QVERIFY(containsJson(goodUnits[0], {{"ok", true}, {"verified", true}, {"written", 64}}));
    QVERIFY(containsJson(
        badUnits[0], {{"ok", false}, {"error", json(R"({"kind":"answerTimeout","address":0})")}}));
    QVERIFY(containsJson(cli.summary(),
                         {{"programmed", 1}, {"failed", 1}, {"interrupted", 0}, {"exitCode", 1}}));

    // Every line names its port, but for the station's own counts; each unit has its verdict.
    const QStringList lines = cli.errLines();
    // Only the summary line and the line starting "Attenzione: il file" may leave out a device
    // path. Any other line that names neither port fails the test and is printed.
    for (const QString &line : lines)
        QVERIFY2(line.contains(good->devicePath()) || line.contains(bad->devicePath()) ||
                     line.startsWith(QStringLiteral("Riepilogo")) ||
                     line.startsWith(QStringLiteral("Attenzione: il file")),
                 qPrintable(line));
    QVERIFY(lines.contains(
        QStringLiteral("OK %1, apparato 1: programmato e verificato.").arg(good->devicePath())));
    // The text after the failing unit's prefix depends on the error, so only the prefix is
    // matched.
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("ERRORE %1, apparato 1: ").arg(bad->devicePath()));
    }));

    // One backup per receiver, named after its port; the read-back of the verify is not one.
    const QStringList kept = backups();
    QCOMPARE(kept.size(), 2);
    const QString goodName = QFileInfo(good->devicePath()).fileName();
    const QString badName = QFileInfo(bad->devicePath()).fileName();
    // For a port /dev/pts/5 the backup name must end in "-5.bin".
    const auto namesPort = [](const QString &file, const QString &port) {
        return file.endsWith(QLatin1Char('-') + port + QStringLiteral(".bin"));
    };
    // Exactly one of the two sorted backups names the good port. Together with the count of two,
    // this means each port got its own backup.
    QVERIFY(namesPort(kept[0], goodName) != namesPort(kept[1], goodName));

    const QList<QByteArrayList> journal = journalLines();
    QCOMPARE(journal.size(), 2);
    for (const QByteArrayList &fields : journal) {
        QCOMPARE(fields.size(), 18);
        // Field 2 is the port path; it tells which receiver a journal line belongs to, since the
        // lines can be written in either order.
        const bool isGood = fields[2] == good->devicePath().toUtf8();
        QCOMPARE(fields[1], QByteArray("write"));
        QCOMPARE(fields[3], fields[2]); // a pseudo-terminal has no by-id link
        QCOMPARE(fields[4], QByteArray("1"));
        QCOMPARE(fields[5], isGood ? QByteArray("ok") : QByteArray("failed"));
        QCOMPARE(fields[6], isGood ? QByteArray() : QByteArray("answerTimeout"));
        QCOMPARE(fields[7], isGood ? QByteArray() : QByteArray("0"));
        QCOMPARE(fields[8], sha256Hex(goldenImage()));
        QCOMPARE(fields[9], sha256Hex(invertedImage()));
        QVERIFY(kept.contains(QString::fromUtf8(fields[10])));
        QVERIFY(namesPort(QString::fromUtf8(fields[10]), isGood ? goodName : badName));
        // The failed unit's time includes the 2 s it waited for the acknowledgement.
        QVERIFY2(fields[11].toDouble() > (isGood ? 2.0 : 2.8), fields[11].constData());
        QCOMPARE(fields[12], QSysInfo::machineHostName().toUtf8());
        QCOMPARE(fields[15].size(), 36); // a UUID
        // The failing receiver never confirmed address 0: nothing written, address 0 was sent.
        QCOMPARE(fields[16], isGood ? QByteArray("64") : QByteArray("0"));
        // Field 17 is the full hex dump of the memory read before writing, and it is the same for
        // both units because both started from the golden image.
        QCOMPARE(fields[17], goldenImage().toHex());
    }
}

void TestStation::interruptReportsEveryPortAndKeepsTheCounts_data()
{
    // duringWrite picks where the signal lands, signal is the one sent to k7cli, and summary is
    // the subset its JSON summary must contain.
    QTest::addColumn<bool>("duringWrite");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QJsonObject>("summary");
    // One port programs a receiver, the other fails one; then both wait for RESET.
    QTest::newRow("while waiting for RESET")
        << false << int(SIGINT)
        << json(R"({"programmed":1,"failed":1,"interrupted":0,"exitCode":130})");
    // Both ports are in a transfer: each lets its request in flight finish and stops.
    QTest::newRow("during a write")
        << true << int(SIGINT)
        << json(R"({"programmed":0,"failed":0,"interrupted":2,"exitCode":130})");
    // A closed terminal stops as Ctrl+C does: every unit journaled, the summary printed.
    QTest::newRow("hang-up during a write")
        << true << int(SIGHUP)
        << json(R"({"programmed":0,"failed":0,"interrupted":2,"exitCode":130})");
}

void TestStation::interruptReportsEveryPortAndKeepsTheCounts()
{
    QFETCH(bool, duringWrite);
    QFETCH(int, signal);
    QFETCH(QJsonObject, summary);
    K7SimProcess *first = startReceiver(QStringLiteral("first"), goldenImage());
    // In the RESET row the second receiver does not announce itself and then never acknowledges a
    // write. After one RESET it fails its first unit while the first port programs its own, and
    // both ports then wait for a second unit.
    K7SimProcess *second = startReceiver(
        QStringLiteral("second"), goldenImage(),
        duringWrite ? QStringList{} : QStringList{"--no-auto-ready", "--fault", "silent-on-write"});
    QVERIFY(first && second);
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", first->devicePath(), "-p",
               second->devicePath(), "--repeat", "--json"});
    if (duringWrite) {
        // k7sim stores every byte it acknowledges: the first write has begun once address 0
        // changed.
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(memoryFile(QStringLiteral("first"))).front() ==
                                     invertedImage().front(),
                                 CliRunLimitMs);
    } else {
        // The "Apparato 1" text on the second port appears once that port is waiting for its first
        // unit; only then does a RESET lead to a transfer.
        QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains(second->devicePath().toUtf8() + ": Apparato 1"),
                                 CliRunLimitMs);
        second->pressReset();
        // Two results, one programmed and one failed, must be in before the test waits for both
        // ports to announce "Apparato 2", so the signal lands while both wait.
        QTRY_COMPARE_WITH_TIMEOUT(cli.results().size(), 2, CliRunLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            cli.err.contains(first->devicePath().toUtf8() + ": Apparato 2") &&
                cli.err.contains(second->devicePath().toUtf8() + ": Apparato 2"),
            CliRunLimitMs);
    }
    // The signal goes to the k7cli process only, and the receivers keep running.
    cli.interrupt(signal);
    QVERIFY(cli.finish());
    // A normal exit with code 130 shows that k7cli handled the signal itself and closed down,
    // rather than being killed by it.
    QCOMPARE(cli.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.process.exitCode(), 130);
    QVERIFY2(containsJson(cli.summary(), summary),
             QJsonDocument(cli.summary()).toJson(QJsonDocument::Compact).constData());
    // Each port ends with its own interrupted line, as a lone port would.
    for (const K7SimProcess *sim : {first, second}) {
        const QList<QJsonObject> units = cli.unitsOf(sim->devicePath());
        QVERIFY(!units.isEmpty());
        QVERIFY(containsJson(units.last(), {{"interrupted", true}, {"exitCode", 130}}));
    }
    const QJsonObject counts = cli.summary();
    // The stderr summary must carry the same three counts as the JSON summary, in this order.
    QVERIFY2(cli.err.contains(QStringLiteral("Riepilogo: programmati %1, non riusciti %2, "
                                             "interrotti %3.")
                                  .arg(counts.value("programmed").toInt())
                                  .arg(counts.value("failed").toInt())
                                  .arg(counts.value("interrupted").toInt())
                                  .toUtf8()),
             cli.err.constData());
    if (duringWrite) {
        // The request in flight finished: what was acknowledged is what the receiver holds.
        const QJsonObject unit = cli.unitsOf(first->devicePath()).last();
        // toInt(-1) makes a missing "written" key fail the check below, as zero would.
        const int written = unit.value("written").toInt(-1);
        QVERIFY(written > 0);
        // Only the acknowledged prefix is compared; what lies beyond it may still hold golden
        // bytes.
        QCOMPARE(fileBytes(memoryFile(QStringLiteral("first"))).left(written),
                 invertedImage().left(written));
        QCOMPARE(journalLines().size(), 2);
        // journalLines() reads the file again on each call, so this loop sees the same two lines
        // counted just above.
        for (const QByteArrayList &fields : journalLines()) {
            QCOMPARE(fields[5], QByteArray("interrupted"));
            QCOMPARE(fields[6], QByteArray("interrupted"));
            const int unitWritten = fields[16].toInt();
            if (fields[2] == first->devicePath().toUtf8())
                QCOMPARE(unitWritten, written);
            // If 10 bytes were written, addresses 0 to 9 were confirmed and field 7 is 10, equal
            // to the count written.
            if (unitWritten > 0) {
                // Written in part: how much, the first address not confirmed, what was sent.
                QCOMPARE(fields[7].toInt(), unitWritten);
                QCOMPARE(fields[9], sha256Hex(invertedImage()));
            } else {
                // Interrupted before its write: nothing written, nothing sent.
                QCOMPARE(fields[16], QByteArray("0"));
                QCOMPARE(fields[9], QByteArray());
            }
        }
    }
}

// The journal keeps what each unit held: a restore by the unit's id writes it back, with its own
// backup and read back, and names the unit's serial, operator and station as given.
void TestStation::restoreWritesBackWhatTheUnitHeld()
{
    // A single receiver is both written to and then restored, so the memory it ends with can be
    // checked directly.
    K7SimProcess *sim = startReceiver(QStringLiteral("unit"), goldenImage());
    QVERIFY(sim);
    CliRun write;
    write.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", sim->devicePath(),
                 "--serial", "A0099", "--operator", "Rossi", "--station-name", "linea-3",
                 "--json"});
    QVERIFY2(write.finish(), write.err.constData());
    QCOMPARE(write.process.exitCode(), 0);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("unit"))), invertedImage());
    // value(0) gives an empty object when no unit was reported, so the checks that follow fail
    // instead of indexing out of range.
    const QJsonObject unit = write.unitsOf(sim->devicePath()).value(0);
    const QString unitId = unit.value("unitId").toString();
    QCOMPARE(unitId.size(), 36);
    QCOMPARE(unit.value("serial").toString(), QStringLiteral("A0099"));
    QByteArrayList fields = journalLines().value(0);
    // Fields 12 to 16 are station name, operator, serial, unit id and bytes written, in that
    // order.
    QCOMPARE(fields.mid(12, 5),
             QByteArrayList({"linea-3", "Rossi", "A0099", unitId.toUtf8(), "64"}));

    CliRun restore;
    // The restore names the unit by the id from the write's JSON, not by an image file.
    restore.start({"restore", unitId, "-p", sim->devicePath(), "--json"});
    QVERIFY2(restore.finish(), restore.err.constData());
    QCOMPARE(restore.process.exitCode(), 0);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("unit"))), goldenImage());
    QVERIFY(containsJson(restore.unitsOf(sim->devicePath()).value(0),
                         {{"ok", true}, {"verified", true}, {"written", 64}}));
    // The restore appends its own journal line after the write's.
    QCOMPARE(journalLines().size(), 2);
    QCOMPARE(journalLines()[1][17], invertedImage().toHex()); // what the restore found

    CliRun unknown;
    // An id absent from the journal is refused with exit code 2.
    unknown.start({"restore", "no-such-unit", "-p", sim->devicePath()});
    QVERIFY(unknown.finish());
    QCOMPARE(unknown.process.exitCode(), 2);
    QVERIFY2(unknown.err.contains("non è nel registro"), unknown.err.constData());
}

void TestStation::countCoversTheWholeStation()
{
    // Both receivers announce themselves on their own, so two units start without a RESET.
    K7SimProcess *first = startReceiver(QStringLiteral("first"), goldenImage());
    K7SimProcess *second = startReceiver(QStringLiteral("second"), goldenImage());
    QVERIFY(first && second);
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", first->devicePath(), "-p",
               second->devicePath(), "--repeat", "--count", "3", "--json"});
    // Both receivers announce themselves when their ports open; the third is a RESET on the first.
    QTRY_COMPARE_WITH_TIMEOUT(cli.results().size(), 2, CliRunLimitMs);
    first->pressReset();
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    // The first port did two of the three units: the one at start and the one after the RESET.
    QCOMPARE(cli.unitsOf(first->devicePath()).size(), 2);
    QCOMPARE(cli.unitsOf(second->devicePath()).size(), 1); // it stopped waiting for its second
    // The count in a unit's JSON is station-wide: the first port's second unit reports 3, counting
    // the other port's unit as well.
    QVERIFY(containsJson(cli.unitsOf(first->devicePath()).last(), {{"programmed", 3}}));
    QVERIFY(containsJson(cli.summary(), {{"programmed", 3}, {"failed", 0}, {"exitCode", 0}}));
}

void TestStation::neverProgramsMoreThanTheCount()
{
    K7SimProcess *first = startReceiver(QStringLiteral("first"), goldenImage());
    K7SimProcess *second = startReceiver(QStringLiteral("second"), goldenImage());
    QVERIFY(first && second);
    CliRun cli;
    // Both receivers announce themselves at once; the batch has one place only.
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", first->devicePath(), "-p",
               second->devicePath(), "--repeat", "--count", "1", "--json"});
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 0);
    // Which port wins the single place depends on timing, so the test only requires that exactly
    // one receiver was written.
    const bool firstWritten = fileBytes(memoryFile(QStringLiteral("first"))) == invertedImage();
    const bool secondWritten = fileBytes(memoryFile(QStringLiteral("second"))) == invertedImage();
    QVERIFY(firstWritten != secondWritten);
    const K7SimProcess *refused = firstWritten ? second : first;
    // The port turned away leaves its receiver exactly as it was, not even partly written.
    QCOMPARE(
        fileBytes(memoryFile(firstWritten ? QStringLiteral("second") : QStringLiteral("first"))),
        goldenImage());
    // A batch finishing well is quiet: the port turned away says so, with no ERRORE and no bell,
    // and counts no unit.
    QVERIFY(cli.unitsOf(refused->devicePath()).isEmpty());
    QVERIFY2(cli.err.contains(refused->devicePath().toUtf8() + ": Lotto completo"),
             cli.err.constData());
    QVERIFY2(!cli.err.contains("ERRORE"), cli.err.constData());
    // '\a' is the terminal bell, which must not sound here.
    QVERIFY(!cli.err.contains('\a'));
    QVERIFY(containsJson(cli.summary(), {{"programmed", 1}, {"failed", 0}, {"interrupted", 0}}));
    // Only the programmed unit is journaled; the refusal adds no line.
    QCOMPARE(journalLines().size(), 1);
}

// The last place is taken by a write on one port: the port still waiting for its RESET stops
// without reading a receiver it would have to turn away.
void TestStation::portsWaitingStopQuietlyWhenTheBatchIsTaken()
{
    K7SimProcess *first = startReceiver(QStringLiteral("first"), goldenImage());
    // --no-auto-ready keeps this receiver silent until RESET, which never comes, so the batch can
    // only be completed by the first port.
    K7SimProcess *waiting =
        startReceiver(QStringLiteral("waiting"), goldenImage(), {"--no-auto-ready"});
    QVERIFY(first && waiting);
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", first->devicePath(), "-p",
               waiting->devicePath(), "--repeat", "--count", "1", "--json"});
    // finish() returning shows that the waiting port ended by itself once the count was reached,
    // without any RESET or signal.
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 0);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("first"))), invertedImage());
    QVERIFY2(cli.err.contains(waiting->devicePath().toUtf8() +
                              ": Lotto completo: non si attendono altri apparati."),
             cli.err.constData());
    QVERIFY2(!cli.err.contains("ERRORE"), cli.err.constData());
    QVERIFY(!cli.err.contains('\a'));
    // The stopped port reports no unit, as no receiver was read on it.
    QVERIFY(cli.unitsOf(waiting->devicePath()).isEmpty());
    QVERIFY(containsJson(cli.summary(), {{"programmed", 1}, {"failed", 0}, {"interrupted", 0}}));
    QCOMPARE(journalLines().size(), 1);
}

// A batch started before its adapter is plugged in waits for it; the wait is no unit.
void TestStation::anAdapterPluggedInAfterTheStartIsWaitedFor()
{
    // Nothing exists at this path when k7cli starts; the receiver creates it later with --link.
    const QString link = path(QStringLiteral("usb-adapter-later"));
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", link, "--repeat",
               "--count", "1", "--json"});
    // The receiver is only started after k7cli says it is waiting for the adapter, so the wait has
    // really taken place.
    QTRY_VERIFY2_WITH_TIMEOUT(cli.err.contains("in attesa dell'adattatore"), cli.err.constData(),
                              CliRunLimitMs);
    K7SimProcess *sim =
        startReceiver(QStringLiteral("later"), goldenImage(), QStringList{"--link", link});
    QVERIFY(sim);
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 0);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("later"))), invertedImage());
    QVERIFY(containsJson(cli.summary(), {{"programmed", 1}, {"failed", 0}, {"interrupted", 0}}));
    QCOMPARE(journalLines().size(), 1);
    // Field 5 is the outcome; the single line is the programmed unit, so the wait left no line of
    // its own.
    QCOMPARE(journalLines()[0][5], QByteArray("ok"));
}

void TestStation::anImageFromASilentPipeIsSaidAndCtrlCEndsIt()
{
    // A FIFO with no writer blocks any reader, so k7cli has to wait for image data that never
    // comes.
    const QString fifo = path(QStringLiteral("image-fifo"));
    // Read and write for the owner only; mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    CliRun cli;
    // The port path is never created.
    cli.start({"write", "-i", fifo, "-p", path(QStringLiteral("no-port"))});
    QTRY_VERIFY2_WITH_TIMEOUT(cli.err.contains("In attesa dei dati del file immagine"),
                              cli.err.constData(), CliRunLimitMs);
    // No signal is named here, unlike the interrupt test.
    cli.interrupt();
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitStatus(), QProcess::NormalExit);
    // Exit code 130 with a normal exit, as for an interrupt during a batch.
    QCOMPARE(cli.process.exitCode(), 130);
}

void TestStation::aRelativeDevicePathIsFromTheCurrentFolder()
{
    K7SimProcess *sim = startReceiver(QStringLiteral("relative"), goldenImage());
    QVERIFY(sim);
    // The folder and the symlink bi/l to the pseudo-terminal sit in the temporary folder, which
    // becomes the working directory of k7cli.
    QVERIFY(QDir(path(QString())).mkpath(QStringLiteral("bi")));
    QVERIFY(QFile::link(sim->devicePath(), path(QStringLiteral("bi/l"))));
    CliRun cli;
    cli.process.setWorkingDirectory(path(QString()));
    // The port is given as the relative "bi/l", resolved against the working directory set above.
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", "bi/l", "--json"});
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), 0);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("relative"))), invertedImage());
}

void TestStation::adapterThatComesBack_data()
{
    // Options for the first receiver, the error kind of the first unit, the batch count, and the
    // expected exit code.
    QTest::addColumn<QStringList>("firstSimOptions");
    QTest::addColumn<QString>("firstUnitFailure"); // empty: programmed
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("exitCode");
    // Both units programmed, so the count of 2 is reached and the exit code is 0.
    QTest::newRow("unplugged between units") << QStringList{} << QString() << 2 << 0;
    // 64 reads and 10 writes answered, then the line drops: that unit fails, the next goes on.
    QTest::newRow("unplugged during a write")
        << QStringList{"--fault", "hangup-after=74"} << QStringLiteral("linkLost") << 1 << 1;
}

void TestStation::adapterThatComesBack()
{
    QFETCH(QStringList, firstSimOptions);
    QFETCH(QString, firstUnitFailure);
    QFETCH(int, count);
    QFETCH(int, exitCode);
    // The link stands for /dev/serial/by-id: it goes with the adapter and comes back with it.
    const QString link = path(QStringLiteral("usb-adapter"));
    K7SimProcess *sim = startReceiver(QStringLiteral("before"), goldenImage(),
                                      QStringList{"--link", link} + firstSimOptions);
    QVERIFY(sim);
    CliRun cli;
    cli.start({"write", "-i", path(QStringLiteral("inverted.img")), "-p", link, "--repeat",
               "--count", QString::number(count), "--json"});
    // The first unit's result is in, either programmed or failed, before the adapter goes away or
    // has gone.
    QTRY_COMPARE_WITH_TIMEOUT(cli.results().size(), 1, CliRunLimitMs);
    // In the other row the receiver itself drops the line, so the test does not stop it.
    if (firstUnitFailure.isEmpty())
        QVERIFY(sim->stop()); // unplugged while the station waits for the next RESET
    const QByteArray gone = link.toUtf8() + ": adattatore scollegato: in attesa che torni";
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains(gone), CliRunLimitMs);
    // The link disappears with the receiver, as a by-id name does when its adapter is unplugged.
    QVERIFY(!QFileInfo::exists(link));

    // A new receiver with its own memory file, reached through the same link path.
    QVERIFY(startReceiver(QStringLiteral("after"), goldenImage(), {"--link", link}));
    QVERIFY2(cli.finish(), cli.err.constData());
    QCOMPARE(cli.process.exitCode(), exitCode);
    // The disconnection is announced once, not once per retry while k7cli waits.
    QCOMPARE(cli.err.count(gone), 1);
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("after"))), invertedImage());

    // Units are reported under the link path given with -p, whatever pseudo-terminal lies behind
    // it.
    const QList<QJsonObject> units = cli.unitsOf(link);
    QCOMPARE(units.size(), 2);
    // The wait is no unit: the units are numbered on as if nothing had happened.
    QCOMPARE(units[0].value("unit").toInt(), 1);
    QCOMPARE(units[1].value("unit").toInt(), 2);
    QCOMPARE(units[0].value("error").toObject().value("kind").toString(), firstUnitFailure);
    // Row one programs 2 with no failure; row two programs 1 and fails 1.
    QVERIFY(containsJson(cli.summary(),
                         {{"programmed", count}, {"failed", firstUnitFailure.isEmpty() ? 0 : 1}}));
}

void TestStation::refusedBeforeAnyPortOpens_data()
{
    // Paths ending in ".csv" are also moved into the temporary folder before the run.
    QTest::addColumn<QStringList>("arguments"); // "DEV" stands for the receiver's device
    QTest::addColumn<QString>("kind");
    QTest::newRow("journal in a missing folder")
        << QStringList{"--journal", "no-such-folder/journal.csv"} << "journal";
    QTest::newRow("journal and no journal")
        << QStringList{"--journal", "journal.csv", "--no-journal"} << "usage";
    QTest::newRow("verify and no verify") << QStringList{"--verify", "--no-verify"} << "usage";
    // The run already names this device with -p, so "DEV" makes it a second time.
    QTest::newRow("a port given twice") << QStringList{"-p", "DEV"} << "usage";
    // Port 2 is set to the same device in the settings, so the device is named twice by different
    // means.
    QTest::newRow("a port named twice") << QStringList{"-p", "2"} << "port";
    // Nobody writes to the FIFO: refused at once rather than waited for.
    QTest::newRow("a FIFO as journal") << QStringList{"--journal", "fifo.csv"} << "journal";
    // "/dev/null" does not end in ".csv", so it is passed as it stands.
    QTest::newRow("a device as journal") << QStringList{"--journal", "/dev/null"} << "journal";
}

void TestStation::refusedBeforeAnyPortOpens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);
    K7SimProcess *sim = startReceiver(QStringLiteral("receiver"), goldenImage());
    QVERIFY(sim);
    // Gives port number 2 the receiver's device, which is what the "a port named twice" row relies
    // on.
    m_settings->setPortPath(2, sim->devicePath());
    for (QString &argument : arguments)
        if (argument == QLatin1String("DEV"))
            argument = sim->devicePath();
        else if (argument.endsWith(QLatin1String(".csv")))
            argument = path(argument);
    // Created in every row, since each row has a fresh temporary folder; it is only passed to
    // k7cli in the FIFO row.
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.csv"))).constData(), 0600), 0);
    CliRun cli;
    // The row's arguments come after the usual ones, so they add to or clash with them.
    cli.start(QStringList{"write", "-i", path(QStringLiteral("inverted.img")), "-p",
                          sim->devicePath(), "--json"} +
              arguments);
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 2);
    // Each refusal still prints a JSON result whose error kind tells usage, port and journal
    // problems apart.
    QVERIFY2(containsJson(cli.results().value(0),
                          {{"ok", false}, {"error", QJsonObject{{"kind", kind}}}}),
             cli.out.constData());
    // The receiver is unchanged and no backup was made, which shows the refusal came before any
    // port was opened.
    QCOMPARE(fileBytes(memoryFile(QStringLiteral("receiver"))), goldenImage());
    QVERIFY(backups().isEmpty()); // no receiver was read
}

void TestStation::jsonTellsTheTruth_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // A key with null and an absent key differ: QJsonObject::value returns Undefined only when the
    // key is absent.
    QTest::addColumn<QJsonValue>("verified"); // undefined: the key is absent
    QTest::addColumn<double>("minimumTotal"); // seconds from the announcement to the end
    // Read makes no backup, while write and verify each make one.
    QTest::addColumn<int>("backupCount");

    // "inverted.img" is relative here; the test replaces each ".img" argument with its path in the
    // temporary folder.
    const QStringList writeInverted{"write", "-i", "inverted.img", "--json"};
    QTest::newRow("write, verified")
        << QStringList{} << writeInverted << 0 << QJsonValue(true) << 2.6 << 1;
    QTest::newRow("write, --no-verify")
        << QStringList{} << writeInverted + QStringList{"--no-verify"} << 0
        << QJsonValue(QJsonValue::Null) << 1.8 << 1;
    QTest::newRow("verify, equal")
        << QStringList{} << QStringList{"verify", "-i", "golden.img", "--json"} << 0
        << QJsonValue(true) << 0.8 << 1;
    // The one-off image differs at address 0, so the verify fails with exit code 3 and verified
    // false.
    QTest::newRow("verify, one address differs")
        << QStringList{} << QStringList{"verify", "-i", "oneoff.img", "--json"} << 3
        << QJsonValue(false) << 0.8 << 1;
    // The 2 s waited for an answer that never came are part of the unit.
    QTest::newRow("read, silent receiver")
        << QStringList{"--fault", "silent-after-ready"} << QStringList{"read", "--json"} << 1
        << QJsonValue(QJsonValue::Undefined) << 2.0 << 0;
    QTest::newRow("write, acknowledgement never comes")
        << QStringList{"--fault", "silent-on-write"} << writeInverted << 1
        << QJsonValue(QJsonValue::Undefined) << 2.8 << 1;
}

void TestStation::jsonTellsTheTruth()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QJsonValue, verified);
    QFETCH(double, minimumTotal);
    QFETCH(int, backupCount);
    K7SimProcess *sim = startReceiver(QStringLiteral("receiver"), goldenImage(), simOptions);
    QVERIFY(sim);
    // Only ".img" arguments are resolved; other words pass unchanged.
    for (QString &argument : arguments)
        if (argument.endsWith(QLatin1String(".img")))
            argument = path(argument);
    CliRun cli;
    // The port is added after the command and its options.
    cli.start(arguments + QStringList{"-p", sim->devicePath()});
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), exitCode);
    const QJsonObject result = cli.results().value(0);
    QCOMPARE(cli.results().size(), 1);
    QCOMPARE(result.value("verified"), verified);
    // The time sits nested under "seconds"; a missing key reads as 0 and then fails the minimum.
    const double total = result.value("seconds").toObject().value("total").toDouble();
    QVERIFY2(total >= minimumTotal, qPrintable(QString::number(total)));
    QCOMPARE(backups().size(), backupCount);
    // The verdict line, whatever the outcome.
    QVERIFY(cli.err.contains((exitCode == 0 ? "OK " : "ERRORE ") + sim->devicePath().toUtf8() +
                             ", apparato 1: "));
}

// Builds a main() with a QCoreApplication and no GUI that runs every private slot in TestStation.
QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
