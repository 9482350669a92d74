// The exchange's ordering rules, on an in-memory link that delivers bytes exactly when told.
#include "receiverexchange.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

class MemoryLink : public SerialLink {
public:
    bool isOpen() const override { return m_open; }
    bool open() override { return m_open = true; }
    void close() override
    {
        if (!std::exchange(m_open, false))
            return;
        m_input.clear();
        emit linkClosed();
    }
    void selectPort(int portNumber) override { m_port = portNumber; }
    int selectedPort() const override { return m_port; }
    void setLine(const LineSettings &) override {}
    qint64 bytesWaiting() const override { return m_input.size(); }
    QByteArray readAll() override { return std::exchange(m_input, {}); }
    bool write(const QByteArray &bytes) override
    {
        if (!m_open || failWrites)
            return false;
        written.append(bytes);
        return true;
    }
    LinkError lastError() const override { return LinkError::IoFailure; }
    QString lastErrorString() const override { return QStringLiteral("write refused"); }

    void deliver(const QByteArray &bytes)
    {
        m_input += bytes;
        emit dataArrived();
    }

    QList<QByteArray> written;
    bool failWrites = false;

private:
    bool m_open = true;
    int m_port = 0;
    QByteArray m_input;
};

} // namespace

class TestExchangeLogic : public QObject {
    Q_OBJECT
private slots:
    void startEmitsNothingBeforeReturning();
    void byteBeforeFirstWriteIsNoAcknowledgement();
    void abandonInsideSlotStopsAtOnce();
    void refusedWriteFailsNamingAddress();
};

void TestExchangeLogic::startEmitsNothingBeforeReturning()
{
    MemoryLink link;
    ReceiverExchange exchange(link);
    QSignalSpy ready(&exchange, &ReceiverExchange::readyReceived);
    link.deliver("OK"); // waiting before LOAD started
    exchange.startLoad();
    QCOMPARE(ready.count(), 0);
    QVERIFY(link.written.isEmpty());
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(link.written, (QList<QByteArray>{"U", QByteArray("R\0", 2)}));
}

void TestExchangeLogic::byteBeforeFirstWriteIsNoAcknowledgement()
{
    MemoryLink link;
    ReceiverExchange exchange(link);
    QSignalSpy saved(&exchange, &ReceiverExchange::saveSucceeded);
    exchange.startSave(QByteArray(64, 'a'));
    link.deliver("x"); // before the first "W" has gone out
    QTRY_COMPARE(link.written.size(), 1);
    QCOMPARE(link.written.at(0), QByteArray("W\0a", 3));
    for (int address = 1; address < 64; ++address) {
        link.deliver("A");
        QCOMPARE(link.written.size(), address + 1);
        QCOMPARE(link.written.at(address), QByteArray("W") + char(address) + 'a');
    }
    QCOMPARE(saved.count(), 0);
    link.deliver("A");
    QCOMPARE(saved.count(), 1);
}

void TestExchangeLogic::abandonInsideSlotStopsAtOnce()
{
    MemoryLink link;
    ReceiverExchange exchange(link);
    QSignalSpy loaded(&exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy failures(&exchange, &ReceiverExchange::failed);
    connect(&exchange, &ReceiverExchange::progress, &exchange, [&](int done) {
        if (done == 5)
            exchange.abandon();
    });
    exchange.startLoad();
    link.deliver("OK");
    QTRY_COMPARE(link.written.size(), 2);
    for (int address = 0; address < 5; ++address)
        link.deliver("v");
    const qsizetype writtenAtAbandon = link.written.size();
    link.deliver("v");
    QCOMPARE(link.written.size(), writtenAtAbandon);
    QVERIFY(!exchange.isBusy());
    QCOMPARE(loaded.count() + failures.count(), 0);
}

void TestExchangeLogic::refusedWriteFailsNamingAddress()
{
    MemoryLink link;
    ReceiverExchange exchange(link);
    QSignalSpy failures(&exchange, &ReceiverExchange::failed);
    exchange.startSave(QByteArray(64, 'a'));
    QTRY_COMPARE(link.written.size(), 1);
    for (int address = 1; address < 10; ++address)
        link.deliver("A");
    link.failWrites = true;
    link.deliver("A");
    QCOMPARE(failures.count(), 1);
    const auto failure = failures.at(0).at(0).value<ExchangeFailure>();
    QCOMPARE(failure.kind, ExchangeFailure::Kind::PortError);
    QCOMPARE(failure.address, 10);
    QCOMPARE(failure.detail, QStringLiteral("write refused"));
}

QTEST_GUILESS_MAIN(TestExchangeLogic)
#include "tst_exchangelogic.moc"
