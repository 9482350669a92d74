// k7cli report over a journal and the refusals of report and journal push, with no database.
#include "../cli/clirun.h"
#include "reportfixture.h"
#include "tempsettings.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

class TestReportCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void usageIsRefusedBeforeAnyWork_data();
    void usageIsRefusedBeforeAnyWork();
    void reportInEveryFormat();
    void svgIsDrawn();

private:
    // Holds what one k7cli run left behind: its exit code and all of standard output and standard
    // error. result() parses the whole of standard output as one JSON document and returns its
    // top-level object. Output that is not a JSON object gives an empty object, so a lookup on it
    // reads as absent rather than failing.
    struct Ran {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        QJsonObject result() const { return QJsonDocument::fromJson(out).object(); }
    };
    // Starts k7cli through CliRun and blocks until it ends. A run that never ends stops the whole
    // test binary with qFatal instead of failing one row, because its captured output would be
    // incomplete.
    Ran run(const QStringList &arguments)
    {
        CliRun cli;
        cli.start(arguments);
        if (!cli.finish())
            qFatal("k7cli did not finish");
        return {cli.process.exitCode(), cli.out, cli.err};
    }
    // The directory lives as long as the test object. The journal written in initTestCase
    // therefore stays on disk for every test function and is deleted with the object.
    QTemporaryDir m_dir;
    QString m_journal;
};

void TestReportCli::initTestCase()
{
    m_journal = m_dir.filePath(QStringLiteral("journal.csv"));
    QVERIFY(writeFile(m_journal, ReportFixtureJournal));
}

void TestReportCli::usageIsRefusedBeforeAnyWork_data()
{
    // Each row pairs arguments that must be refused with a fragment the refusal must print on
    // standard error. The test function expects exit code 2 for every row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString journal = QStringLiteral("--journal=") + m_journal;
    QTest::newRow("unknown grouping") << QStringList{"report", journal, "--by", "week"}
                                      << "--by vuole day, station, port oppure operator";
    QTest::newRow("not a date") << QStringList{"report", journal, "--from", "13/12/2026"}
                                << "--from vuole una data AAAA-MM-GG";
    QTest::newRow("from after to")
        << QStringList{"report", journal, "--from", "2026-12-13", "--to", "2026-12-12"}
        << "--from viene dopo --to";
    QTest::newRow("csv and json") << QStringList{"report", journal, "--csv", "--json"}
                                  << "--csv e --json si escludono";
    QTest::newRow("journal and database")
        << QStringList{"report", journal, "--database", "postgresql:///k7"}
        << "--journal e --database si escludono";
    QTest::newRow("missing journal")
        << QStringList{"report", "--journal", m_dir.filePath(QStringLiteral("none.csv"))}
        << "non esiste";
    QTest::newRow("journal without action") << QStringList{"journal"} << "journal vuole un'azione";
    QTest::newRow("journal pull") << QStringList{"journal", "pull"}
                                  << "Azione sconosciuta per journal: pull";
    QTest::newRow("push without a database")
        << QStringList{"journal", "push", journal} << "Nessun database indicato";
    // The address carries a password. The refusal must point to ~/.pgpass, and the test function
    // also requires that the password itself never appears on standard error.
    QTest::newRow("password in the address")
        << QStringList{"journal", "push", journal, "--database", "postgresql://k7:secret@db/k7"}
        << "~/.pgpass";
}

void TestReportCli::usageIsRefusedBeforeAnyWork()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    // The temporary settings hold no journal database. The "Nessun database indicato" row can
    // therefore only be satisfied by the missing --database option.
    TempSettings settings; // no [JOURNAL] Database=
    const Ran cli = run(arguments);
    QCOMPARE(cli.exitCode, 2);
    QVERIFY2(QString::fromUtf8(cli.err).contains(said), cli.err.constData());
    QVERIFY(!cli.err.contains("secret"));
}

void TestReportCli::reportInEveryFormat()
{
    const Ran text = run({"report", "--journal", m_journal, "--by", "station"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("postazione"), text.out.constData());
    QVERIFY(text.out.contains("Guasti per tipo"));
    // Column widths vary in the text table, so the totals row is matched with one or more spaces
    // between fields rather than an exact spacing.
    QVERIFY(QString::fromUtf8(text.out).contains(
        QRegularExpression(QStringLiteral("totale +7 +5 +3 +2 +2 +60.0 % +60.0 %"))));

    const Ran csv = run({"report", "--journal", m_journal, "--csv"});
    // CSV rows end in CR LF. The header is checked as the exact start of the output.
    QVERIFY(csv.out.startsWith("section,key,tries,units,programmed,failed,retests,"
                               "first_pass_yield,final_yield,count,cumulative_percent\r\n"));
    // The day row for 2026-12-12 has its ratios written to four decimals: 0.3333 is one in three
    // units and 0.6667 two in three. The last two fields stay empty on a day row.
    QVERIFY(csv.out.contains("day,2026-12-12,4,3,2,1,1,0.3333,0.6667,,\r\n"));

    const Ran json = run({"report", "--journal", m_journal, "--json", "--from", "2026-12-13"});
    // The JSON output must be exactly one line: the whole document followed by a single newline.
    QCOMPARE(json.out.count('\n'), 1);
    QVERIFY(containsJson(json.result(),
                         QJsonObject{{"command", "report"}, {"ok", true}, {"from", "2026-12-13"}}));
    QCOMPARE(json.result().value("total").toObject().value("units").toInt(), 3);
}

void TestReportCli::svgIsDrawn()
{
    const QString chart = m_dir.filePath(QStringLiteral("chart.svg"));
    const Ran cli = run({"report", "--journal", m_journal, "--by", "operator", "--svg", chart});
    QCOMPARE(cli.exitCode, 0);
    // The reader walks every node of the file. Each text node mentioning "Resa" is collected, and
    // hasError after the loop fails the test if the SVG is not well-formed XML.
    QXmlStreamReader xml(fileBytes(chart));
    QStringList titles;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::Characters &&
            xml.text().contains(QLatin1String("Resa")))
            titles.append(xml.text().toString());
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Yield by day even when the table is grouped by operator.
    QVERIFY(titles.contains(QStringLiteral("Resa per giorno (primo passaggio, finale)")));
    QVERIFY(fileBytes(chart).contains("2026-12-13 resa finale 66.7 %"));
}

QTEST_GUILESS_MAIN(TestReportCli)
#include "tst_reportcli.moc"
