/*
 * Checks that a serial device held open by one QSerialPortLink refuses a second link, whether the
 * second link names it by the same path, by a symbolic link, or by a link to that link. The device
 * is the slave side of a PtyPeer pseudo-terminal. After the refusal, the test checks that the
 * holder still carries data both ways. Once the holder closes, the second link must open.
 */
#include "portopenreason.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "tempsettings.h"

#include <QtTest>

class TestPortLock : public QObject {
    Q_OBJECT
private slots:
    void deviceHeldUnderAnyName_data();
    void deviceHeldUnderAnyName();
};

void TestPortLock::deviceHeldUnderAnyName_data()
{
    QTest::addColumn<QString>("secondName"); // how the second program names the device

    QTest::newRow("same path") << QStringLiteral("same");
    QTest::newRow("symbolic link") << QStringLiteral("link");
    QTest::newRow("link to a link, as by-id") << QStringLiteral("by-id");
}

void TestPortLock::deviceHeldUnderAnyName()
{
    QFETCH(QString, secondName);
    TempSettings settings;
    PtyPeer peer;
    QVERIFY2(peer.isOpen(), qPrintable(peer.errorString()));
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyK7"));
    const QString byId = dir.filePath(QStringLiteral("usb-K7_bench-if00-port0"));
    QVERIFY(QFile::link(peer.slavePath(), link));
    // byId points at the link, not at the device, so resolving it takes two hops: byId, then link,
    // then the slave path.
    QVERIFY(QFile::link(link, byId));
    // The "same" and "link" rows pick their paths directly, and every other row value falls
    // through to the two-hop byId chain.
    const QString secondPath = secondName == QLatin1String("same")   ? peer.slavePath()
                               : secondName == QLatin1String("link") ? link
                                                                     : byId;

    QSerialPortLink first;
    first.selectDevicePath(peer.slavePath());
    first.setLine(deviceLineSettings());
    QVERIFY2(first.open(), qPrintable(first.lastErrorString()));

    QSerialPortLink second;
    second.selectDevicePath(secondPath);
    second.setLine(deviceLineSettings());
    QVERIFY(!second.open());
    QVERIFY(!second.isOpen());
    QCOMPARE(second.lastError(), LinkError::PortInUse);
    // Only the in-use wording of the message built by portOpenReason is checked, not the whole
    // text.
    QVERIFY(portOpenReason(second.lastError(), 0, secondPath, second.lastErrorString())
                .contains(QStringLiteral("è già in uso")));

    // The holder's line works on as before the second attempt.
    QByteArray arrived;
    // dataArrived may fire once per chunk, so the bytes are appended rather than assigned.
    connect(&first, &SerialLink::dataArrived, this, [&] { arrived += first.readAll(); });
    peer.send("K");
    QTRY_COMPARE(arrived, QByteArray("K"));
    QVERIFY(first.write("U"));
    QTRY_COMPARE(peer.received(), QByteArray("U"));

    first.close();
    // Closing the holder releases the device, so this open must succeed; this shows that the
    // earlier refusal came from the hold and not from the path.
    QVERIFY2(second.open(), qPrintable(second.lastErrorString()));
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_portlock.moc"
