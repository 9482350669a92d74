// Reading the unit journal by its header's names, from a byte offset, whole lines only.
#include "journalreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Twelve columns ending at seconds, with no serial column. NewHeader adds six more columns, and
// both end in CRLF.
const QByteArray OldHeader = "time,command,port,device,unit,result,failure,address,before_sha256,"
                             "image_sha256,backup,seconds\r\n";
const QByteArray NewHeader =
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds,station,operator,serial,unit_id,written,before_image\r\n";

// Holds the fields a test checks. serial stays std::nullopt when the line has no serial column,
// which the old-header rows rely on.
struct ReadLine {
    QByteArray time;
    std::optional<QByteArray> serial;
    QByteArray failure;
    QUuid id;
};

// Reads from the given byte offset and collects every line; the callback returns true to keep
// reading. The Progress (lines, offset, error) is written through the pointer.
QList<ReadLine> readAll(JournalReader &reader, qint64 offset, JournalReader::Progress *progress)
{
    QList<ReadLine> lines;
    *progress = reader.read(offset, [&lines](const JournalLine &line) {
        const auto serial = line.field(JournalColumn::Serial);
        lines.append({line.text(JournalColumn::Time).toByteArray(),
                      serial ? std::optional(serial->toByteArray()) : std::nullopt,
                      line.text(JournalColumn::Failure).toByteArray(), line.unitId()});
        return true;
    });
    return lines;
}

} // namespace

class TestJournalReader : public QObject {
    Q_OBJECT
private slots:
    void readsByTheHeadersNames_data();
    void readsByTheHeadersNames();
    void tornLastLineWaitsUntilWhole();
    void readsOnFromAnOffsetWithTheHeaderAtTheStart();
    void derivedIdsAreStableAndGivenIdsKept();
    void quotedFieldsKeepCommasQuotesAndLineBreaks();
    void timesAreReadAsInstants_data();
    void timesAreReadAsInstants();

private:
    // Each call truncates and rewrites the same journal.csv. If the write fails, qFatal aborts the
    // whole run.
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("journal.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            qFatal("cannot write the journal fixture");
        return path;
    }
    QTemporaryDir m_dir;
};

void TestJournalReader::readsByTheHeadersNames_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("hasSerial");
    QTest::addColumn<QByteArray>("lastFailure");

    QTest::newRow("old header: no serial column")
        << OldHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n"
        << 1 << false << QByteArray();
    QTest::newRow("new header")
        << NewHeader +
               "2026-12-13T07:00:00+01:00,write,1,,1,failed,timeout,3,,,,2.5,st,op,SN1,,,\r\n"
        << 1 << true << QByteArray("timeout");
    // Columns are found by header name in any order. This row uses LF endings and Z times.
    QTest::newRow("columns in another order")
        << QByteArray(
               "time,serial,failure,command,result\n"
               "2026-12-13T07:00:00Z,SN1,,write,ok\n2026-12-13T07:00:01Z,SN2,short,write,failed\n")
        << 2 << true << QByteArray("short");
    // A header line repeated in the body is not counted as a record, so two lines are read.
    QTest::newRow("header repeated later is skipped")
        << OldHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n" + OldHeader +
               "2026-12-13T07:00:05+01:00,write,1,,2,failed,timeout,,,,,2.5\r\n"
        << 2 << false << QByteArray("timeout");
    // A later header replaces the column names, so the line after NewHeader has a serial.
    QTest::newRow("a later header with more columns is followed")
        << OldHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n" + NewHeader +
               "2026-12-13T07:00:05+01:00,write,1,,2,failed,crc,,,,,2.5,st,op,SN9,,,\r\n"
        << 2 << true << QByteArray("crc");
    // Blank lines are not counted, yet the offset still reaches the last byte.
    QTest::newRow("empty lines ignored")
        << OldHeader + "\r\n2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n\r\n"
        << 1 << false << QByteArray();
}

void TestJournalReader::readsByTheHeadersNames()
{
    QFETCH(QByteArray, journal);
    QFETCH(int, lines);
    QFETCH(bool, hasSerial);
    QFETCH(QByteArray, lastFailure);
    JournalReader reader(write(journal));
    JournalReader::Progress progress;
    const QList<ReadLine> read = readAll(reader, 0, &progress);
    QVERIFY(progress.error.isEmpty());
    QCOMPARE(read.size(), lines);
    QCOMPARE(progress.lines, lines);
    // The offset counts every byte consumed, headers and blank lines included.
    QCOMPARE(progress.offset, journal.size());
    QCOMPARE(read.last().serial.has_value(), hasSerial);
    QCOMPARE(read.last().failure, lastFailure);
}

void TestJournalReader::tornLastLineWaitsUntilWhole()
{
    const QByteArray whole = OldHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5\r\n";
    // The torn line has no line end, so it is not delivered and the offset stops at the end of
    // whole.
    const QByteArray torn = "2026-12-13T07:00:09+01:00,write,1,,2,fai";
    const QString path = write(whole + torn);
    JournalReader reader(path);
    JournalReader::Progress progress;
    QCOMPARE(readAll(reader, 0, &progress).size(), 1);
    QCOMPARE(progress.offset, whole.size());

    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("led,timeout,,,,,2.5\r\n");
    file.close();
    // Reading on from the saved offset delivers the completed line, with its columns still named
    // by the header at the file's start.
    const QList<ReadLine> rest = readAll(reader, progress.offset, &progress);
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest.first().failure, QByteArray("timeout"));
    QCOMPARE(progress.offset, QFileInfo(path).size());
}

void TestJournalReader::readsOnFromAnOffsetWithTheHeaderAtTheStart()
{
    const QByteArray first =
        NewHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5,st,op,SN1,,,\r\n";
    const QString path =
        write(first + "2026-12-13T07:00:03+01:00,write,1,,2,ok,,,,,,2.5,st,op,SN2,,,\r\n");
    // A new reader that starts past the header still takes the column names from the file's first
    // line.
    JournalReader fresh(path);
    JournalReader::Progress progress;
    const QList<ReadLine> rest = readAll(fresh, first.size(), &progress);
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest.first().serial, std::optional(QByteArray("SN2")));
    // countLines does not count the header: two records from 0 and one from the offset.
    QCOMPARE(fresh.countLines(0).lines, 2);
    QCOMPARE(fresh.countLines(first.size()).lines, 1);
}

void TestJournalReader::derivedIdsAreStableAndGivenIdsKept()
{
    // A unit id given in the journal, kept as it stands in the third line.
    const QByteArray given = "2b1f0e3c-5a4d-4e7f-9a8b-1c2d3e4f5a6b";
    const QString path =
        write(NewHeader + "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5,st,op,SN1,,,\r\n" +
              "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5,st,op,SN2,,,\r\n" +
              "2026-12-13T07:00:00+01:00,write,1,,1,ok,,,,,,2.5,st,op,SN3," + given + ",,\r\n");
    JournalReader reader(path);
    JournalReader::Progress progress;
    const QList<ReadLine> once = readAll(reader, 0, &progress);
    JournalReader again(path);
    const QList<ReadLine> twice = readAll(again, 0, &progress);
    QCOMPARE(once.size(), 3);
    // Lines without a unit id get a derived one: the same line gives the same id in two separate
    // readers, and lines that differ in serial get different ids.
    QCOMPARE(once[0].id, twice[0].id);
    QVERIFY(once[0].id != once[1].id);
    QCOMPARE(once[2].id, QUuid::fromString(QLatin1String(given)));
}

void TestJournalReader::quotedFieldsKeepCommasQuotesAndLineBreaks()
{
    // The failure field is quoted and holds a comma, doubled quotes and a CRLF. The serial holds
    // SQL-like text.
    const QByteArray line =
        "2026-12-13T07:00:00+01:00,write,1,,1,failed,\"bad, \"\"very\"\"\r\nbad\",,,,,2.5,"
        "st,op,\"SN'; DROP TABLE k7_units;--\",,,\r\n";
    JournalReader reader(write(NewHeader + line));
    JournalReader::Progress progress;
    const QList<ReadLine> read = readAll(reader, 0, &progress);
    QCOMPARE(read.size(), 1);
    // The quoted CRLF stays inside the field and does not end the record; the doubled quotes
    // become single ones.
    QCOMPARE(read.first().failure, QByteArray("bad, \"very\"\r\nbad"));
    // The serial comes through byte for byte.
    QCOMPARE(read.first().serial, std::optional(QByteArray("SN'; DROP TABLE k7_units;--")));
}

void TestJournalReader::timesAreReadAsInstants_data()
{
    QTest::addColumn<QByteArray>("time");
    // The first four rows give the same instant: 07:14 at +01:00, 06:14 Z, and 01:14 at -05:00.
    // The 0.250 s fraction is dropped.
    QTest::addColumn<qint64>("seconds"); // -1: not a time
    QTest::newRow("UTC offset") << QByteArray("2026-12-13T07:14:00+01:00") << qint64(1797142440);
    QTest::newRow("Z") << QByteArray("2026-12-13T06:14:00Z") << qint64(1797142440);
    QTest::newRow("negative offset")
        << QByteArray("2026-12-13T01:14:00-05:00") << qint64(1797142440);
    QTest::newRow("fractions") << QByteArray("2026-12-13T06:14:00.250Z") << qint64(1797142440);
    // A time with no zone is rejected, as are an impossible month and plain words.
    QTest::newRow("no zone") << QByteArray("2026-12-13T06:14:00") << qint64(-1);
    QTest::newRow("month 13") << QByteArray("2026-13-13T06:14:00Z") << qint64(-1);
    QTest::newRow("words") << QByteArray("yesterday") << qint64(-1);
}

void TestJournalReader::timesAreReadAsInstants()
{
    QFETCH(QByteArray, time);
    QFETCH(qint64, seconds);
    const std::optional<qint64> read = journalEpochSeconds(time);
    // A rejected time compares as -1.
    QCOMPARE(read.value_or(-1), seconds);
    // Any accepted time must also equal Qt's own ISO parse of the same text.
    if (read)
        QCOMPARE(
            *read,
            QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs).toSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestJournalReader)
#include "tst_journalreader.moc"
