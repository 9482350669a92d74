// The journal of units: its CSV, and lines kept whole when several processes share the file.
#include "journal.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LinesPerWriter = 400;
constexpr int RunLimitMs = 60000;
const char *const WriterVariable = "K7_TEST_JOURNAL_WRITER";

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A line long enough that a write split in two would show: every field of it filled.
JournalEntry writerEntry(const QString &writer, int unit)
{
    JournalEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.command = QStringLiteral("write");
    entry.port = writer;
    entry.device = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_%1-if00-port0")
                       .arg(QString(200, QLatin1Char('x')));
    entry.unit = unit;
    entry.result = QStringLiteral("ok");
    entry.before = QByteArray(64, char(unit));
    entry.image = QByteArray(64, 'Z');
    entry.backup = QStringLiteral("20261213-010203-%1-%2.bin").arg(unit).arg(writer);
    entry.seconds = 2.688;
    return entry;
}

// The child side of the concurrency test: appends its lines to the journal and exits.
int runWriter(const QString &path, const QString &writer)
{
    const Journal journal(path);
    for (int unit = 1; unit <= LinesPerWriter; ++unit)
        if (!journal.append(writerEntry(writer, unit)).isEmpty())
            return 1;
    return 0;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void fieldsAreQuotedOnlyWhenNeeded_data();
    void fieldsAreQuotedOnlyWhenNeeded();
    void lineHasTheColumnsInOrder();
    void headerOnlyWhenTheFileIsNew();
    void concurrentProcessesKeepLinesWhole();
    void unwritableJournalIsRefused_data();
    void unwritableJournalIsRefused();
};

void TestJournal::fieldsAreQuotedOnlyWhenNeeded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "COM1" << QByteArray("COM1");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote") << "say \"x\"" << QByteArray("\"say \"\"x\"\"\"");
    QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("carriage ret") << "a\rb" << QByteArray("\"a\rb\"");
    QTest::newRow("utf-8") << QString::fromUtf8("però") << QByteArray("per\xc3\xb2");
}

void TestJournal::fieldsAreQuotedOnlyWhenNeeded()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QCOMPARE(Journal::csvField(text), field);
}

void TestJournal::lineHasTheColumnsInOrder()
{
    JournalEntry entry;
    entry.time = QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), QTimeZone(3600));
    entry.command = QStringLiteral("write");
    entry.port = QStringLiteral("/dev/k7,a");
    entry.device = QStringLiteral("/dev/serial/by-id/usb-x");
    entry.unit = 3;
    entry.result = QStringLiteral("failed");
    entry.failure = QStringLiteral("answerTimeout");
    entry.address = 0;
    entry.before = QByteArray(64, '\x1e');
    entry.image = QByteArray(64, 'Z');
    entry.backup = QStringLiteral("20261213-010203-1-k7_a.bin");
    entry.seconds = 2.0004;

    const QByteArray line = Journal::line(entry);
    QVERIFY(line.endsWith("\r\n"));
    const QList<QByteArray> fields = line.chopped(2).split(',');
    // The port's comma is inside quotes, so it splits into one more piece than the header has.
    QCOMPARE(fields.size(), Journal::Header.count(',') + 2);
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    QCOMPARE(time, entry.time);
    // Local time, and its offset written out.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                 .match(QString::fromLatin1(fields[0]))
                 .hasMatch(),
             fields[0].constData());
    QCOMPARE(time.toLocalTime().time(), entry.time.toLocalTime().time());
    const QByteArrayList rest = fields.mid(1);
    QCOMPARE(rest[0], QByteArray("write"));
    QCOMPARE(rest[1] + ',' + rest[2], QByteArray("\"/dev/k7,a\""));
    QCOMPARE(rest[3], QByteArray("/dev/serial/by-id/usb-x"));
    QCOMPARE(rest[4], QByteArray("3"));
    QCOMPARE(rest[5], QByteArray("failed"));
    QCOMPARE(rest[6], QByteArray("answerTimeout"));
    QCOMPARE(rest[7], QByteArray("0"));
    QCOMPARE(rest[8], QCryptographicHash::hash(entry.before, QCryptographicHash::Sha256).toHex());
    QCOMPARE(rest[9], QCryptographicHash::hash(entry.image, QCryptographicHash::Sha256).toHex());
    QCOMPARE(rest[10], QByteArray("20261213-010203-1-k7_a.bin"));
    QCOMPARE(rest[11], QByteArray("2.000"));

    // What was not there stays empty rather than made up.
    JournalEntry bare;
    bare.time = entry.time;
    bare.command = QStringLiteral("read");
    bare.result = QStringLiteral("ok");
    QCOMPARE(Journal::line(bare).chopped(2).split(',').mid(1),
             QByteArrayList({"read", "", "", "", "ok", "", "", "", "", "", ""}));
}

void TestJournal::headerOnlyWhenTheFileIsNew()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    const Journal journal(path);
    QCOMPARE(journal.prepare(), QString());
    QCOMPARE(fileBytes(path),
             QByteArray("time,command,port,device,unit,result,failure,address,before_sha256,"
                        "image_sha256,backup,seconds\r\n"));
    QCOMPARE(journal.prepare(), QString()); // a second run on the same file
    const JournalEntry entry = writerEntry(QStringLiteral("1"), 1);
    QCOMPARE(journal.append(entry), QString());
    QCOMPARE(journal.append(entry), QString());
    QCOMPARE(fileBytes(path), Journal::Header + Journal::line(entry) + Journal::line(entry));
}

void TestJournal::concurrentProcessesKeepLinesWhole()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    // Both start on a file that does not exist yet: one header only.
    QList<QProcess *> writers;
    for (const QString &writer : {QStringLiteral("A"), QStringLiteral("B")}) {
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(WriterVariable), path + QLatin1Char('|') + writer);
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(), {});
        writers.append(process);
    }
    for (QProcess *process : writers) {
        QVERIFY(process->waitForFinished(RunLimitMs));
        QCOMPARE(process->exitCode(), 0);
    }

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.startsWith(Journal::Header));
    QByteArrayList lines = bytes.mid(Journal::Header.size()).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), 2 * LinesPerWriter);
    QHash<QByteArray, int> nextUnit{{"A", 1}, {"B", 1}};
    for (const QByteArray &line : lines) {
        const QByteArrayList fields = line.split(',');
        QCOMPARE(fields.size(), Journal::Header.count(',') + 1);
        QVERIFY(line.endsWith('\r'));
        const QByteArray writer = fields[2];
        QVERIFY2(nextUnit.contains(writer), line.constData());
        // Each writer's lines whole, and in the order it wrote them.
        const JournalEntry expected = writerEntry(QString::fromLatin1(writer), nextUnit[writer]++);
        QCOMPARE(line.mid(line.indexOf(',')) + '\n',
                 Journal::line(expected).mid(Journal::line(expected).indexOf(',')));
    }
}

void TestJournal::unwritableJournalIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("byPermissions");
    QTest::newRow("missing folder") << "no-such-folder/journal.csv" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("read-only file") << "read-only.csv" << true;
    QTest::newRow("read-only folder") << "locked/journal.csv" << true;
}

void TestJournal::unwritableJournalIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, byPermissions);
    if (::geteuid() == 0 && byPermissions)
        QSKIP("permissions do not bind root");
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("locked")));
    QFile readOnly(folder.filePath(QStringLiteral("read-only.csv")));
    QVERIFY(readOnly.open(QIODevice::WriteOnly));
    readOnly.write(Journal::Header);
    readOnly.close();
    QVERIFY(readOnly.setPermissions(QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::ExeOwner));

    const Journal journal(folder.filePath(name));
    const QString error = journal.prepare();
    QVERIFY(error.startsWith(QStringLiteral("Impossibile scrivere nel registro")));
    QVERIFY(error.contains(folder.filePath(name)));
    QCOMPARE(fileBytes(folder.filePath(QStringLiteral("read-only.csv"))), Journal::Header);
    QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int main(int argc, char *argv[])
{
    const QByteArray writer = qgetenv(WriterVariable);
    if (!writer.isEmpty()) {
        QCoreApplication app(argc, argv);
        const QString job = QString::fromLocal8Bit(writer);
        return runWriter(job.section(QLatin1Char('|'), 0, 0), job.section(QLatin1Char('|'), 1));
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
