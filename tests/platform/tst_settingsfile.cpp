/*
 * Checks the settings file that holds numbered serial ports under [PORTS] and the confirmed port
 * under [CONFIG]. One group edits the file through numberSerialPorts and
 * SettingsStore::writeValue, then compares the whole file byte for byte, so every line the edit
 * does not concern must survive as written. Another group writes lines by hand and reads them with
 * portDevicePath and readConfirmedPort to pin down how values are parsed. Further cases round-trip
 * values through the store and through QSettings, including bytes that are not UTF-8. One case
 * opens a serial link through a stored path that contains a comma.
 */
#include "nativepath.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "tempsettings.h"

#include <QSettings>
#include <QtTest>

namespace {

// The adapter path that numberSerialPorts is expected to give number 1 in every edit row.
const QString Adapter = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0");

// Creates the folder as needed and writes the bytes exactly; a failing QVERIFY here returns only
// from this helper, so the failure is recorded but the calling test goes on.
void writeSettingsFile(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

// Returns a marker rather than empty bytes for a missing file, so a missing file never compares
// equal to expected contents.
QByteArray settingsFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void editsKeepEveryOtherLine_data();
    void editsKeepEveryOtherLine();
    void valuesReadAsWritten_data();
    void valuesReadAsWritten();
    void valuesReadBackUnchanged_data();
    void valuesReadBackUnchanged();
    void pathWithCommaOpens();
    void confirmedPortReadsAsANumber_data();
    void confirmedPortReadsAsANumber();
};

void TestSettingsFile::editsKeepEveryOtherLine_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no file yet
    QTest::addColumn<QByteArray>("after");  // once a new adapter is numbered and port 3 confirmed

    // With no file, [PORTS] with the new COM1 comes first, then a blank line, then [CONFIG] with
    // Port.
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[PORTS]\n"
                                           "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
                                           "\n"
                                           "[CONFIG]\n"
                                           "Port=3\n");
    // COM1 goes right after the last key of the existing [PORTS], before its blank line and
    // closing comment; only Port's value changes elsewhere.
    QTest::newRow("comments and blank lines")
        << QByteArray("; K7 bench settings\n"
                      "# edited by hand\n"
                      "\n"
                      "[CONFIG]\n"
                      "; the bench port\n"
                      "Port=1\n"
                      "\n"
                      "[PORTS]\n"
                      "; the on-board port\n"
                      "COM2=/dev/ttyS1\n"
                      "\n"
                      "; end\n")
        << QByteArray("; K7 bench settings\n"
                      "# edited by hand\n"
                      "\n"
                      "[CONFIG]\n"
                      "; the bench port\n"
                      "Port=3\n"
                      "\n"
                      "[PORTS]\n"
                      "; the on-board port\n"
                      "COM2=/dev/ttyS1\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
                      "\n"
                      "; end\n");
    // Spaces around '=' stay as they were, but 'Port = 2 ' becomes 'Port = 3': the old value is
    // replaced together with its trailing space.
    QTest::newRow("commas, semicolons, quotes, spaces")
        << QByteArray("[PORTS]\n"
                      "COM2 = /dev/serial/by-id/usb-a,b-if00  \n"
                      "COM3=/tmp/k7;tty\n"
                      "COM4=\"/dev/quoted path\", \"x\"\n"
                      "[CONFIG]\n"
                      "Port = 2 \n")
        << QByteArray("[PORTS]\n"
                      "COM2 = /dev/serial/by-id/usb-a,b-if00  \n"
                      "COM3=/tmp/k7;tty\n"
                      "COM4=\"/dev/quoted path\", \"x\"\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
                      "[CONFIG]\n"
                      "Port = 3\n");
    // With no [PORTS] section, one is appended at the end after a new blank line; unknown sections
    // and keys are left alone.
    QTest::newRow("unknown keys and sections")
        << QByteArray("[General]\n"
                      "Theme=dark\n"
                      "[CONFIG]\n"
                      "Baud=2400\n"
                      "Port=1\n"
                      "Note=a, b; c\n"
                      "[Extra]\n"
                      "list=1,2,3\n")
        << QByteArray("[General]\n"
                      "Theme=dark\n"
                      "[CONFIG]\n"
                      "Baud=2400\n"
                      "Port=3\n"
                      "Note=a, b; c\n"
                      "[Extra]\n"
                      "list=1,2,3\n"
                      "\n"
                      "[PORTS]\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n");
    // The new line takes the file's CRLF ending, and the unterminated last line gets a CRLF before
    // COM1 is added after it.
    QTest::newRow("CRLF ends, no final line end")
        << QByteArray("[CONFIG]\r\nPort=1\r\n[PORTS]\r\nCOM2=/dev/x")
        << QByteArray("[CONFIG]\r\nPort=3\r\n[PORTS]\r\nCOM2=/dev/x\r\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\r\n");
    QTest::newRow("written by QSettings")
        << QByteArray("[CONFIG]\n"
                      "Port=1\n"
                      "\n"
                      "[PORTS]\n"
                      "COM2=\"/dev/a,b\"\n"
                      "COM3=/dev/c, /dev/d\n")
        << QByteArray("[CONFIG]\n"
                      "Port=3\n"
                      "\n"
                      "[PORTS]\n"
                      "COM2=\"/dev/a,b\"\n"
                      "COM3=/dev/c, /dev/d\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n");
    // Port, missing from [CONFIG], is added at its end; COM1 goes into the second [PORTS] after
    // COM2 and before the trailing comment, while the empty first [PORTS] stays untouched.
    QTest::newRow("empty section, section twice, no Port")
        << QByteArray("[PORTS]\n"
                      "\n"
                      "[CONFIG]\n"
                      "Other=1\n"
                      "[PORTS]\n"
                      "COM2=/dev/y\n"
                      "; trailing comment\n")
        << QByteArray("[PORTS]\n"
                      "\n"
                      "[CONFIG]\n"
                      "Other=1\n"
                      "Port=3\n"
                      "[PORTS]\n"
                      "COM2=/dev/y\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
                      "; trailing comment\n");
    // The byte order mark stays in front; a blank line already ends the file, so [PORTS] follows
    // it with no extra blank line added.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\nPort=1\n\n")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\nPort=3\n\n"
                      "[PORTS]\n"
                      "COM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n");
}

void TestSettingsFile::editsKeepEveryOtherLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TempSettings settings;
    if (!before.isEmpty())
        writeSettingsFile(settings.filePath(), before);

    // One adapter is offered; with no COM1 yet it is numbered 1, and the numbering is saved.
    const PortNumbering numbering = numberSerialPorts({{"/dev/ttyUSB0", Adapter, "USB UART"}});
    QVERIFY(numbering.saved);
    QCOMPARE(numbering.added, (QMap<int, QString>{{1, Adapter}}));
    QVERIFY(SettingsStore::writeValue(ApplicationName, QStringLiteral("CONFIG"),
                                      QStringLiteral("Port"), QStringLiteral("3")));
    QCOMPARE(settingsFileBytes(settings.filePath()), after);

    // Nothing new to number and the same port confirmed again: not a byte changes.
    QVERIFY(numberSerialPorts({{"/dev/ttyUSB0", Adapter, "USB UART"}}).added.isEmpty());
    QVERIFY(SettingsStore::writeValue(ApplicationName, QStringLiteral("CONFIG"),
                                      QStringLiteral("Port"), QStringLiteral("3")));
    QCOMPARE(settingsFileBytes(settings.filePath()), after);
    // After both rounds, storedPort reads '3' and port 1 still resolves to the adapter.
    QCOMPARE(settings.storedPort(), QStringLiteral("3"));
    QCOMPARE(portDevicePath(1), Adapter);
}

void TestSettingsFile::valuesReadAsWritten_data()
{
    QTest::addColumn<QByteArray>("line"); // under [PORTS]
    QTest::addColumn<QString>("com1");

    // clang-format off
    QTest::newRow("comma")             << QByteArray("COM1=/dev/a,b")          << "/dev/a,b";
    QTest::newRow("comma and space")   << QByteArray("COM1=/dev/a, b")         << "/dev/a, b";
    QTest::newRow("semicolon")         << QByteArray("COM1=/tmp/k7;tty")       << "/tmp/k7;tty";
    QTest::newRow("spaces around")     << QByteArray("COM1 =  /dev/x y \t")    << "/dev/x y";
    QTest::newRow("second equals")     << QByteArray("COM1==/dev/x")           << "=/dev/x";
    // A value quoted whole loses its quotes and has its escapes read; quotes that do not enclose
    // the whole value, or whose end quote is escaped, are kept raw.
    QTest::newRow("quoted")            << QByteArray("COM1=\"/dev/a, b;c\"")   << "/dev/a, b;c";
    QTest::newRow("quoted escapes")    << QByteArray("COM1=\"/dev/\\\"q\\\\\"") << "/dev/\"q\\";
    QTest::newRow("quoted hex escape") << QByteArray("COM1=\"/dev/\\x44x\"")   << "/dev/Dx";
    QTest::newRow("quoted non-ASCII")  << QByteArray("COM1=\"/dev/by-id/Ä 1\"") << "/dev/by-id/Ä 1";
    QTest::newRow("quotes not whole")  << QByteArray("COM1=\"/dev/a\", \"/dev/b\"") << "\"/dev/a\", \"/dev/b\"";
    QTest::newRow("escaped end quote") << QByteArray("COM1=\"/dev/a\\\"")      << "\"/dev/a\\\"";
    QTest::newRow("one quote")         << QByteArray("COM1=\"")                << "\"";
    QTest::newRow("backslash raw")     << QByteArray("COM1=C:\\dev\\n")        << "C:\\dev\\n";
    QTest::newRow("empty")             << QByteArray("COM1=")                  << "";
    // A commented-out key or one in another case does not count, so COM1 falls back to
    // '/dev/ttyS0'.
    QTest::newRow("commented out")     << QByteArray("; COM1=/dev/x")          << "/dev/ttyS0";
    QTest::newRow("other case")        << QByteArray("com1=/dev/x")            << "/dev/ttyS0";
    // When the key appears twice, the last one wins.
    QTest::newRow("last one counts")   << QByteArray("COM1=/dev/a\nCOM1=/dev/b") << "/dev/b";
    // Bytes that are not UTF-8 are compared through NativePath::fromNative, so the path must keep
    // the file's exact bytes.
    QTest::newRow("byte not UTF-8")    << QByteArray("COM1=/dev/k7\xff")        << NativePath::fromNative("/dev/k7\xff");
    QTest::newRow("quoted, not UTF-8") << QByteArray("COM1=\" /dev/k7\xe8\"")    << NativePath::fromNative(" /dev/k7\xe8");
    // clang-format on
}

void TestSettingsFile::valuesReadAsWritten()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, com1);
    TempSettings settings;
    // Port is written with spaces around it, yet storedPort must read a plain '2'.
    writeSettingsFile(settings.filePath(), "[CONFIG]\nPort= 2 \n[PORTS]\n" + line + "\n");
    QCOMPARE(portDevicePath(1), com1);
    QCOMPARE(settings.storedPort(), QStringLiteral("2"));
}

void TestSettingsFile::valuesReadBackUnchanged_data()
{
    QTest::addColumn<QString>("value");
    // QSettings escapes backslashes, quotes and control characters even outside quotes, and an
    // unquoted value is read as it stands: such values, absurd in a device path, read otherwise.
    QTest::addColumn<bool>("sameFromQSettings");

    // clang-format off
    QTest::newRow("plain")                   << QStringLiteral("/dev/ttyUSB0")          << true;
    QTest::newRow("comma, semicolon")        << QStringLiteral("/dev/a,b;c")            << true;
    QTest::newRow("inner spaces, non-ASCII") << QStringLiteral("/dev/by-id/usb-Ä1 B2")  << true;
    QTest::newRow("spaces around")           << QStringLiteral("  /dev/x ")             << true;
    QTest::newRow("empty")                   << QString()                               << true;
    QTest::newRow("wholly quoted")           << QStringLiteral("\"/dev/x\"")            << false;
    QTest::newRow("backslashes")             << QStringLiteral("C:\\x\\\"")           << false;
    QTest::newRow("control characters")      << QStringLiteral("/dev/a\nb\tc\x01" "7")   << false;
    // QSettings writes text: a byte that is not UTF-8 would reach its file as another.
    QTest::newRow("byte not UTF-8")          << NativePath::fromNative("/dev/k7\xff")  << false;
    QTest::newRow("quoted, not UTF-8")       << NativePath::fromNative(" /dev/\xe8\t") << false;
    QTest::newRow("pair, then a lone byte")  << NativePath::fromNative(" \xf0\x9f\x93\xbb\xff") << false;
    // clang-format on
}

void TestSettingsFile::valuesReadBackUnchanged()
{
    QFETCH(QString, value);
    QFETCH(bool, sameFromQSettings);
    TempSettings settings;
    QVERIFY(SettingsStore::writeValue(ApplicationName, QStringLiteral("PORTS"),
                                      QStringLiteral("COM2"), value));
    QCOMPARE(portDevicePath(2), value);
    // For a value that is not text, the file must hold its native bytes; only the trimmed core is
    // searched for, since the spaces around it may be stored otherwise.
    if (!NativePath::isText(value)) // the very bytes are in the file
        QVERIFY(
            settingsFileBytes(settings.filePath()).contains(NativePath::toNative(value).trimmed()));

    if (sameFromQSettings) {
        {
            // QSettings writes COM3 into the same file; the inner scope destroys it, which writes
            // the file out before portDevicePath reads it.
            QSettings qtSettings(settings.filePath(), QSettings::IniFormat);
            qtSettings.setValue(QStringLiteral("PORTS/COM3"), value);
        }
        QCOMPARE(portDevicePath(3), value);
    }
}

void TestSettingsFile::pathWithCommaOpens()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QTemporaryDir dir;
    // The link name carries a comma, a semicolon and a space and is written unquoted into the
    // file; the port must still open and carry a byte to the peer.
    const QString link = dir.filePath(QStringLiteral("usb-K7,bench;1 if00"));
    QVERIFY(QFile::link(peer.slavePath(), link));
    writeSettingsFile(settings.filePath(), "[PORTS]\nCOM2=" + link.toUtf8() + "\n");

    QSerialPortLink serial;
    serial.selectPort(2);
    serial.setLine(deviceLineSettings());
    QVERIFY2(serial.open(), qPrintable(serial.lastErrorString()));
    QVERIFY(serial.write("U"));
    QTRY_COMPARE(peer.received(), QByteArray("U"));
}

void TestSettingsFile::confirmedPortReadsAsANumber_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("port");

    // clang-format off
    QTest::newRow("number")          << QByteArray("[CONFIG]\nPort=3\n")       << 3;
    QTest::newRow("spaces around")   << QByteArray("[CONFIG]\nPort= 2 \t\n")  << 2;
    QTest::newRow("leading zero")    << QByteArray("[CONFIG]\nPort=04\n")      << 4;
    // Numbers that name no port are returned as they are: 7 and -1 come back unchanged.
    QTest::newRow("out of range")    << QByteArray("[CONFIG]\nPort=7\n")       << 7;
    QTest::newRow("negative")        << QByteArray("[CONFIG]\nPort=-1\n")      << -1;
    // 32767 still reads as itself, while 32768 reads as 0.
    QTest::newRow("16-bit limit")    << QByteArray("[CONFIG]\nPort=32767\n")   << 32767;
    QTest::newRow("beyond 16 bits")  << QByteArray("[CONFIG]\nPort=32768\n")   << 0;
    QTest::newRow("word")            << QByteArray("[CONFIG]\nPort=COM2\n")    << 0;
    QTest::newRow("trailing letter") << QByteArray("[CONFIG]\nPort=2x\n")      << 0;
    QTest::newRow("hexadecimal")     << QByteArray("[CONFIG]\nPort=0x2\n")     << 0;
    QTest::newRow("fraction")        << QByteArray("[CONFIG]\nPort=2.0\n")     << 0;
    QTest::newRow("empty")           << QByteArray("[CONFIG]\nPort=\n")        << 0;
    QTest::newRow("missing")         << QByteArray("[PORTS]\nCOM1=/dev/x\n")   << 0;
    // clang-format on
}

void TestSettingsFile::confirmedPortReadsAsANumber()
{
    QFETCH(QByteArray, file);
    QFETCH(int, port);
    TempSettings settings;
    writeSettingsFile(settings.filePath(), file);
    // readConfirmedPort's result is converted to int for the comparison with the row's value.
    QCOMPARE(int(readConfirmedPort()), port);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
