/*
 * Checks the port-map layer. numberSerialPorts gives new adapters COM numbers and writes them to
 * the settings file next to hand-written entries. When the settings folder cannot be written, the
 * numbers are still kept for the run. stableLinks maps canonical device paths to their links in a
 * by-id folder, and findSerialDevice matches a settings path to a present device through those
 * links. requestLowLatency fails on a pseudo-terminal without stopping the port from working.
 * TempSettings scopes every settings change to one test.
 */
#include "lowlatency.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "serialdevices.h"
#include "settingsstore.h"
#include "tempsettings.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This stable id has a space and a non-ASCII letter, so it tests that such a name survives the
// settings file.
const QString AdapterA =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_Ä1 B2-if00-port0");
const QString AdapterB = QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");

SerialDevice adapter(const QString &systemPath, const QString &stableId)
{
    return {systemPath, stableId, QStringLiteral("USB UART")};
}

// This is the folder that holds the settings file; the unwritable tests replace it with a plain
// file or make it read-only.
QString settingsFolder()
{
    return QFileInfo(SettingsStore::filePath(ApplicationName)).absolutePath();
}

QString settingsFileText()
{
    QFile file(SettingsStore::filePath(ApplicationName));
    // An unreadable file gives an empty string, so the contains checks below fail instead of
    // crashing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    void numbersAreWrittenBesideHandEntries();
    void unwritableSettingsKeepNumbersForTheRun_data();
    void unwritableSettingsKeepNumbersForTheRun();
    void stableLinksFollowAdapters();
    void lowLatencyRequestLeavesPseudoTerminalsWorking();
};

void TestPortMap::numbersAreWrittenBesideHandEntries()
{
    TempSettings settings;
    settings.setPortPath(3, QStringLiteral("/dev/k7-hand-written"));

    // Only AdapterA is present, and it takes 1, the lowest free number.
    const PortNumbering first = numberSerialPorts({adapter("/dev/ttyUSB0", AdapterA)});
    QVERIFY(first.saved);
    QCOMPARE(first.added, (QMap<int, QString>{{1, AdapterA}}));
    QCOMPARE(portDevicePath(1), AdapterA);
    // Number 2 has no entry, so portDevicePath falls back to /dev/ttyS1 for it.
    QCOMPARE(portDevicePath(2), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(portDevicePath(3), QStringLiteral("/dev/k7-hand-written"));
    const QString text = settingsFileText();
    // Only the ASCII tail of the stable id is matched, so the check does not depend on how the
    // file writes the space and the Ä.
    QVERIFY2(text.contains(QStringLiteral("COM1=")) && text.contains(QStringLiteral("B2-if00")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("COM3=/dev/k7-hand-written")));

    // The same adapter in another socket keeps its number; a second one gets the next free.
    QVERIFY(numberSerialPorts({adapter("/dev/ttyUSB1", AdapterA)}).added.isEmpty());
    // AdapterB gets 2 because 1 belongs to AdapterA and 3 to the hand entry.
    const PortNumbering second = numberSerialPorts({adapter("/dev/ttyUSB0", AdapterB)});
    QCOMPARE(second.added, (QMap<int, QString>{{2, AdapterB}}));
    QCOMPARE(portDevicePath(1), AdapterA);
    QCOMPARE(portDevicePath(3), QStringLiteral("/dev/k7-hand-written"));
}

void TestPortMap::unwritableSettingsKeepNumbersForTheRun_data()
{
    QTest::addColumn<bool>("folderIsAFile");
    QTest::newRow("settings folder is a file") << true;
    // Root ignores permission bits, so a 0500 folder would not block root's writes and that row is
    // left out.
    if (::geteuid() != 0) // permissions do not stop root
        QTest::newRow("read-only settings folder") << false;
}

void TestPortMap::unwritableSettingsKeepNumbersForTheRun()
{
    QFETCH(bool, folderIsAFile);
    TempSettings settings;
    const QByteArray folder = QFile::encodeName(settingsFolder());
    if (folderIsAFile) {
        // A plain file at the folder's path means the settings file cannot be created under it.
        QFile blocker(settingsFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(settingsFolder()));
        // Mode 0500 gives the owner read and search but no write.
        QCOMPARE(::chmod(folder.constData(), 0500), 0);
    }

    const PortNumbering numbering = numberSerialPorts({adapter("/dev/ttyUSB0", AdapterA)});
    // Saving fails, yet the number is reported and resolved. A second call adds nothing, so the
    // mapping is held in memory.
    QVERIFY(!numbering.saved);
    QCOMPARE(numbering.added, (QMap<int, QString>{{1, AdapterA}}));
    QCOMPARE(portDevicePath(1), AdapterA);
    QVERIFY(numberSerialPorts({adapter("/dev/ttyUSB0", AdapterA)}).added.isEmpty());
    // This confirms that the settings really cannot be written in both set-ups.
    QVERIFY(!SettingsStore::writeValue(ApplicationName, QStringLiteral("CONFIG"),
                                       QStringLiteral("Port"), QStringLiteral("1")));

    if (!folderIsAFile)
        ::chmod(folder.constData(), 0700);
}

void TestPortMap::stableLinksFollowAdapters()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Empty regular files serve as the device nodes that the links point at.
    for (const char *name : {"ttyUSB0", "ttyUSB1"}) {
        QFile device(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    const QString linkA = byId + QStringLiteral("/usb-FTDI_Ä1 B2-if00-port0");
    const QString linkB = byId + QStringLiteral("/usb-Prolific-if00-port0");
    // The relative target is resolved against the by-id folder, so it reaches ttyUSB0 in the
    // parent folder.
    QVERIFY(QFile::link(QStringLiteral("../ttyUSB0"), linkA));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("ttyUSB1")), linkB));
    // The link points at a path that does not exist, so stableLinks must skip it, which is why the
    // size is 2.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), byId + QStringLiteral("/usb-gone")));

    // canonicalFilePath resolves any links in the temporary path, so these keys match the ones
    // stableLinks builds.
    const QString usb0 = QFileInfo(dir.filePath(QStringLiteral("ttyUSB0"))).canonicalFilePath();
    const QString usb1 = QFileInfo(dir.filePath(QStringLiteral("ttyUSB1"))).canonicalFilePath();
    const QHash<QString, QString> links = stableLinks(byId);
    QCOMPARE(links.size(), 2);
    // Only file names are compared, since the link path stored in the map may be written
    // differently from linkA.
    QCOMPARE(QFileInfo(links.value(usb0)).fileName(), QFileInfo(linkA).fileName());
    QCOMPARE(QFileInfo(links.value(usb1)).fileName(), QFileInfo(linkB).fileName());
    QVERIFY(stableLinks(dir.filePath(QStringLiteral("no-such-folder"))).isEmpty());

    // A settings path that leads to the device through any link finds it.
    const QList<SerialDevice> devices{adapter(usb1, links.value(usb1))};
    // The one device has system path usb1 and stable id linkB. Both names find it, while linkA
    // leads to ttyUSB0, which is not in the list.
    QVERIFY(findSerialDevice(devices, linkB));
    QVERIFY(findSerialDevice(devices, usb1));
    QVERIFY(!findSerialDevice(devices, linkA));
    // A 5000-character path that matches nothing must simply return false.
    QVERIFY(!findSerialDevice(devices, QString(5000, QLatin1Char('x'))));
}

void TestPortMap::lowLatencyRequestLeavesPseudoTerminalsWorking()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));

    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    const int fd = ::open(QFile::encodeName(peer.slavePath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QVERIFY(!requestLowLatency(fd)); // a pseudo-terminal has no such mode
    ::close(fd);
    // An invalid descriptor must also be refused.
    QVERIFY(!requestLowLatency(-1));

    // The link opens by port number, so its path comes from the settings entry set here.
    settings.setPortPath(1, peer.slavePath());
    QSerialPortLink link;
    link.selectPort(1);
    link.setLine(deviceLineSettings());
    QVERIFY2(link.open(), qPrintable(link.lastErrorString()));
    QByteArray arrived;
    connect(&link, &SerialLink::dataArrived, this, [&] { arrived += link.readAll(); });
    peer.send("K");
    QTRY_COMPARE(arrived, QByteArray("K"));
    QVERIFY(link.write("U"));
    QTRY_COMPARE(peer.received(), QByteArray("U"));
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
