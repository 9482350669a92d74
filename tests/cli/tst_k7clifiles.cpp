// k7cli without a receiver: its version and help, show and diff of image files, standard input
// and output, and what -o refuses before any port is opened.
#include "clirun.h"
#include "k7simprocess.h"
#include "tempsettings.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// exitCode stays -1 when the run does not finish, so any comparison with an expected exit code
// then fails.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Output that is not a JSON object parses to an empty object.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// k7cli with input on its standard input.
Run runCli(const QStringList &arguments, const QByteArray &input = {},
           StandardOutput output = StandardOutput::Read)
{
    CliRun cli;
    cli.start(arguments, input, output);
    // Returning {} keeps exitCode at -1 and both outputs empty.
    if (!cli.finish())
        return {};
    return {cli.process.exitCode(), cli.out, cli.err};
}

// memory is taken by value, so the caller's image stays unchanged; address must lie inside it.
QByteArray withByte(QByteArray memory, int address, int value)
{
    memory[address] = char(value);
    return memory;
}

// Puts JSON on one line for failure messages.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// QtTest calls init() before and cleanup() after every test function and every data row, so each
// row gets fresh settings and a fresh folder holding golden.bin.
class TestK7CliFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void versionIsOneLine();
    void helpIsItalian_data();
    void helpIsItalian();
    void manualPageNamesEveryOption_data();
    void manualPageNamesEveryOption();
    void diff_data();
    void diff();
    void standardInputReadOnce();
    void usageErrorsNameTheCommand_data();
    void usageErrorsNameTheCommand();
    void namesThatAreNotTextAreShownEscaped_data();
    void namesThatAreNotTextAreShownEscaped();
    void outputRefusedBeforeAnyPort_data();
    void outputRefusedBeforeAnyPort();
    void closedStandardOutputIsReported_data();
    void closedStandardOutputIsReported();

private:
    QString path(const QString &name) const { return m_files->filePath(name); }
    void writeFile(const QString &name, const QByteArray &bytes);

    // Held by unique_ptr so that init() can create them and cleanup() destroy them on every row.
    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestK7CliFiles::init()
{
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
    // golden.bin is the emulator's default memory: file A of each diff and the input of show.
    writeFile(QStringLiteral("golden.bin"), K7SimProcess::defaultMemory());
}

void TestK7CliFiles::cleanup()
{
    // A name the temporary folder could not remove.
    ::unlink((QFile::encodeName(m_files->path()) + '/' + OddName).constData());
    // The unlink above has to come before this reset, which removes the folder.
    m_files.reset();
    m_settings.reset();
}

void TestK7CliFiles::writeFile(const QString &name, const QByteArray &bytes)
{
    // The :: prefix calls the global helper and not this member, which would otherwise call
    // itself.
    QVERIFY(::writeFile(path(name), bytes));
}

void TestK7CliFiles::versionIsOneLine()
{
    const Run run = runCli({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    // K7_VERSION is a string literal joined at compile time, so the expected line is "k7cli ", the
    // version and one newline.
    QCOMPARE(run.out, QByteArray("k7cli " K7_VERSION "\n"));
    QVERIFY(run.err.isEmpty());
}

void TestK7CliFiles::helpIsItalian_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("general") << QStringList{"--help"};
    for (const char *command :
         {"ports", "read", "write", "verify", "restore", "show", "diff", "report", "journal"})
        QTest::newRow(command) << QStringList{command, "--help"};
}

void TestK7CliFiles::helpIsItalian()
{
    QFETCH(QStringList, arguments);
    const Run run = runCli(arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Uso: k7cli "));
    QVERIFY(run.out.contains("Codici di uscita:"));
    // No English word from a stock help text may remain in the Italian help.
    for (const char *english : {"Usage", "Options", "Arguments", "Displays", "Shows", "Exit"})
        QVERIFY2(!run.out.contains(english), english);
}

void TestK7CliFiles::manualPageNamesEveryOption_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command :
         {"ports", "read", "write", "verify", "restore", "show", "diff", "report", "journal"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

void TestK7CliFiles::manualPageNamesEveryOption()
{
    QFETCH(QString, command);
    QFile page(QStringLiteral(K7CLI_MANUAL));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll());
    QVERIFY2(manual.contains(QStringLiteral(".B k7cli %1").arg(command)), qPrintable(command));
    const Run run = runCli({command, QStringLiteral("--help")});
    // Only lowercase letters are captured, so "--no-journal" gives "no", and "\-\-no" then matches
    // the manual's escaped "\-\-no\-journal".
    static const QRegularExpression option(QStringLiteral("--([a-z]+)"));
    int found = 0;
    for (const auto &match : option.globalMatch(QString::fromUtf8(run.out))) {
        ++found;
        QVERIFY2(manual.contains(QStringLiteral("\\-\\-") + match.captured(1)),
                 qPrintable(match.captured(0)));
    }
    QVERIFY(found >= 3); // --json, --trace, --help at least
}

void TestK7CliFiles::diff_data()
{
    QTest::addColumn<QByteArray>("other");  // compared with the golden image
    QTest::addColumn<bool>("otherOnInput"); // given as "-" on standard input
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QJsonObject>("result"); // with --json
    QTest::addColumn<QStringList>("lines");  // without

    // Each row changes bytes of the golden image; differences exit with 3, and files that are not
    // images exit with 2.
    const QByteArray golden = K7SimProcess::defaultMemory();
    QTest::newRow("equal") << golden << false << 0
                           << json(R"({"ok":true,"equal":true,"parameters":[],"differences":[]})")
                           << QStringList{"I due file sono uguali."};
    // Byte 0 going from 30 to 31 is the alarm time in seconds, and the new image comes through
    // standard input as "-".
    QTest::newRow("alarm time, from standard input")
        << withByte(golden, 0, 31) << true << 3 << json(R"({"ok":false,"equal":false,
                    "parameters":[{"field":"alarmSeconds","a":30,"b":31}],
                    "differences":[{"address":0,"a":30,"b":31}]})")
        << QStringList{"Tempo Allarme: A 30 s, B 31 s",
                       "1 indirizzo diverso:", "  indirizzo 0: A 30, B 31"};
    // Bytes 20 and 40 belong to no parameter: the parameters compare equal, yet the exit code is
    // still 3.
    QTest::newRow("bytes no parameter uses")
        << withByte(withByte(golden, 20, 1), 40, 2) << false << 3 << json(R"({"parameters":[],
                    "differences":[{"address":20,"a":0,"b":1},{"address":40,"a":0,"b":2}]})")
        << QStringList{"Parametri uguali.", "2 indirizzi diversi:", "  indirizzo 20: A 0, B 1",
                       "  indirizzo 40: A 0, B 2"};
    // The strip codes are two bytes each: one changed byte is one changed parameter.
    QTest::newRow("last strip and tones")
        << withByte(withByte(golden, 7, 1), 8, 0) << false << 3
        << json(R"({"parameters":[{"field":"lastStrip","a":4096,"b":4097},
                                  {"field":"tones","a":"high","b":"low"}]})")
        << QStringList{"Ultimo codice strip: A 4096, B 4097", "Toni: A Toni Alti, B Toni Bassi",
                       "2 indirizzi diversi:", "  indirizzo 7: A 0, B 1",
                       "  indirizzo 8: A 1, B 0"};
    // One byte short of the golden image, or one byte over it, is refused as a file error with
    // exit code 2.
    QTest::newRow("a file of 63 bytes")
        << golden.left(63) << false << 2 << json(R"({"ok":false,"error":{"kind":"file"}})")
        << QStringList{};
    QTest::newRow("65 bytes on standard input")
        << golden + "Z" << true << 2 << json(R"({"error":{"kind":"file"}})") << QStringList{};
}

void TestK7CliFiles::diff()
{
    QFETCH(QByteArray, other);
    QFETCH(bool, otherOnInput);
    QFETCH(int, exitCode);
    QFETCH(QJsonObject, result);
    QFETCH(QStringList, lines);

    // other.bin is written even for rows that use standard input, where it is not used.
    writeFile(QStringLiteral("other.bin"), other);
    const QString second = otherOnInput ? QStringLiteral("-") : path(QStringLiteral("other.bin"));
    const QByteArray input = otherOnInput ? other : QByteArray();
    const QStringList arguments{QStringLiteral("diff"), path(QStringLiteral("golden.bin")), second};

    // Each row runs twice with the same input: once as JSON, once as text.
    const Run asJson = runCli(arguments + QStringList{QStringLiteral("--json")}, input);
    QCOMPARE(asJson.exitCode, exitCode);
    QVERIFY2(containsJson(asJson.json(), result), qPrintable(compact(asJson.json())));
    QCOMPARE(asJson.json().value("command").toString(), QStringLiteral("diff"));
    QCOMPARE(asJson.json().value("exitCode").toInt(), exitCode);

    const Run asText = runCli(arguments, input);
    QCOMPARE(asText.exitCode, exitCode);
    // When the file is refused, the text run prints nothing to standard output and gives the
    // reason on standard error.
    if (exitCode == 2) {
        QVERIFY(asText.out.isEmpty());
        QVERIFY(asText.err.contains("non è un'immagine della memoria"));
    } else {
        // SkipEmptyParts drops the empty piece after the final newline.
        QCOMPARE(QString::fromUtf8(asText.out).split('\n', Qt::SkipEmptyParts), lines);
    }
}

void TestK7CliFiles::standardInputReadOnce()
{
    const QByteArray golden = K7SimProcess::defaultMemory();
    // show reads standard input for "-" and reports "-" as the file name.
    const Run shown =
        runCli({QStringLiteral("show"), QStringLiteral("-"), QStringLiteral("--json")}, golden);
    QCOMPARE(shown.exitCode, 0);
    QVERIFY(containsJson(shown.json(), json(R"({"file":"-","parameters":{"alarmSeconds":30,
                                                "firstStrip":1,"lastStrip":4096}})")));

    // Naming standard input twice is a usage error with exit code 2, even when the input holds two
    // whole images.
    const Run twice =
        runCli({QStringLiteral("diff"), QStringLiteral("-"), QStringLiteral("-")}, golden + golden);
    QCOMPARE(twice.exitCode, 2);
    QVERIFY(twice.err.contains("una volta sola"));
}

void TestK7CliFiles::usageErrorsNameTheCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command"); // empty: no command k7cli knows
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"read", "--fast"} << "read"
                                    << "Opzione sconosciuta per read: --fast.";
    QTest::newRow("missing value") << QStringList{"verify", "-i"} << "verify"
                                   << "Manca il valore di -i.";
    QTest::newRow("switch with a value") << QStringList{"show", "x.bin", "--json=yes"} << "show"
                                         << "--json non vuole un valore.";
    QTest::newRow("one file for diff") << QStringList{"diff", "x.bin"} << "diff"
                                       << "diff vuole due file: FILE_A FILE_B.";
    QTest::newRow("count without repeat")
        << QStringList{"write", "-i", "x.bin", "--count", "2"} << "write"
        << "--count vale solo con --repeat.";
    QTest::newRow("unknown command") << QStringList{"erase"} << ""
                                     << "Comando sconosciuto: erase.";
}

// Every usage error exits with 2; only an unknown command leaves out the "command" field.
void TestK7CliFiles::usageErrorsNameTheCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QFETCH(QString, message);
    const Run run = runCli(arguments + QStringList{QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 2);
    const QJsonObject result = run.json();
    QCOMPARE(result.value("command").toString(), command);
    // Checks that the field is absent, not just empty, when the command is unknown.
    QCOMPARE(result.contains("command"), !command.isEmpty());
    QVERIFY(containsJson(result, {{"ok", false}, {"exitCode", 2}}));
    QVERIFY2(result.value("error").toObject().value("message").toString().startsWith(message),
             qPrintable(compact(result)));
}

void TestK7CliFiles::namesThatAreNotTextAreShownEscaped_data()
{
    QTest::addColumn<QString>("arguments"); // for the shell: "$N" is OddName
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("named");    // the result names it, shown as out\xFF.bin
    QTest::addColumn<bool>("madeFile"); // the file of that very name exists afterwards

    // A missing -i file fails with exit code 2 and names the file; an unknown port fails with 1;
    // only --journal creates the file.
    QTest::newRow("-i missing") << "write -p /dev/k7-no-such-tty -i \"$N\"" << 2 << true << false;
    QTest::newRow("-o, no port") << "read -p /dev/k7-no-such-tty -o \"$N\"" << 1 << false << false;
    QTest::newRow("--journal, no port")
        << "read -p /dev/k7-no-such-tty --journal \"$N\"" << 1 << false << true;
    QTest::newRow("-p missing") << "read -p \"$N\"" << 1 << true << false;
}

void TestK7CliFiles::namesThatAreNotTextAreShownEscaped()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, named);
    QFETCH(bool, madeFile);

    CliRun cli;
    // The arguments go through a shell in which "$N" expands to OddName inside the test's folder.
    cli.startWithOddName(arguments + QStringLiteral(" --json"), m_files->path());
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), exitCode);
    // In JSON the backslash is escaped itself, so standard output holds out\\xFF.bin while
    // standard error holds a single backslash.
    QCOMPARE(cli.out.contains(R"(out\\xFF.bin)"), named);
    QCOMPARE(cli.err.contains(R"(out\xFF.bin)"), named);
    // Never a byte replaced by U+FFFD, in what is said or in the names of files.
    QVERIFY2(!cli.out.contains("\xef\xbf\xbd") && !cli.err.contains("\xef\xbf\xbd"),
             cli.err.constData());
    // Lists the folder's names beginning with "out": there must be the raw name, or nothing at
    // all.
    QCOMPARE(namesIn(m_files->path(), "out"),
             madeFile ? QList<QByteArray>{OddName} : QList<QByteArray>{});
    if (madeFile)
        QVERIFY(nativeFileBytes(QFile::encodeName(m_files->path()) + '/' + OddName)
                    .startsWith("time,command,"));
}

void TestK7CliFiles::outputRefusedBeforeAnyPort_data()
{
    QTest::addColumn<QString>("output"); // a name in the test's folder, or an absolute path
    QTest::addColumn<QString>("reason");
    QTest::newRow("device node") << "/dev/null"
                                 << "non è un file normale";
    QTest::newRow("folder") << "folder"
                            << "è una cartella";
    QTest::newRow("fifo") << "fifo"
                          << "non è un file normale";
    QTest::newRow("read-only file") << "readonly.bin"
                                    << "è in sola lettura";
    QTest::newRow("missing folder") << "missing/out.bin"
                                    << "non esiste";
    QTest::newRow("link to nothing") << "dangling"
                                     << "collegamento a un file che non esiste";
}

void TestK7CliFiles::outputRefusedBeforeAnyPort()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    // Every possible target is made for each row, whichever one the row picks.
    QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(qPrintable(path(QStringLiteral("fifo"))), 0600), 0);
    writeFile(QStringLiteral("readonly.bin"), QByteArray("kept"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("readonly.bin")),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));
    // Absolute paths such as /dev/null are used as given; other names are taken inside the test's
    // folder.
    const QString target = output.startsWith(QLatin1Char('/')) ? output : path(output);

    // The port does not exist: reaching it would end in exit code 1, not 2.
    const Run run =
        runCli({QStringLiteral("read"), QStringLiteral("-p"), QStringLiteral("/dev/k7-no-such-tty"),
                QStringLiteral("-o"), target, QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 2);
    const QJsonObject error = run.json().value("error").toObject();
    QCOMPARE(error.value("kind").toString(), QStringLiteral("file"));
    QVERIFY2(error.value("message").toString().contains(reason), run.out.constData());
    // The refusal must leave each target as it was: /dev/null still a writable device, the fifo
    // not turned into a file, and the read-only file still holding "kept".
    QVERIFY(QFileInfo(QStringLiteral("/dev/null")).isWritable()); // still a device
    QCOMPARE(QFileInfo(path(QStringLiteral("fifo"))).isFile(), false);
    QFile kept(path(QStringLiteral("readonly.bin")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept"));
}

void TestK7CliFiles::closedStandardOutputIsReported_data()
{
    QTest::addColumn<bool>("readerGone"); // else standard output is closed
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("closed") << false << QByteArray("il flusso è stato chiuso");
    // Without the program ignoring SIGPIPE, its first result would kill it.
    QTest::newRow("reader gone") << true
                                 << QByteArray("il programma che riceveva i dati si è chiuso");
}

void TestK7CliFiles::closedStandardOutputIsReported()
{
    QFETCH(bool, readerGone);
    QFETCH(QByteArray, reason);
    // The StandardOutput mode sets how standard output is broken before show writes its results.
    const Run run = runCli({QStringLiteral("show"), path(QStringLiteral("golden.bin"))}, {},
                           readerGone ? StandardOutput::ReaderGone : StandardOutput::Closed);
    // Failing to write results is exit code 1, with the cause given on standard error.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Impossibile scrivere i risultati sullo standard output: " + reason),
             run.err.constData());
}

QTEST_GUILESS_MAIN(TestK7CliFiles)
#include "tst_k7clifiles.moc"
