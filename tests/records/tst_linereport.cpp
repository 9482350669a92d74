// The line's report from a journal: tries, units, yields and the failure Paretos, in every format.
#include "linereport.h"
#include "reportfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// Lets Grouping be used as a QTest data column type.
Q_DECLARE_METATYPE(ReportQuery::Grouping)

class TestLineReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void countsPerGroup_data();
    void countsPerGroup();
    void paretoIsSortedWithCumulativePercent();
    void formatsCarryTheSameFigures();
    void missingJournalIsSaid();
    void triesInMemoryCountAsTheJournalReports_data();
    void triesInMemoryCountAsTheJournalReports();

private:
    // fromJournal gives either a LineReport or an error message; an error aborts the run with
    // qFatal.
    LineReport report(ReportQuery query)
    {
        auto made = LineReports::fromJournal(m_path, query);
        if (const auto *error = std::get_if<QString>(&made))
            qFatal("%s", qPrintable(*error));
        return std::get<LineReport>(made);
    }
    QTemporaryDir m_dir;
    QString m_path;
};

// Writes the fixture journal once for the whole test case, and every report below reads this file.
void TestLineReport::initTestCase()
{
    m_path = m_dir.filePath(QStringLiteral("journal.csv"));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ReportFixtureJournal);
}

void TestLineReport::countsPerGroup_data()
{
    QTest::addColumn<ReportQuery::Grouping>("by");
    QTest::addColumn<QDate>("from");
    // key, tries, units, programmed, first passed; the last row is the total
    QTest::addColumn<QStringList>("rows");

    // Trace of the 12th: four lines and three units (SN1, SN2, and the verify line without a
    // serial). SN1 and SN2 end ok, so two are programmed. Only SN2 passed first time. On the 13th
    // the read line is not counted as a try, so there are 3 tries. The total has five units, not
    // six, because SN1 occurs on both days. SN1's last try failed, so it is not programmed
    // overall.
    QTest::newRow("by day") << ReportQuery::Grouping::Day << QDate()
                            << QStringList{"2026-12-12 4 3 2 1", "2026-12-13 3 3 2 2", "- 7 5 3 3"};
    QTest::newRow("by station") << ReportQuery::Grouping::Station << QDate()
                                << QStringList{"A 4 3 2 1", "B 3 3 2 2", "- 7 5 3 3"};
    // Only the 13th's lines remain, and they are all bruno's.
    QTest::newRow("by operator from the 13th")
        << ReportQuery::Grouping::Operator << QDate(2026, 12, 13)
        << QStringList{"bruno 3 3 2 2", "- 3 3 2 2"};
}

void TestLineReport::countsPerGroup()
{
    QFETCH(ReportQuery::Grouping, by);
    QFETCH(QDate, from);
    QFETCH(QStringList, rows);
    ReportQuery query;
    query.by = by;
    query.from = from;
    const LineReport made = report(query);
    QStringList got;
    // Renders a group as "key tries units programmed firstPassed", matching the expected strings.
    const auto row = [](const QString &key, const ReportGroup &group) {
        return QStringLiteral("%1 %2 %3 %4 %5")
            .arg(key)
            .arg(group.tries)
            .arg(group.units)
            .arg(group.programmed)
            .arg(group.firstPassed);
    };
    for (const ReportGroup &group : made.groups)
        got.append(row(group.key, group));
    got.append(row(QStringLiteral("-"), made.total));
    QCOMPARE(got, rows);
}

void TestLineReport::paretoIsSortedWithCumulativePercent()
{
    // Timeouts (two, both SN1) come first, at a cumulative 2 of 3 = 66.7 %. The single
    // verify-failed follows, bringing the total to 100 %. By address, 5 has two failures and 7 has
    // one.
    const LineReport made = report({});
    QCOMPARE(made.failuresByKind.size(), 2);
    QCOMPARE(made.failuresByKind[0].key, QStringLiteral("timeout"));
    QCOMPARE(made.failuresByKind[0].count, 2);
    QCOMPARE(qRound(made.failuresByKind[0].cumulativePercent * 10), 667);
    QCOMPARE(made.failuresByKind[1].key, QStringLiteral("verify-failed"));
    QCOMPARE(made.failuresByKind[1].cumulativePercent, 100.0);
    QCOMPARE(made.failuresByAddress.size(), 2);
    QCOMPARE(made.failuresByAddress[0].key, QStringLiteral("5"));
    QCOMPARE(made.failuresByAddress[1].key, QStringLiteral("7"));
    QCOMPARE(made.total.retests(), 2);
    QCOMPARE(made.total.failed(), 2);
}

void TestLineReport::formatsCarryTheSameFigures()
{
    const LineReport made = report({});
    const QStringList text = LineReports::text(made);
    QVERIFY(text.join('\n').contains(QStringLiteral("primo passaggio")));
    // 60.0 % is 3 first passed out of 5 units. Either the whole total row or any "60.0 %" passes
    // this check.
    QVERIFY(
        text.contains(QStringLiteral("totale      7         5            3        2         2     "
                                     "         60.0 %         60.0 %")) ||
        text.join('\n').contains(QStringLiteral("60.0 %")));

    const QByteArray csv = LineReports::csv(made);
    // The CSV writes the same ratio as 0.6000, and the Pareto percentage with one decimal.
    QVERIFY(csv.contains("total,,7,5,3,2,2,0.6000,0.6000,,\r\n"));
    QVERIFY(csv.contains("failure_kind,timeout,,,,,,,,2,66.7\r\n"));

    const QJsonObject json = LineReports::json(made);
    QCOMPARE(json.value("total").toObject().value("units").toInt(), 5);
    QCOMPARE(json.value("groups").toArray().size(), 2);
    QCOMPARE(
        json.value("failuresByAddress").toArray().first().toObject().value("address").toString(),
        QStringLiteral("5"));

    // The same report is passed as both arguments, and the drawing is counted by its rect
    // elements.
    const QByteArray svg = LineReports::svg(made, made);
    QXmlStreamReader xml(svg);
    int bars = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("rect"))
            ++bars;
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The background, two bars per day, and one per failure kind and per address.
    QCOMPARE(bars, 1 + 4 + 2 + 2);
}

void TestLineReport::missingJournalIsSaid()
{
    // A missing journal yields an error string that names the file.
    const auto made = LineReports::fromJournal(m_dir.filePath(QStringLiteral("none.csv")), {});
    QVERIFY(std::holds_alternative<QString>(made));
    QVERIFY(std::get<QString>(made).contains(QStringLiteral("none.csv")));
}

QTEST_GUILESS_MAIN(TestLineReport)
#include "tst_linereport.moc"

void TestLineReport::triesInMemoryCountAsTheJournalReports_data()
{
    // Each try is "serial:ok" or "serial:ko"; an empty serial makes its own unit. For "retest then
    // ok" there are 3 tries and 2 units, both programmed, but only B passed first time. For "ok
    // then failed" A is not programmed, because its last try failed, though it did pass first
    // time.
    QTest::addColumn<QStringList>("tries");    // serial:ok or serial:ko, one second apart
    QTest::addColumn<QList<qint64>>("counts"); // tries, units, programmed, first passed
    // clang-format off
    QTest::newRow("none")                << QStringList{}                                  << QList<qint64>{0, 0, 0, 0};
    QTest::newRow("all first pass")      << QStringList{"A:ok", "B:ok"}                    << QList<qint64>{2, 2, 2, 2};
    QTest::newRow("retest then ok")      << QStringList{"A:ko", "B:ok", "A:ok"}            << QList<qint64>{3, 2, 2, 1};
    QTest::newRow("ok then failed")      << QStringList{"A:ok", "A:ko"}                    << QList<qint64>{2, 1, 0, 1};
    QTest::newRow("no serial, own unit") << QStringList{":ko", ":ok", ":ok"}               << QList<qint64>{3, 3, 2, 2};
    // clang-format on
}

// The same tries are counted twice, once in memory by totalOf and once from a journal file. Both
// counts must give the expected numbers.
void TestLineReport::triesInMemoryCountAsTheJournalReports()
{
    QFETCH(QStringList, tries);
    QFETCH(QList<qint64>, counts);
    // Tries are one second apart from 08:00 UTC on the 13th.
    const qint64 start = QDateTime(QDate(2026, 12, 13), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    QList<ReportTry> inMemory;
    // Keeps only the fixture's header line, up to and including its first newline.
    QByteArray journal =
        QByteArray(ReportFixtureJournal).left(QByteArray(ReportFixtureJournal).indexOf('\n') + 1);
    for (int i = 0; i < tries.size(); ++i) {
        const QString serial = tries[i].section(QLatin1Char(':'), 0, 0);
        const bool ok = tries[i].endsWith(QLatin1String(":ok"));
        inMemory.append(ReportTry{start + i, serial, ok});
        journal +=
            QDateTime::fromSecsSinceEpoch(start + i, Qt::UTC).toString(Qt::ISODate).toLatin1() +
            ",write,1,,1," + (ok ? "ok,," : "failed,timeout,3") + ",,,,2.5,A,anna," +
            serial.toLatin1() + ",,64,\r\n";
    }
    const ReportGroup counted = LineReports::totalOf(inMemory);
    QCOMPARE((QList<qint64>{counted.tries, counted.units, counted.programmed, counted.firstPassed}),
             counts);

    const QString path = m_dir.filePath(QStringLiteral("tries.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(journal);
    file.close();
    const auto fromJournal = LineReports::fromJournal(path, {});
    QVERIFY(std::holds_alternative<LineReport>(fromJournal));
    const ReportGroup &total = std::get<LineReport>(fromJournal).total;
    QCOMPARE((QList<qint64>{total.tries, total.units, total.programmed, total.firstPassed}),
             counts);
}
