/*
 * Tests BackupStore inside a private data folder that init creates fresh for each test and cleanup
 * drops. Copies land in RicevitoreK7/backups under names made of the time to the second, a number
 * counting the copies within that second, and an optional label taken from the source path. The
 * tests check naming, both listing orders, pruning down to BackupsKept and the refusal of a wrong
 * size or an unusable folder. Files the store did not name, such as golden.bin or notes.txt, must
 * survive and stay out of the listings.
 */
#include "backupstore.h"
#include "nativepath.h"
#include "scopedenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Always 64 bytes, the size the store accepts: wrongSizeIsRefused shows that 63 is refused. The
// fill byte tells copies apart when they are read back.
QByteArray image(char fill)
{
    return QByteArray(64, fill);
}

// An unreadable or missing file gives an empty array, so it never compares equal to a 64-byte
// image.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A QVERIFY failure inside this void helper marks the test failed but returns only from the
// helper, so the caller goes on. The default content is 64 zero bytes, the size of a real copy.
void touch(const QString &path, const QByteArray &bytes = QByteArray(64, '\0'))
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestBackupStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copiesOfOneSecondGetNumbers();
    void oldestBeyondTheLimitGo();
    void copyWithAnEarlierClockIsKept();
    void namesCarryTheirSource_data();
    void namesCarryTheirSource();
    void entriesNewestFirst();
    void unwritableFolderIsAnError();
    void wrongSizeIsRefused();

private:
    // Replaced in init and reset in cleanup, so every test starts with an empty backup folder.
    std::unique_ptr<PrivateDataFolder> m_data;
};

void TestBackupStore::init()
{
    m_data = std::make_unique<PrivateDataFolder>();
}

void TestBackupStore::cleanup()
{
    m_data.reset();
}

// Three copies stored at 07:05:04 on 2026-03-09 are numbered 1 to 3 within that second:
// 20260309-070504-1.bin, then -2 and -3. list() must return them in the order they were written.
void TestBackupStore::copiesOfOneSecondGetNumbers()
{
    const QDateTime when(QDate(2026, 3, 9), QTime(7, 5, 4));
    QStringList written;
    for (char fill : {'a', 'b', 'c'}) {
        const BackupResult result = BackupStore::store(image(fill), when);
        QVERIFY2(result.ok(), qPrintable(result.error));
        written.append(result.path);
    }
    QCOMPARE(QFileInfo(written[0]).fileName(), QStringLiteral("20260309-070504-1.bin"));
    QCOMPARE(QFileInfo(written[2]).fileName(), QStringLiteral("20260309-070504-3.bin"));
    QCOMPARE(QFileInfo(written[0]).absolutePath(),
             QDir(m_data->path()).filePath(QStringLiteral("RicevitoreK7/backups")));
    QCOMPARE(contents(written[1]), image('b'));
    QCOMPARE(BackupStore::list(), written);
    // No temporary file is left behind.
    QCOMPARE(QDir(BackupStore::directory()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestBackupStore::oldestBeyondTheLimitGo()
{
    QDir dir(BackupStore::directory());
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    // One second holding copies 1 to 12, so that "-10" sorts after "-9", then later seconds.
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0, 0));
    QStringList names;
    for (int n = 1; n <= 12; ++n)
        names.append(QStringLiteral("20260101-000000-%1.bin").arg(n));
    // Fills the rest of the folder with one copy per later second until there are exactly
    // BackupsKept names. The two stores below then push the count two above the limit.
    for (int i = 1; names.size() < BackupsKept; ++i)
        names.append(start.addSecs(i).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                     QStringLiteral("-1.bin"));
    for (const QString &name : names)
        touch(dir.filePath(name));
    touch(dir.filePath(QStringLiteral("golden.bin"))); // the operator's own file stays

    // Both copies carry the same time, a day after start, so the second is numbered 2 in that
    // second and must be the last in list().
    const BackupResult first = BackupStore::store(image('x'), start.addDays(1));
    const BackupResult second =
        BackupStore::store(image('y'), QStringLiteral("/dev/ttyUSB0"), start.addDays(1));
    QVERIFY(first.ok() && second.ok());

    const QStringList kept = BackupStore::list();
    QCOMPARE(kept.size(), BackupsKept);
    // Pruning must remove -1 and -2 from the first second and keep -3 and -10. Ordered as text,
    // -10, -11 and -12 would come before -2, and -10 would be removed in place of -2.
    QVERIFY(!QFile::exists(dir.filePath(names[0])));
    QVERIFY(!QFile::exists(dir.filePath(names[1])));
    QVERIFY(QFile::exists(dir.filePath(names[2])));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("20260101-000000-10.bin"))));
    QCOMPARE(kept.last(), second.path);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("golden.bin"))));
}

// The new copy is dated four years before every existing one. It must still be kept: the copy
// dropped is names[0], the oldest of those already there, and the count stays at BackupsKept.
void TestBackupStore::copyWithAnEarlierClockIsKept()
{
    // A full folder of copies made while the clock was ahead; then the clock is set right.
    QDir dir(BackupStore::directory());
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    const QDateTime ahead(QDate(2030, 1, 1), QTime(0, 0, 0));
    QStringList names;
    for (int i = 0; i < BackupsKept; ++i)
        names.append(ahead.addSecs(i).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                     QStringLiteral("-1.bin"));
    for (const QString &name : names)
        touch(dir.filePath(name));

    const BackupResult result = BackupStore::store(image('n'), ahead.addYears(-4));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(contents(result.path), image('n'));
    QCOMPARE(BackupStore::list().size(), BackupsKept);
    QVERIFY(!QFile::exists(dir.filePath(names[0])));
    QVERIFY(QFile::exists(dir.filePath(names[1])));
}

// Each row gives a source and the file name it must produce. "2" is kept as a label.
// "/dev/ttyUSB0" keeps only its last part, "ttyUSB0". In the by-id path, the Ä and the space each
// become "_". The byte that is not UTF-8 becomes "_". "/dev/" has nothing after its last slash, so
// it gets no label. The 300-character name is cut to 120 characters.
void TestBackupStore::namesCarryTheirSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fileName");

    const QString longName(300, QLatin1Char('p'));
    // clang-format off
    QTest::newRow("no source")     << QString()                     << "20260309-070504-1.bin";
    QTest::newRow("port number")   << QStringLiteral("2")           << "20260309-070504-1-2.bin";
    QTest::newRow("device path")   << QStringLiteral("/dev/ttyUSB0") << "20260309-070504-1-ttyUSB0.bin";
    QTest::newRow("stable link")   << QStringLiteral("/dev/serial/by-id/usb-FTDI_Ä1 B2-if00")
                                   << "20260309-070504-1-usb-FTDI__1_B2-if00.bin";
    QTest::newRow("byte not UTF-8") << NativePath::fromNative("/tmp/dev\xff")
                                    << "20260309-070504-1-dev_.bin";
    QTest::newRow("folder only")   << QStringLiteral("/dev/")       << "20260309-070504-1.bin";
    QTest::newRow("very long")     << QStringLiteral("/dev/") + longName
                                   << "20260309-070504-1-" + longName.left(120) + ".bin";
    // clang-format on
}

void TestBackupStore::namesCarryTheirSource()
{
    QFETCH(QString, source);
    QFETCH(QString, fileName);
    const QDateTime when(QDate(2026, 3, 9), QTime(7, 5, 4));

    const BackupResult result = BackupStore::store(image('s'), source, when);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(QFileInfo(result.path).fileName(), fileName);
    QCOMPARE(contents(result.path), image('s'));

    const QList<BackupEntry> entries = BackupStore::entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].path, result.path);
    QCOMPARE(entries[0].takenAt, when);
    QCOMPARE(entries[0].number, 1);
    // The label stands between "YYYYMMDD-HHMMSS-1-" and ".bin".
    const QString label = fileName.size() > 21 ? fileName.mid(18).chopped(4) : QString();
    QCOMPARE(entries[0].source, label);
}

// notes.txt and a name whose number is "x" are not copies, so neither may appear among the
// entries.
void TestBackupStore::entriesNewestFirst()
{
    QDir dir(BackupStore::directory());
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    touch(dir.filePath(QStringLiteral("notes.txt")));
    touch(dir.filePath(QStringLiteral("20260309-070504-x.bin"))); // not a copy's name

    // Two ports in one second count on from one another, so the later copy sorts after.
    const QDateTime second(QDate(2026, 3, 9), QTime(7, 5, 4));
    QStringList written;
    for (const QString &source : {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyUSB0"),
                                  QString(), QStringLiteral("/dev/ttyUSB1")}) {
        // The number counts every copy made in that second, whatever its source: four stores give
        // 1 to 4, with ttyUSB1 appearing as both 1 and 4.
        const BackupResult result = BackupStore::store(image('e'), source, second);
        QVERIFY2(result.ok(), qPrintable(result.error));
        written.append(QFileInfo(result.path).fileName());
    }
    QCOMPARE(written, (QStringList{"20260309-070504-1-ttyUSB1.bin", "20260309-070504-2-ttyUSB0.bin",
                                   "20260309-070504-3.bin", "20260309-070504-4-ttyUSB1.bin"}));
    QVERIFY(BackupStore::store(image('f'), second.addSecs(-60)).ok());
    QVERIFY(BackupStore::store(image('g'), second.addSecs(1)).ok());

    QStringList names;
    for (const BackupEntry &entry : BackupStore::entries())
        names.append(QFileInfo(entry.path).fileName());
    // The order is by time, newest first, and by number, highest first, within one second. So the
    // copy a second later leads, the one a minute earlier comes last, and number 4 is at index 1.
    QCOMPARE(names, (QStringList{"20260309-070505-1.bin", "20260309-070504-4-ttyUSB1.bin",
                                 "20260309-070504-3.bin", "20260309-070504-2-ttyUSB0.bin",
                                 "20260309-070504-1-ttyUSB1.bin", "20260309-070404-1.bin"}));
    const BackupEntry newest = BackupStore::entries().at(1);
    QCOMPARE(newest.number, 4);
    QCOMPARE(newest.source, QStringLiteral("ttyUSB1"));
    QCOMPARE(newest.takenAt, second);
}

void TestBackupStore::unwritableFolderIsAnError()
{
    // A file where the folder should be: nothing can be created below it.
    const QString blocker = QDir(m_data->path()).filePath(QStringLiteral("RicevitoreK7"));
    touch(blocker);
    // Creating the backups folder below a plain file fails, so the store must give an error text
    // and no path.
    const BackupResult result = BackupStore::store(image('a'));
    QVERIFY(!result.ok());
    QVERIFY(result.path.isEmpty());
    QVERIFY(!result.error.isEmpty());
}

void TestBackupStore::wrongSizeIsRefused()
{
    // One byte short is enough to be refused, and nothing may be written, so the folder stays
    // empty or absent.
    QVERIFY(!BackupStore::store(QByteArray(63, 'a')).ok());
    QVERIFY(BackupStore::list().isEmpty());
}

QTEST_GUILESS_MAIN(TestBackupStore)
#include "tst_backupstore.moc"
