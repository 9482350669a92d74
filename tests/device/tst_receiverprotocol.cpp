/*
 * Checks the receiver protocol helpers from Qt Test data rows. A ReadyDetector is fed arrivals
 * through take(), one call per arrival, and must report ready exactly when the last byte received
 * so far is an upper-case K; reset() must clear that state. The request builders must produce a
 * command letter followed by raw address and value bytes.
 */
#include "receiverprotocol.h"

#include <QtTest>

using namespace ReceiverProtocol;

class TestReceiverProtocol : public QObject {
    Q_OBJECT
private slots:
    void readyWhenLastByteIsK_data();
    void readyWhenLastByteIsK();
    void buildsMessages_data();
    void buildsMessages();
};

void TestReceiverProtocol::readyWhenLastByteIsK_data()
{
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<bool>("ready");
    using L = QList<QByteArray>;
    QTest::newRow("nothing yet") << L{} << false;
    QTest::newRow("OK") << L{"OK"} << true;
    QTest::newRow("KO") << L{"KO"} << false;
    QTest::newRow("KO then OK") << L{"KO", "OK"} << true;
    QTest::newRow("K then CR") << L{"OK\r"} << false;
    QTest::newRow("lower-case k") << L{"ok"} << false;
    // A K inside an arrival does not count while other bytes follow it; the next arrival's final K
    // is what makes the detector ready.
    QTest::newRow("noise then OK") << L{QByteArray("\0\xffK\x13", 4), "OK"} << true;
    // An empty arrival adds no byte, so the K from the earlier arrival stays the last byte and the
    // detector stays ready.
    QTest::newRow("K then empty arrival") << L{"OK", ""} << true;
    QTest::newRow("K then more") << L{"OK", "x"} << false;
}

void TestReceiverProtocol::readyWhenLastByteIsK()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(bool, ready);
    ReadyDetector detector;
    bool lastAnswer = false;
    for (const QByteArray &bytes : arrivals)
        lastAnswer = detector.take(bytes);
    QCOMPARE(detector.isReady(), ready);
    // With no arrivals, take() is never called and lastAnswer keeps its false start value, so only
    // the detector's own state is compared.
    if (!arrivals.isEmpty())
        QCOMPARE(lastAnswer, ready);
    detector.reset();
    QVERIFY(!detector.isReady());
}

void TestReceiverProtocol::buildsMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("open read") << openReadRequest() << QByteArray("U");
    // The length is given wherever a byte is zero, because the QByteArray constructor otherwise
    // stops at the first NUL and the row would compare too few bytes.
    QTest::newRow("read 0") << readRequest(0) << QByteArray("R\0", 2);
    QTest::newRow("read 63") << readRequest(63) << QByteArray("R\x3f");
    QTest::newRow("write 0 = 0") << writeRequest(0, 0) << QByteArray("W\0\0", 3);
    QTest::newRow("write XON/XOFF") << writeRequest(0x11, 0x13) << QByteArray("W\x11\x13");
    QTest::newRow("write 255") << writeRequest(9, 0xFF) << QByteArray("W\x09\xff");
    QTest::newRow("end marker") << writeRequest(63, 90) << QByteArray("W?Z");
}

void TestReceiverProtocol::buildsMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, bytes);
    QCOMPARE(message, bytes);
}

QTEST_GUILESS_MAIN(TestReceiverProtocol)
#include "tst_receiverprotocol.moc"
