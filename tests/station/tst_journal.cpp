// The journal of units: its CSV, and lines kept whole when several processes share the file.
#include "journal.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each of the two child writers appends this many lines, so the parent expects exactly 2 * 400 =
// 800 lines after the one header.
constexpr int LinesPerWriter = 400;
// How long the parent waits for each child process to finish before the check fails.
constexpr int RunLimitMs = 60000;
// When this variable is set, main runs the executable as a writer child instead of the tests; its
// value is "path|writer", split on the first '|'.
const char *const WriterVariable = "K7_TEST_JOURNAL_WRITER";
// The child that appends with the file size limited: the write is stored in part, as on a full
// disk.
const char *const LimitedWriterVariable = "K7_TEST_JOURNAL_LIMITED";

// A file that cannot be opened reads as an empty array, so a missing journal compares equal to an
// expected empty content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A line long enough that a write split in two would show: every field of it filled.
JournalEntry writerEntry(const QString &writer, int unit)
{
    // The before bytes are 64 copies of char(unit) and the serial is SN<unit>, so each unit's
    // hashes, before_image and serial differ and a line can be matched to the unit that wrote it.
    JournalEntry entry;
    // The current time differs between calls, which is why the concurrency check compares lines
    // only from their first comma on.
    entry.time = QDateTime::currentDateTime();
    entry.command = QStringLiteral("write");
    entry.port = writer;
    // The 200 padding characters push every line to several hundred bytes, well past the short
    // header.
    entry.device = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_%1-if00-port0")
                       .arg(QString(200, QLatin1Char('x')));
    entry.unit = unit;
    entry.result = QStringLiteral("ok");
    entry.before = QByteArray(64, char(unit));
    entry.image = QByteArray(64, 'Z');
    entry.backup = QStringLiteral("20261213-010203-%1-%2.bin").arg(unit).arg(writer);
    entry.seconds = 2.688;
    entry.station = QStringLiteral("linea-3");
    entry.operatorName = QStringLiteral("Rossi");
    entry.serial = QStringLiteral("SN%1").arg(unit);
    entry.unitId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    entry.written = 64;
    return entry;
}

// The child side of the concurrency test: appends its lines to the journal and exits.
int runWriter(const QString &path, const QString &writer)
{
    // Append is called on a const Journal and returns an empty string on success; the first
    // non-empty error ends the child with exit code 1, which the parent checks.
    const Journal journal(path);
    for (int unit = 1; unit <= LinesPerWriter; ++unit)
        if (!journal.append(writerEntry(writer, unit)).isEmpty())
            return 1;
    return 0;
}

} // namespace

// QTest::qExec runs these slots in declaration order, but only after main has decided that this
// process is not a writer child.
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
    void formulasAreWrittenInert_data();
    void formulasAreWrittenInert();
    void tornTailIsMovedAside_data();
    void tornTailIsMovedAside();
    void shortWriteLeavesTheFileAsItWas();
    void olderHeaderContinuesInAFileNextToIt();
    void notARegularFileIsRefused();
};

void TestJournal::fieldsAreQuotedOnlyWhenNeeded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    // A field is quoted only when it holds a comma, a quote, a LF or a CR; quotes inside are
    // doubled, an empty text stays empty with no quotes, and non-ASCII text becomes its UTF-8
    // bytes.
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
    // A fixed time at an offset of 3600 seconds (UTC+1), so the written offset can be checked
    // against the pattern below.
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
    // Written with three decimals, so 2.0004 becomes "2.000" in the seconds column.
    entry.seconds = 2.0004;
    entry.station = QStringLiteral("linea-3");
    entry.operatorName = QStringLiteral("Maria Rossi");
    entry.serial = QStringLiteral("A0042");
    entry.unitId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    entry.written = 55;

    const QByteArray line = Journal::line(entry);
    QVERIFY(line.endsWith("\r\n"));
    // The two-byte "\r\n" end is chopped before a plain comma split, which ignores quoting on
    // purpose.
    const QList<QByteArray> fields = line.chopped(2).split(',');
    // The port's comma is inside quotes, so it splits into one more piece than the header has.
    QCOMPARE(fields.size(), Journal::Header.count(',') + 2);
    // QDateTime equality compares instants, so the parsed time matches even if the offset is read
    // back differently.
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    QCOMPARE(time, entry.time);
    // Local time, and its offset written out.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                 .match(QString::fromLatin1(fields[0]))
                 .hasMatch(),
             fields[0].constData());
    // The wall-clock times must also agree once both are brought to the machine's local zone.
    QCOMPARE(time.toLocalTime().time(), entry.time.toLocalTime().time());
    // With the time dropped and the port split in two, every column after the port sits at the
    // same index in rest as in the header: unit is header column 4 and rest[4].
    const QByteArrayList rest = fields.mid(1);
    QCOMPARE(rest[0], QByteArray("write"));
    QCOMPARE(rest[1] + ',' + rest[2], QByteArray("\"/dev/k7,a\""));
    QCOMPARE(rest[3], QByteArray("/dev/serial/by-id/usb-x"));
    QCOMPARE(rest[4], QByteArray("3"));
    QCOMPARE(rest[5], QByteArray("failed"));
    QCOMPARE(rest[6], QByteArray("answerTimeout"));
    // An address of zero is written as "0"; the bare entry below, which sets no address, gets an
    // empty field instead.
    QCOMPARE(rest[7], QByteArray("0"));
    // The hash columns hold lowercase hex SHA-256 of the bytes, while before_image (rest[17])
    // holds the before bytes themselves as hex, 64 bytes giving 128 characters.
    QCOMPARE(rest[8], QCryptographicHash::hash(entry.before, QCryptographicHash::Sha256).toHex());
    QCOMPARE(rest[9], QCryptographicHash::hash(entry.image, QCryptographicHash::Sha256).toHex());
    QCOMPARE(rest[10], QByteArray("20261213-010203-1-k7_a.bin"));
    QCOMPARE(rest[11], QByteArray("2.000"));
    QCOMPARE(rest[12], QByteArray("linea-3"));
    QCOMPARE(rest[13], QByteArray("Maria Rossi"));
    QCOMPARE(rest[14], QByteArray("A0042"));
    QCOMPARE(rest[15], QByteArray("0f8fad5b-d9cb-469f-a165-70867728950e"));
    QCOMPARE(rest[16], QByteArray("55"));
    QCOMPARE(rest[17], entry.before.toHex());

    // What was not there stays empty rather than made up.
    JournalEntry bare;
    // Only time, command and result are set; after the time column, the 17 remaining columns are
    // all empty except command and result, so unit and written are not written as 0.
    bare.time = entry.time;
    bare.command = QStringLiteral("read");
    bare.result = QStringLiteral("ok");
    QCOMPARE(
        Journal::line(bare).chopped(2).split(',').mid(1),
        QByteArrayList({"read", "", "", "", "ok", "", "", "", "", "", "", "", "", "", "", "", ""}));
}

void TestJournal::headerOnlyWhenTheFileIsNew()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    Journal journal(path);
    // prepare() returns an empty string on success and an error text otherwise; on a new file it
    // writes exactly the header.
    QCOMPARE(journal.prepare(), QString());
    QCOMPARE(fileBytes(path),
             QByteArray("time,command,port,device,unit,result,failure,address,before_sha256,"
                        "image_sha256,backup,seconds,station,operator,serial,unit_id,written,"
                        "before_image\r\n"));
    // Preparing a file that already has the header must not add a second one, so the appends
    // follow the header directly.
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
    // Both children start together on a file that does not exist yet, so both may try to write the
    // header.
    for (const QString &writer : {QStringLiteral("A"), QStringLiteral("B")}) {
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(WriterVariable), path + QLatin1Char('|') + writer);
        process->setProcessEnvironment(environment);
        // The child is this same test binary; main sees WriterVariable in its environment and runs
        // runWriter instead of the tests.
        process->start(QCoreApplication::applicationFilePath(), {});
        writers.append(process);
    }
    for (QProcess *process : writers) {
        QVERIFY(process->waitForFinished(RunLimitMs));
        QCOMPARE(process->exitCode(), 0);
    }

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.startsWith(Journal::Header));
    // Splitting on '\n' leaves an empty piece after the final "\r\n", and each line keeps its
    // '\r'.
    QByteArrayList lines = bytes.mid(Journal::Header.size()).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), 2 * LinesPerWriter);
    QHash<QByteArray, int> nextUnit{{"A", 1}, {"B", 1}};
    for (const QByteArray &line : lines) {
        const QByteArrayList fields = line.split(',');
        // No writerEntry field holds a comma, so a plain split gives exactly the header's column
        // count.
        QCOMPARE(fields.size(), Journal::Header.count(',') + 1);
        QVERIFY(line.endsWith('\r'));
        // Column 2 is the port, which runWriter set to the writer's name, "A" or "B".
        const QByteArray writer = fields[2];
        QVERIFY2(nextUnit.contains(writer), line.constData());
        // Each writer's lines whole, and in the order it wrote them.
        const JournalEntry expected = writerEntry(QString::fromLatin1(writer), nextUnit[writer]++);
        // Compared from the first comma on, since the time column comes from the current time at
        // each call; the '\n' removed by the split is put back.
        QCOMPARE(line.mid(line.indexOf(',')) + '\n',
                 Journal::line(expected).mid(Journal::line(expected).indexOf(',')));
    }
}

void TestJournal::unwritableJournalIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("byPermissions");
    // A missing parent folder, a path that is a folder, a read-only file, and a folder without
    // write permission; the last two rely on permission checks.
    QTest::newRow("missing folder") << "no-such-folder/journal.csv" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("read-only file") << "read-only.csv" << true;
    QTest::newRow("read-only folder") << "locked/journal.csv" << true;
}

void TestJournal::unwritableJournalIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, byPermissions);
    // Root passes permission checks, so the permission rows would not fail for it.
    if (::geteuid() == 0 && byPermissions)
        QSKIP("permissions do not bind root");
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("locked")));
    // The read-only file holds just the header and must come out of prepare() byte for byte
    // unchanged.
    QFile readOnly(folder.filePath(QStringLiteral("read-only.csv")));
    QVERIFY(readOnly.open(QIODevice::WriteOnly));
    readOnly.write(Journal::Header);
    readOnly.close();
    QVERIFY(readOnly.setPermissions(QFile::ReadOwner));
    // r-x on the folder: it can be listed and entered, but no file can be created in it.
    QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::ExeOwner));

    Journal journal(folder.filePath(name));
    const QString error = journal.prepare();
    QVERIFY(error.startsWith(QStringLiteral("Impossibile scrivere nel registro")));
    // The error text names the path it was given.
    QVERIFY(error.contains(folder.filePath(name)));
    QCOMPARE(fileBytes(folder.filePath(QStringLiteral("read-only.csv"))), Journal::Header);
    // Gives the folder its write permission back before the temporary folder is removed.
    QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestJournal::formulasAreWrittenInert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "A0042"
                           << "A0042";
    // A text starting with =, +, -, @, a tab or an apostrophe gets one apostrophe in front; a sign
    // further in is left as it is.
    QTest::newRow("equals") << "=HYPERLINK(\"x\")"
                            << "'=HYPERLINK(\"x\")";
    QTest::newRow("plus") << "+39 02"
                          << "'+39 02";
    QTest::newRow("minus") << "-1+2"
                           << "'-1+2";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    // An apostrophe is doubled too, so dropping one leading apostrophe always gives back the
    // original text.
    QTest::newRow("apostrophe") << "'=1"
                                << "''=1";
    QTest::newRow("inside") << "a=b"
                            << "a=b";
    QTest::newRow("empty") << ""
                           << "";
    // One record per line, so that a torn line can be told by its missing end.
    QTest::newRow("line break") << "a\r\nb"
                                << "a  b";
}

// A reader gets the text back by dropping one leading apostrophe, whatever the text was.
void TestJournal::formulasAreWrittenInert()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    // Checked directly, then through a real append read back by Journal::read, in both the serial
    // and the operator columns.
    QCOMPARE(Journal::inertText(text), written);

    QTemporaryDir folder;
    Journal journal(folder.filePath(QStringLiteral("journal.csv")));
    QCOMPARE(journal.prepare(), QString());
    JournalEntry entry = writerEntry(QStringLiteral("1"), 1);
    entry.serial = text;
    entry.operatorName = text;
    QCOMPARE(journal.append(entry), QString());
    const JournalTable table = Journal::read(journal.path());
    QCOMPARE(table.rows.size(), 1);
    // The row must have as many cells as the header.
    QCOMPARE(table.rows[0].size(), table.header.size());
    QCOMPARE(table.rows[0][table.column(QStringLiteral("serial"))], written);
    QCOMPARE(table.rows[0][table.column(QStringLiteral("operator"))], written);
}

void TestJournal::tornTailIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("torn");
    // Rows: a whole line followed by the first 40 bytes of another, a header cut to 20 bytes, and
    // a file that ends cleanly.
    const QByteArray whole = Journal::line(writerEntry(QStringLiteral("1"), 1));
    QTest::newRow("torn line") << Journal::Header + whole + whole.left(40)
                               << Journal::Header + whole << whole.left(40);
    // With kept empty, the expected file is a full header plus the new line: the 20 bytes are
    // replaced, not extended.
    QTest::newRow("torn header") << Journal::Header.left(20) << QByteArray() << QByteArray();
    QTest::newRow("whole") << Journal::Header + whole << Journal::Header + whole << QByteArray();
}

// A crash or an older program left a line without its end: the next line starts on its own, the
// torn bytes are kept aside, and the operator is told.
void TestJournal::tornTailIsMovedAside()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, torn);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();

    Journal journal(path);
    QCOMPARE(journal.prepare(), QString());
    const JournalEntry entry = writerEntry(QStringLiteral("2"), 2);
    QString mended;
    // The mended out-parameter is checked below to stay empty, since the mending was already done
    // by prepare().
    QCOMPARE(journal.append(entry, &mended), QString());
    const QByteArray expected = (kept.isEmpty() ? Journal::Header : kept) + Journal::line(entry);
    QCOMPARE(fileBytes(path), expected);
    // Said once, when mended: by prepare() before any port opens.
    const bool wasTorn = !before.endsWith('\n');
    QCOMPARE(journal.notice().contains(QStringLiteral(".torn")), wasTorn);
    QVERIFY(mended.isEmpty());
    if (wasTorn) {
        const QByteArray aside = fileBytes(path + QStringLiteral(".torn"));
        // The aside file holds the bytes after the last '\n' plus a newline; for the torn header
        // lastIndexOf returns -1, so mid(0) keeps all 20 bytes.
        QCOMPARE(aside, before.mid(before.lastIndexOf('\n') + 1) + '\n');
        // For the torn header torn is empty, so only the line row tests this.
        QVERIFY(aside.startsWith(torn));
    }
    const JournalTable table = Journal::read(path);
    for (const QStringList &row : table.rows)
        QCOMPARE(row.size(), table.header.size());
}

// Started with its file size limited just past the header, the child's line is stored in part by
// the system; the file must come back to what it was.
void TestJournal::shortWriteLeavesTheFileAsItWas()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    Journal journal(path);
    QCOMPARE(journal.prepare(), QString());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets only the path; main limits its file size to the header plus 30 bytes, less
    // than one line.
    environment.insert(QString::fromLatin1(LimitedWriterVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(RunLimitMs));
    // The child exits 0 either way; whether its append failed is read from the error it printed.
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(child.readAllStandardOutput().contains("Impossibile scrivere nel registro"),
             "the child's append did not fail");
    // The file must hold exactly the header again: the bytes stored in part are gone.
    QCOMPARE(fileBytes(path), Journal::Header);
    // The parent, with no size limit, then appends normally, and its line follows the header
    // directly.
    QCOMPARE(journal.append(writerEntry(QStringLiteral("1"), 1)), QString());
    QCOMPARE(fileBytes(path), Journal::Header + Journal::line(writerEntry(QStringLiteral("1"), 1)));
}

// An older program's header is never rewritten: the lines go on in a file next to it, each file
// with one header that matches every line.
void TestJournal::olderHeaderContinuesInAFileNextToIt()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("journal.csv"));
    // An older header with only the first twelve columns, through seconds, and one data line under
    // it.
    const QByteArray older =
        "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
        "seconds\r\n2026-12-01T10:00:00+01:00,read,1,,,ok,,,,,,1.000\r\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(older);
    file.close();

    Journal journal(path);
    QCOMPARE(journal.prepare(), QString());
    // The continuation sits in the same folder with "-2" before the extension.
    const QString next = folder.filePath(QStringLiteral("journal-2.csv"));
    QCOMPARE(journal.path(), next);
    QVERIFY(journal.notice().contains(next));
    QCOMPARE(journal.append(writerEntry(QStringLiteral("1"), 1)), QString());
    // The older file keeps every byte.
    QCOMPARE(fileBytes(path), older);
    QCOMPARE(fileBytes(next), Journal::Header + Journal::line(writerEntry(QStringLiteral("1"), 1)));
    // value(1) gives an empty string when there are fewer than two entries, so that case fails the
    // comparison.
    QCOMPARE(Journal::continuations(path).value(1), next);

    Journal again(path); // the next run finds the same continuation
    QCOMPARE(again.prepare(), QString());
    QCOMPARE(again.path(), next);
}

void TestJournal::notARegularFileIsRefused()
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    // mkfifo returns 0 on success; 0600 gives the owner read and write.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Journal journal(fifo);
    // No reader on the FIFO: refused at once rather than waited for.
    QVERIFY(journal.prepare().startsWith(QStringLiteral("Impossibile scrivere nel registro")));
    // /dev/null exists and is writable but is not a regular file, so prepare() refuses it with its
    // own message.
    Journal device(QStringLiteral("/dev/null"));
    QVERIFY(device.prepare().contains(QStringLiteral("non è un file normale")));
}

int main(int argc, char *argv[])
{
    // Checked in this order: the limited child, then the writer child, then the tests; each mode
    // builds its own QCoreApplication.
    const QByteArray limited = qgetenv(LimitedWriterVariable);
    if (!limited.isEmpty()) {
        QCoreApplication app(argc, argv);
        // By default SIGXFSZ ends a process that writes past its size limit; ignored, the write is
        // stored in part or fails instead, and append can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both lowered, so the child cannot raise its limit again.
        const rlimit limit{rlim_t(Journal::Header.size() + 30),
                           rlim_t(Journal::Header.size() + 30)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const QString error =
            Journal(QString::fromLocal8Bit(limited)).append(writerEntry(QStringLiteral("1"), 1));
        // The error goes to standard output for the parent to search; a successful append prints
        // an empty line.
        std::printf("%s\n", error.toUtf8().constData());
        return 0;
    }
    const QByteArray writer = qgetenv(WriterVariable);
    if (!writer.isEmpty()) {
        QCoreApplication app(argc, argv);
        const QString job = QString::fromLocal8Bit(writer);
        // section(0, 0) is the text before the first '|', the path; section(1) is everything after
        // it, the writer's name.
        return runWriter(job.section(QLatin1Char('|'), 0, 0), job.section(QLatin1Char('|'), 1));
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
