// Finding the operator's adapter: device files that go and come back in a temporary /dev, and
// the emulator's links.
#include "adapterfinder.h"
#include "k7simprocess.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// ShortLinkWait keeps the finder's wait for a by-id link short in tests that never make one.
// waitsForTheByIdLink sets ten minutes instead, so there only the link can end the wait.
// EventLimitMs is the upper bound each QTRY gives a signal before the test fails.
constexpr int EventLimitMs = 5000;
constexpr std::chrono::milliseconds ShortLinkWait{50};

// Missing parent folders are made first, so a path like root/dev/ttyUSB0 works even before dev
// exists. An existing file is truncated to empty. The result is false when the file cannot be
// opened for writing, and every caller checks it with QVERIFY.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Takes the SerialDeviceReport carried by the first recorded found signal. Callers must first have
// waited for at least one emission, because first() on an empty spy is not allowed.
SerialDeviceReport foundDevice(const QSignalSpy &spy)
{
    return spy.first().first().value<SerialDeviceReport>();
}

} // namespace

class TestAdapterFinder : public QObject {
    Q_OBJECT
private slots:
    // Without this registration, QSignalSpy could not record found's SerialDeviceReport argument,
    // and value<> in foundDevice could not read it back.
    void initTestCase() { qRegisterMetaType<SerialDeviceReport>(); }
    void unpluggedAndPluggedIn();
    void firstPluggedInIsFoundToo();
    void waitsForTheByIdLink();
    void otherFilesAndOnBoardPortsAreIgnored();
    void timeLimitEndsIt();
    void cancelledFinderStaysQuiet();
    void findsTheEmulatorsLink();
};

// ttyUSB0 and ttyACM3 exist before start. Removing ttyUSB0 must give exactly one deviceGone naming
// the path as seen from the root ("/dev/ttyUSB0") and no found. Putting the file back must give
// found, after which the finder has stopped by itself. With no by-id link present, stableLink
// falls back to the device path.
void TestAdapterFinder::unpluggedAndPluggedIn()
{
    QTemporaryDir root;
    const QString device = root.filePath(QStringLiteral("dev/ttyUSB0"));
    QVERIFY(touch(device));
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyACM3"))));
    AdapterFinder finder{SystemView(root.path())};
    finder.setLinkWait(ShortLinkWait);
    QSignalSpy gone(&finder, &AdapterFinder::deviceGone);
    QSignalSpy found(&finder, &AdapterFinder::found);
    finder.start();
    QVERIFY(finder.running());

    QVERIFY(QFile::remove(device));
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, EventLimitMs);
    QCOMPARE(gone.first().first().toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(found.size(), 0);
    QVERIFY(touch(device));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, EventLimitMs);
    QCOMPARE(foundDevice(found).devicePath, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(foundDevice(found).stableLink(), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(!finder.running());
}

// A device that appears after start, without any device having gone first, must be reported as
// found too.
void TestAdapterFinder::firstPluggedInIsFoundToo()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    AdapterFinder finder{SystemView(root.path())};
    finder.setLinkWait(ShortLinkWait);
    QSignalSpy found(&finder, &AdapterFinder::found);
    finder.start();
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyACM0"))));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, EventLimitMs);
    QCOMPARE(foundDevice(found).devicePath, QStringLiteral("/dev/ttyACM0"));
}

void TestAdapterFinder::waitsForTheByIdLink()
{
    // udev makes /dev/serial/by-id with the first adapter, just after the device file.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    AdapterFinder finder{SystemView(root.path())};
    finder.setLinkWait(std::chrono::minutes(10)); // only the link can end the wait
    QSignalSpy found(&finder, &AdapterFinder::found);
    finder.start();
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyUSB0"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev/serial/by-id"))));
    const QString link =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D-if00-port0");
    // The target is relative, as udev writes it: ../../ttyUSB0 seen from dev/serial/by-id leads to
    // dev/ttyUSB0. The report must carry the link as seen from the root, and stableLink must
    // prefer it over the device path.
    QVERIFY(::symlink("../../ttyUSB0", QFile::encodeName(root.path() + link).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, EventLimitMs);
    QCOMPARE(foundDevice(found).byIdLinks, QStringList{link});
    QCOMPARE(foundDevice(found).stableLink(), link);
}

// ttyS4, sda1, tty7 and the dangling ttyUSB9 link are all made before ttyUSB1. So the single found
// must name ttyUSB1, or one of the others was taken for an adapter.
void TestAdapterFinder::otherFilesAndOnBoardPortsAreIgnored()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    AdapterFinder finder{SystemView(root.path())};
    finder.setLinkWait(ShortLinkWait);
    QSignalSpy found(&finder, &AdapterFinder::found);
    finder.start();
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyS4"))));
    QVERIFY(touch(root.filePath(QStringLiteral("dev/sda1"))));
    QVERIFY(touch(root.filePath(QStringLiteral("dev/tty7"))));
    // A link to nothing is a device that has not come back.
    QVERIFY(::symlink("/nowhere", QFile::encodeName(root.filePath("dev/ttyUSB9")).constData()) ==
            0);
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyUSB1"))));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, EventLimitMs);
    QCOMPARE(foundDevice(found).devicePath, QStringLiteral("/dev/ttyUSB1"));
}

// A 50 ms limit is passed to start and no device ever appears. So timedOut must come exactly once,
// and the finder must then report that it no longer runs.
void TestAdapterFinder::timeLimitEndsIt()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    AdapterFinder finder{SystemView(root.path())};
    QSignalSpy timedOut(&finder, &AdapterFinder::timedOut);
    finder.start(50ms);
    QTRY_COMPARE_WITH_TIMEOUT(timedOut.size(), 1, EventLimitMs);
    QVERIFY(!finder.running());
}

// The spies on the cancelled finder stay attached to the end. A found or timedOut that it sent
// late, after its 100 ms limit, would therefore show up in the final counts.
void TestAdapterFinder::cancelledFinderStaysQuiet()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    AdapterFinder cancelled{SystemView(root.path())};
    cancelled.setLinkWait(ShortLinkWait);
    QSignalSpy found(&cancelled, &AdapterFinder::found);
    QSignalSpy timedOut(&cancelled, &AdapterFinder::timedOut);
    cancelled.start(100ms);
    cancelled.cancel();
    QVERIFY(!cancelled.running());
    // A second finder sees the device, and outlives the first one's time limit.
    AdapterFinder witness{SystemView(root.path())};
    witness.setLinkWait(200ms);
    QSignalSpy witnessFound(&witness, &AdapterFinder::found);
    witness.start();
    QVERIFY(touch(root.filePath(QStringLiteral("dev/ttyUSB0"))));
    QTRY_COMPARE_WITH_TIMEOUT(witnessFound.size(), 1, EventLimitMs);
    QCOMPARE(found.size(), 0);
    QCOMPARE(timedOut.size(), 0);
}

// The emulator is started before the finder, so its link already exists at start. Stopping it must
// make the finder report the device gone. A second emulator with the same arguments must make the
// link again, and found must follow.
void TestAdapterFinder::findsTheEmulatorsLink()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    const QString link = root.filePath(QStringLiteral("dev/ttyUSB0"));
    const QStringList arguments{QStringLiteral("--link"), link};
    auto emulator = std::make_unique<K7SimProcess>(arguments);
    QVERIFY2(emulator->start(), qPrintable(emulator->errorString()));

    AdapterFinder finder{SystemView(root.path())};
    finder.setLinkWait(ShortLinkWait);
    QSignalSpy gone(&finder, &AdapterFinder::deviceGone);
    QSignalSpy found(&finder, &AdapterFinder::found);
    finder.start();
    QVERIFY(emulator->stop()); // the emulator takes its link with it
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, EventLimitMs);
    // The old K7SimProcess is destroyed here, once it has been stopped, and the new one takes its
    // place.
    emulator = std::make_unique<K7SimProcess>(arguments);
    QVERIFY2(emulator->start(), qPrintable(emulator->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, EventLimitMs);
    QCOMPARE(foundDevice(found).devicePath, QStringLiteral("/dev/ttyUSB0"));
    // Both sides are resolved to canonical paths, so the check holds only if the link in the
    // temporary /dev leads to the device of the emulator now running.
    QCOMPARE(QFileInfo(link).canonicalFilePath(),
             QFileInfo(emulator->devicePath()).canonicalFilePath());
    QVERIFY(emulator->stop());
}

QTEST_GUILESS_MAIN(TestAdapterFinder)
#include "tst_adapterfinder.moc"
