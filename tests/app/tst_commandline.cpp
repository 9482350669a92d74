/*
 * Checks how the program reads its command line, both through parseCommandLine directly and by
 * running the built program named by K7PROGRAMMER_PATH. The parser tests compare the request's
 * action, image file, station options and error text against tables of argument lists. The process
 * tests check that help, version and usage errors come out on the right stream with the right exit
 * code, even with no display. One more test checks that Qt's own options let the window start
 * instead of being refused.
 */
#include "commandline.h"
#include "nativepath.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using namespace k7programmer;
using Action = CommandLineRequest::Action;

// Every slot that has a _data partner runs once per row that partner adds, fetching the columns by
// name.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parsesArguments_data();
    void parsesArguments();
    void namesImageFile_data();
    void namesImageFile();
    void programAnswersOnTheRightStream_data();
    void programAnswersOnTheRightStream();
    void qtOptionsStartTheWindow();
    void stationOptions();
    void stationNamesKeepTheirBytes();
};

void TestCommandLine::stationOptions()
{
    const QString digest(64, QLatin1Char('A'));
    const CommandLineRequest request = parseCommandLine(
        {QStringLiteral("--station"), QStringLiteral("-i"), QStringLiteral("img.bin"),
         QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("-p"),
         QStringLiteral("/dev/ttyUSB3"), QStringLiteral("--count"), QStringLiteral("40"),
         QStringLiteral("--journal"), QStringLiteral("j.csv"), QStringLiteral("--operator"),
         QStringLiteral("Rossi"), QStringLiteral("--station-name"), QStringLiteral("linea-2"),
         QStringLiteral("--sha256"), digest, QStringLiteral("--no-sound")});
    QCOMPARE(request.action, Action::Run);
    const StationOptions &station = request.station;
    QVERIFY(station.requested);
    QCOMPARE(station.imageFile, QStringLiteral("img.bin"));
    // A repeated -p adds to the list in the order given, and a bare number and a device path are
    // both kept as they were typed.
    QCOMPARE(station.ports, (QStringList{QStringLiteral("1"), QStringLiteral("/dev/ttyUSB3")}));
    QCOMPARE(station.count, 40);
    QCOMPARE(station.journalFile, QStringLiteral("j.csv"));
    QCOMPARE(station.operatorName, QStringLiteral("Rossi"));
    QCOMPARE(station.stationName, QStringLiteral("linea-2"));
    // The digest is stored in lower case, whatever case it was typed in.
    QCOMPARE(station.sha256, digest.toLower());
    QVERIFY(!station.sound);
    // With --station the -i file goes into the station options, and the top-level image file stays
    // empty.
    QVERIFY(request.imageFile.isEmpty());
}

void TestCommandLine::stationNamesKeepTheirBytes()
{
    QByteArray program("k7programmer");
    QByteArray station("--station");
    QByteArray image("-i");
    // 0xFF and 0xE8 make these names invalid as UTF-8, so a text-only conversion of argv could not
    // give the same bytes back.
    QByteArray imageName("img\xff.bin");
    QByteArray journal("--journal");
    QByteArray journalName("j\xe8.csv");
    char *argv[] = {program.data(),   station.data(), image.data(),
                    imageName.data(), journal.data(), journalName.data()};
    // commandLineArguments gets argv as the process would, with the program name at index zero.
    const CommandLineRequest request = parseCommandLine(commandLineArguments(6, argv));
    QCOMPARE(request.action, Action::Run);
    QCOMPARE(NativePath::toNative(request.station.imageFile), imageName);
    QCOMPARE(NativePath::toNative(request.station.journalFile), journalName);
    // shown() writes the byte that cannot be decoded as an escaped hex pair, while toNative must
    // still give back the exact bytes.
    QCOMPARE(NativePath::shown(request.station.imageFile), QStringLiteral("img\\xFF.bin"));
}

void TestCommandLine::parsesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    // An empty value means only the action is checked; any other value must appear in the error
    // text.
    QTest::addColumn<QString>("errorNames"); // the argument the error message must name

    // The rows are plain ASCII, so Latin-1 turns each C string into the same characters.
    const auto args = [](std::initializer_list<const char *> list) {
        QStringList result;
        for (const char *argument : list)
            result << QString::fromLatin1(argument);
        return result;
    };
    // clang-format off
    QTest::newRow("nothing")              << QStringList()                                  << Action::Run        << QString();
    QTest::newRow("help")                 << args({"--help"})                               << Action::Help       << QString();
    QTest::newRow("short help")           << args({"-h"})                                   << Action::Help       << QString();
    QTest::newRow("version")              << args({"--version"})                            << Action::Version    << QString();
    QTest::newRow("short version")        << args({"-v"})                                   << Action::Version    << QString();
    // When both appear, help wins over version even though it comes later.
    QTest::newRow("help after version")   << args({"--version", "--help"})                  << Action::Help       << QString();
    QTest::newRow("qt platform")          << args({"-platform", "offscreen"})               << Action::Run        << QString();
    QTest::newRow("qt two dashes")        << args({"--platform", "xcb", "--reverse"})       << Action::Run        << QString();
    QTest::newRow("qt style forms")       << args({"-style", "Fusion", "-style=Fusion"})    << Action::Run        << QString();
    QTest::newRow("qt x11 options")       << args({"-display", ":1", "-geometry", "+0+0", "-nograb"}) << Action::Run << QString();
    // -qwindowtitle takes the next argument as its value, so this "--help" is a window title, not
    // a request for help.
    QTest::newRow("value that looks like help") << args({"-qwindowtitle", "--help"})        << Action::Run        << QString();
    // The Qt option and its value are skipped, and the --version after them is still honoured.
    QTest::newRow("qt then version")      << args({"-platform", "offscreen", "--version"})  << Action::Version    << QString();
    QTest::newRow("unknown long")         << args({"--bogus"})                              << Action::UsageError << QStringLiteral("--bogus");
    QTest::newRow("unknown short")        << args({"-x"})                                   << Action::UsageError << QStringLiteral("-x");
    // An unknown argument is reported even though --help follows it.
    QTest::newRow("unknown before help")  << args({"--port=1", "--help"})                   << Action::UsageError << QStringLiteral("--port=1");
    // -platform is accepted only with its value as a separate argument, unlike -style in the row
    // above.
    QTest::newRow("platform with =")      << args({"-platform=offscreen"})                  << Action::UsageError << QStringLiteral("-platform=offscreen");
    QTest::newRow("missing value")        << args({"-platform"})                            << Action::UsageError << QStringLiteral("-platform");
    // Only one file may be named, and the error names the second one.
    QTest::newRow("second file")          << args({"a.bin", "b.bin"})                       << Action::UsageError << QStringLiteral("b.bin");
    QTest::newRow("station")              << args({"--station"})                            << Action::Run        << QString();
    QTest::newRow("station help")         << args({"--station", "--help"})                  << Action::Help       << QString();
    // A station option without --station is refused, and the message names --station.
    QTest::newRow("station option alone") << args({"-p", "1"})                              << Action::UsageError << QStringLiteral("--station");
    // Station mode takes no positional file; its image comes from -i.
    QTest::newRow("station file")         << args({"--station", "a.bin"})                   << Action::UsageError << QStringLiteral("a.bin");
    // A count of zero is refused.
    QTest::newRow("station no count")     << args({"--station", "--count", "0"})            << Action::UsageError << QStringLiteral("--count");
    // A digest shorter than the full length is refused.
    QTest::newRow("station short sha")    << args({"--station", "--sha256", "abc"})         << Action::UsageError << QStringLiteral("--sha256");
    QTest::newRow("station no value")     << args({"--station", "-i"})                      << Action::UsageError << QStringLiteral("-i");
    // clang-format on
}

void TestCommandLine::parsesArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, errorNames);
    const CommandLineRequest request = parseCommandLine(arguments);
    QCOMPARE(request.action, action);
    // On failure QVERIFY2 prints the actual error text.
    if (!errorNames.isEmpty())
        QVERIFY2(request.error.contains(errorNames), qPrintable(request.error));
}

void TestCommandLine::namesImageFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("imageFile");
    // clang-format off
    QTest::newRow("none")                << QStringList()                                                  << QString();
    QTest::newRow("alone")               << QStringList{"golden.bin"}                                      << QStringLiteral("golden.bin");
    QTest::newRow("among qt options")    << QStringList{"-platform", "offscreen", "/tmp/a.bin", "-nograb"} << QStringLiteral("/tmp/a.bin");
    // A lone dash is taken as a file name, not as an option.
    QTest::newRow("dash is a file name") << QStringList{"-"}                                               << QStringLiteral("-");
    // "--" ends the options, so the "--help" after it is the file name.
    QTest::newRow("after --")            << QStringList{"--", "--help"}                                    << QStringLiteral("--help");
    // clang-format on
}

void TestCommandLine::namesImageFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, imageFile);
    const CommandLineRequest request = parseCommandLine(arguments);
    QCOMPARE(request.action, Action::Run);
    QCOMPARE(request.imageFile, imageFile);
}

void TestCommandLine::programAnswersOnTheRightStream_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardOutput"); // exact, or the start of it when it ends in "..."
    QTest::addColumn<QString>("standardError");

    // The trailing "..." makes compareText check only the start, here the first line of the usage
    // text.
    const QString usageStart = QStringLiteral("Uso: k7programmer [opzioni] [FILE]\n...");
    // clang-format off
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("k7programmer " K7_VERSION "\n") << QString();
    QTest::newRow("help")    << QStringList{QStringLiteral("--help")}    << 0 << usageStart                                 << QString();
    // An unknown option exits with 2, standard output stays empty, and standard error holds the
    // message, a blank line and then the usage text.
    QTest::newRow("unknown") << QStringList{QStringLiteral("--bogus")}   << 2 << QString()
                             << QStringLiteral("k7programmer: opzione sconosciuta: --bogus\n\nUso: k7programmer [opzioni] [FILE]\n...");
    // clang-format on
}

// The bytes are decoded as local 8-bit text. An expectation ending in "..." loses those three
// characters and is matched as a prefix; any other expectation, including an empty one, must match
// exactly.
static void compareText(const QByteArray &actual, const QString &expected)
{
    const QString text = QString::fromLocal8Bit(actual);
    if (expected.endsWith(QLatin1String("..."))) {
        const QString start = expected.chopped(3);
        QVERIFY2(text.startsWith(start), qPrintable(text));
    } else {
        QCOMPARE(text, expected);
    }
}

void TestCommandLine::programAnswersOnTheRightStream()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);

    // No display at all: these answers must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these three variables gone, Qt has neither a display nor a chosen platform plugin.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(K7PROGRAMMER_PATH), arguments);
    QVERIFY(program.waitForFinished(30000));
    // A crash ends with CrashExit, so this fails even if the exit code happened to match.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    compareText(program.readAllStandardOutput(), standardOutput);
    compareText(program.readAllStandardError(), standardError);
}

void TestCommandLine::qtOptionsStartTheWindow()
{
    // Pointing the XDG config and data homes at a fresh temporary folder keeps the started program
    // away from the user's real settings and data.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    // -platform offscreen lets the window open with no display, and -qwindowtitle is a Qt option
    // that takes a value.
    program.start(QStringLiteral(K7PROGRAMMER_PATH),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                   QStringLiteral("-qwindowtitle"), QStringLiteral("prova")});
    QVERIFY(program.waitForStarted(30000));
    // A refused command line ends at once; the program showing its splash keeps running.
    QVERIFY2(!program.waitForFinished(2000), program.readAllStandardError().constData());
    // The process is killed and waited for, so it does not outlive the test.
    program.kill();
    QVERIFY(program.waitForFinished(30000));
}

// The test objects themselves need no GUI, because every window here runs in a separate process.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
