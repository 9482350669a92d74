/*
 * Exercises QSerialPortLink against a pseudo-terminal peer. A device path is stored as a numbered
 * port in temporary settings; the link selects that number, takes the device line settings and
 * opens. Bytes are then checked arriving at the peer and coming back from it through dataArrived
 * and readAll. Other cases force each kind of open failure (missing path, unknown port number,
 * second opener, no free descriptors, no permission, overlong path) and check the LinkError and
 * message. The rest cover hang-up, close, output sent on close and the cap on unread input.
 */
#include "displaypath.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "tempsettings.h"

#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// All 256 byte values in ascending order, 0 through 255.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

} // namespace

class TestSerialPortLink : public QObject {
    Q_OBJECT
private slots:
    void passesBytesUnchangedBothWays_data();
    void passesBytesUnchangedBothWays();
    void opensThroughSymlink();
    void newlyOpenedPortStartsEmpty();
    void reportsWhyOpenFailed_data();
    void reportsWhyOpenFailed();
    void secondOpenOfSamePortIsInUse();
    void unreadableDeviceIsPermissionDenied();
    void outOfDescriptorsIsNamedSo();
    void hangUpIsReportedAsVanishedDevice();
    void closeEndsLinkQuietly();
    void closeSendsQueuedOutput();
    void longDevicePathIsShortenedOrRefused_data();
    void longDevicePathIsShortenedOrRefused();
    void unreadInputIsCapped();
};

// Stores the path as port 1 in the settings, selects that port and opens with the device line
// settings; it returns open's result and leaves any error in link.
static bool openOn(QSerialPortLink &link, TempSettings &settings, const QString &path)
{
    settings.setPortPath(1, path);
    link.selectPort(1);
    link.setLine(deviceLineSettings());
    return link.open();
}

void TestSerialPortLink::passesBytesUnchangedBothWays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Bytes that termios processing may act on, such as the XON and XOFF flow-control pair and CR
    // and LF translation, together with NUL and 0xFF, must pass untouched in both directions.
    QTest::newRow("NUL") << QByteArray(1, '\0');
    QTest::newRow("XON") << QByteArray(1, '\x11');
    QTest::newRow("XOFF") << QByteArray(1, '\x13');
    QTest::newRow("FF") << QByteArray(1, '\xff');
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("every byte") << everyByte();
}

void TestSerialPortLink::passesBytesUnchangedBothWays()
{
    QFETCH(QByteArray, bytes);
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink link;
    QVERIFY2(openOn(link, settings, peer.slavePath()), qPrintable(link.lastErrorString()));

    // First direction, link to peer: QTRY_COMPARE keeps the event loop running until the peer
    // holds the same bytes or the timeout runs out.
    QVERIFY(link.write(bytes));
    QTRY_COMPARE(peer.received(), bytes);

    QByteArray arrived;
    // Connected before the peer sends, so no arrival is missed; bytes are accumulated because they
    // may come in several chunks.
    connect(&link, &SerialLink::dataArrived, this, [&] { arrived += link.readAll(); });
    peer.send(bytes);
    QTRY_COMPARE(arrived, bytes);
}

void TestSerialPortLink::opensThroughSymlink()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QTemporaryDir dir;
    // The link gets a device-like name in a temporary folder and points at the peer's device file.
    const QString linkPath = dir.filePath(QStringLiteral("ttyK7"));
    QVERIFY(QFile::link(peer.slavePath(), linkPath));
    QSerialPortLink link;
    QVERIFY2(openOn(link, settings, linkPath), qPrintable(link.lastErrorString()));
    QVERIFY(link.write("R?"));
    QTRY_COMPARE(peer.received(), QByteArray("R?"));
}

void TestSerialPortLink::newlyOpenedPortStartsEmpty()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink link;
    QVERIFY(openOn(link, settings, peer.slavePath()));
    link.close();

    peer.send("stale OK"); // reaches the device file while the port is closed
    QVERIFY(openOn(link, settings, peer.slavePath()));
    QByteArray arrived;
    connect(&link, &SerialLink::dataArrived, this, [&] { arrived += link.readAll(); });
    peer.send("fresh");
    // Only 'fresh' may arrive: had the stale bytes been delivered too, arrived would start with
    // them and never equal 'fresh'.
    QTRY_COMPARE(arrived, QByteArray("fresh"));
}

void TestSerialPortLink::reportsWhyOpenFailed_data()
{
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("path");
    QTest::addColumn<LinkError>("error");
    QTest::newRow("missing path") << 1 << QStringLiteral("/nonexistent/ttyK7")
                                  << LinkError::NoSuchPort;
    // Rows with an empty path store nothing, so ports 0 and 5 have no device path at all.
    QTest::newRow("port 0") << 0 << QString() << LinkError::NoSuchPort;
    QTest::newRow("port 5") << 5 << QString() << LinkError::NoSuchPort;
}

void TestSerialPortLink::reportsWhyOpenFailed()
{
    QFETCH(int, portNumber);
    QFETCH(QString, path);
    QFETCH(LinkError, error);
    TempSettings settings;
    if (!path.isEmpty())
        settings.setPortPath(portNumber, path);
    QSerialPortLink link;
    link.selectPort(portNumber);
    link.setLine(deviceLineSettings());
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());
    QCOMPARE(link.lastError(), error);
    QVERIFY(!link.lastErrorString().isEmpty());
    // When a path was stored, the message must name it.
    if (!path.isEmpty())
        QVERIFY2(link.lastErrorString().contains(path), qPrintable(link.lastErrorString()));
}

void TestSerialPortLink::secondOpenOfSamePortIsInUse()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink first;
    QVERIFY(openOn(first, settings, peer.slavePath()));
    QSerialPortLink second;
    // The second link on the same device must fail as in use; it keeps its selection and line
    // settings, so once the first closes, a plain open succeeds.
    QVERIFY(!openOn(second, settings, peer.slavePath()));
    QCOMPARE(second.lastError(), LinkError::PortInUse);
    first.close();
    QVERIFY2(second.open(), qPrintable(second.lastErrorString()));
}

// With every descriptor taken, the port is not said to be in use by another program.
void TestSerialPortLink::outOfDescriptorsIsNamedSo()
{
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink link;
    // The device path is selected directly, without going through settings.
    link.selectDevicePath(peer.slavePath());
    link.setLine(deviceLineSettings());
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Descriptors are handed out lowest first: taking the free ones below the limit leaves none.
    rlimit low = before;
    // Only the soft limit is lowered, to 64; the hard limit stays, so the saved limit can be put
    // back.
    low.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    QList<int> taken;
    // Keeps opening until open fails, which leaves no descriptor for the link.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.append(fd);
    const bool opened = link.open();
    // Descriptors and limit are restored before any check, so a failing check cannot leave the
    // process without descriptors.
    for (const int fd : taken)
        ::close(fd);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
    QVERIFY(!opened);
    QVERIFY(link.lastError() != LinkError::PortInUse);
    // The message is checked for this exact phrase, which the out-of-descriptors text must
    // contain.
    QVERIFY2(link.lastErrorString().contains(QStringLiteral("file che può tenere aperti")),
             qPrintable(link.lastErrorString()));
}

void TestSerialPortLink::unreadableDeviceIsPermissionDenied()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    // Mode 0 removes all access to the device file.
    QVERIFY(::chmod(QFile::encodeName(peer.slavePath()).constData(), 0) == 0);
    settings.setPortPath(1, peer.slavePath());
    // Root opens anything: the open is tried as an ordinary user then, who must be able to use
    // the settings (QSettings locks the file even to read it).
    constexpr uid_t Nobody = 65534;
    const uid_t user = ::geteuid();
    if (user == 0) {
        // The settings file, its folder and that folder's parent are opened to 0777, so the
        // unprivileged user can still reach and lock the settings.
        const QString file = settings.filePath();
        const QString folder = QFileInfo(file).path();
        for (const QString &path : {folder + QStringLiteral("/.."), folder, file})
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        // Only the effective uid changes; the real and saved uids stay 0, so seteuid(0) can
        // restore root afterwards.
        QVERIFY(::seteuid(Nobody) == 0);
    }
    QSerialPortLink link;
    link.selectPort(1);
    link.setLine(deviceLineSettings());
    const bool opened = link.open();
    // Root is restored before the checks that can return early; for a non-root run the condition
    // is true at once.
    QVERIFY(user != 0 || ::seteuid(0) == 0);
    QVERIFY(!opened);
    QCOMPARE(link.lastError(), LinkError::PermissionDenied);
    QVERIFY2(link.lastErrorString().contains(peer.slavePath()), qPrintable(link.lastErrorString()));
}

void TestSerialPortLink::hangUpIsReportedAsVanishedDevice()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink link;
    QVERIFY(openOn(link, settings, peer.slavePath()));
    QSignalSpy failures(&link, &SerialLink::linkFailed);
    // The peer hangs up its side while the link is open.
    peer.hangUp();
    // Exactly one linkFailed must come, carrying DeviceVanished as its first argument; afterwards
    // the link is closed and refuses to write.
    QTRY_COMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).value<LinkError>(), LinkError::DeviceVanished);
    QVERIFY(!link.isOpen());
    QVERIFY(!link.write("R\0"));
}

void TestSerialPortLink::closeEndsLinkQuietly()
{
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QSerialPortLink link;
    QVERIFY(openOn(link, settings, peer.slavePath()));
    QSignalSpy closes(&link, &SerialLink::linkClosed);
    QSignalSpy failures(&link, &SerialLink::linkFailed);
    // A requested close emits linkClosed once and never linkFailed, and leaves nothing to read.
    link.close();
    QCOMPARE(closes.count(), 1);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.bytesWaiting(), 0);
    QVERIFY(link.readAll().isEmpty());
    // Closing again does nothing: the linkClosed count stays at 1.
    link.close();
    QCOMPARE(closes.count(), 1);
    QCOMPARE(failures.count(), 0);
}

void TestSerialPortLink::closeSendsQueuedOutput()
{
    TempSettings settings;
    PtyPeer peer;
    QSerialPortLink link;
    QVERIFY(openOn(link, settings, peer.slavePath()));
    // Closed before the event loop could pass the request on: it must still reach the receiver.
    QVERIFY(link.write(QByteArray("W?Z")));
    link.close();
    QTRY_COMPARE(peer.received(), QByteArray("W?Z"));
}

void TestSerialPortLink::longDevicePathIsShortenedOrRefused_data()
{
    QTest::addColumn<int>("length");
    // Lengths from 1000 characters up to 20 MiB, one of them just over MaxDevicePathLength; each
    // path gets '/dev/' in front.
    QTest::newRow("long, missing") << 1000;
    QTest::newRow("absurd") << int(MaxDevicePathLength) + 1;
    QTest::newRow("huge") << 20 * 1024 * 1024;
}

void TestSerialPortLink::longDevicePathIsShortenedOrRefused()
{
    QFETCH(int, length);
    TempSettings settings;
    QSerialPortLink link;
    const QString path = QStringLiteral("/dev/") + QString(length, QLatin1Char('x'));
    QVERIFY(!openOn(link, settings, path));
    QCOMPARE(link.lastError(), LinkError::NoSuchPort);
    // Whatever the length, the message stays under twice DisplayedDevicePathLength, so the path in
    // it must be cut; on failure only the first 300 characters are printed.
    QVERIFY2(link.lastErrorString().size() < 2 * DisplayedDevicePathLength,
             qPrintable(link.lastErrorString().left(300)));
}

void TestSerialPortLink::unreadInputIsCapped()
{
    TempSettings settings;
    PtyPeer peer;
    QSerialPortLink link;
    QVERIFY(openOn(link, settings, peer.slavePath()));
    QSignalSpy arrivals(&link, &SerialLink::dataArrived);
    // 64 rounds of 16 KiB offer up to 1 MiB, and sent sums what sendSome reports for each round.
    const QByteArray chunk(16 * 1024, 'F');
    qint64 sent = 0;
    // Nobody reads the port (the operator is editing): what it keeps stays small.
    for (int round = 0; round < 64; ++round) {
        sent += peer.sendSome(chunk);
        // Lets the link's read notifications run between rounds, so the link takes in data while
        // no one calls readAll.
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(arrivals.count() > 0);
    // At most 4096 bytes may wait, however much was sent.
    QVERIFY2(link.bytesWaiting() <= 4096, qPrintable(QString::number(link.bytesWaiting())));
    // sent above 4096 gives the cap check its meaning: more arrived than may be kept.
    QVERIFY(sent > 4096);
}

QTEST_GUILESS_MAIN(TestSerialPortLink)
#include "tst_serialportlink.moc"
