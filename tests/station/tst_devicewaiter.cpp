// Waiting for an adapter to come back: a device path that disappears and reappears, folders too.
#include "devicewaiter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int EventLimitMs = 5000;

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TestDeviceWaiter : public QObject {
    Q_OBJECT
private slots:
    void pathAlreadyThereIsReportedLater();
    void comesBack_data();
    void comesBack();
    void linkToNothingIsNotPresent();
    void cancelledWaitStaysQuiet();
    void stableNameIsTheByIdLink();
};

void TestDeviceWaiter::pathAlreadyThereIsReportedLater()
{
    QTemporaryDir folder;
    const QString device = folder.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(touch(device));
    DeviceWaiter waiter;
    QSignalSpy present(&waiter, &DeviceWaiter::present);
    waiter.waitFor(device);
    QCOMPARE(present.size(), 0); // never inside the call
    QTRY_COMPARE_WITH_TIMEOUT(present.size(), 1, EventLimitMs);
    QVERIFY(!waiter.waiting());
}

void TestDeviceWaiter::comesBack_data()
{
    // The device's path under the temporary folder; every missing folder on the way is created
    // when it comes back, as udev creates /dev/serial/by-id for the first adapter.
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("asLink");
    QTest::newRow("a device file") << "ttyUSB0" << false;
    QTest::newRow("a link in its folder") << "by-id/usb-FTDI-A1B2" << true;
    QTest::newRow("a link whose folders went too") << "serial/by-id/usb-FTDI-A1B2" << true;
}

void TestDeviceWaiter::comesBack()
{
    QFETCH(QString, device);
    QFETCH(bool, asLink);
    QTemporaryDir folder;
    const QString path = folder.filePath(device);
    const QString target = folder.filePath(QStringLiteral("tty-target"));
    QVERIFY(touch(target));

    DeviceWaiter waiter;
    QSignalSpy present(&waiter, &DeviceWaiter::present);
    waiter.waitFor(path);
    // Nothing is there: it watches the nearest folder that exists and stays idle.
    QTRY_COMPARE_WITH_TIMEOUT(waiter.watchedFolder(), folder.path(), EventLimitMs);
    QCOMPARE(present.size(), 0);

    const QString parent = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(parent));
    QTRY_COMPARE_WITH_TIMEOUT(waiter.watchedFolder(), parent, EventLimitMs);
    QCOMPARE(present.size(), 0);
    QVERIFY(asLink ? QFile::link(target, path) : touch(path));
    QTRY_COMPARE_WITH_TIMEOUT(present.size(), 1, EventLimitMs);
    QVERIFY(!waiter.waiting());
    QCOMPARE(waiter.watchedFolder(), QString());
}

void TestDeviceWaiter::linkToNothingIsNotPresent()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("usb-FTDI-A1B2"));
    const QString target = folder.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(QFile::link(target, path)); // a stale link: the device behind it is gone
    DeviceWaiter waiter;
    QSignalSpy present(&waiter, &DeviceWaiter::present);
    waiter.waitFor(path);
    QTRY_COMPARE_WITH_TIMEOUT(waiter.watchedFolder(), folder.path(), EventLimitMs);
    QCOMPARE(present.size(), 0);
    QVERIFY(touch(target));
    QTRY_COMPARE_WITH_TIMEOUT(present.size(), 1, EventLimitMs);
}

void TestDeviceWaiter::cancelledWaitStaysQuiet()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ttyUSB0"));
    DeviceWaiter waiter;
    QSignalSpy present(&waiter, &DeviceWaiter::present);
    waiter.waitFor(path);
    QTRY_COMPARE_WITH_TIMEOUT(waiter.watchedFolder(), folder.path(), EventLimitMs);
    waiter.cancel();
    // A second waiter on the same folder tells when the first would have heard of it.
    DeviceWaiter witness;
    QSignalSpy witnessed(&witness, &DeviceWaiter::present);
    witness.waitFor(path);
    QTRY_COMPARE_WITH_TIMEOUT(witness.watchedFolder(), folder.path(), EventLimitMs);
    QVERIFY(touch(path));
    QTRY_COMPARE_WITH_TIMEOUT(witnessed.size(), 1, EventLimitMs);
    QCoreApplication::processEvents();
    QCOMPARE(present.size(), 0);
}

void TestDeviceWaiter::stableNameIsTheByIdLink()
{
    QTemporaryDir folder;
    const QString byId = folder.filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(byId));
    const QString device = folder.filePath(QStringLiteral("ttyUSB0"));
    const QString other = folder.filePath(QStringLiteral("ttyUSB1"));
    QVERIFY(touch(device));
    QVERIFY(touch(other));
    const QString link = byId + QStringLiteral("/usb-FTDI-A1B2");
    QVERIFY(QFile::link(device, link));

    QCOMPARE(stableDeviceName(device, byId), link);
    QCOMPARE(stableDeviceName(link, byId), link);
    QCOMPARE(stableDeviceName(other, byId), other); // no link: the path is all there is
    QCOMPARE(stableDeviceName(folder.filePath(QStringLiteral("gone")), byId),
             folder.filePath(QStringLiteral("gone")));
}

QTEST_GUILESS_MAIN(TestDeviceWaiter)
#include "tst_devicewaiter.moc"
