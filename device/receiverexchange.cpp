#include "receiverexchange.h"

#include "receiverprotocol.h"

using namespace ReceiverProtocol;

LinkError openForReceiver(SerialLink &link, int portNumber)
{
    if (link.isOpen())
        link.close();
    link.selectPort(portNumber);
    link.setLine(deviceLineSettings());
    return link.open() ? LinkError::None : link.lastError();
}

ReceiverExchange::ReceiverExchange(SerialLink &link, std::chrono::milliseconds answerTimeout,
                                   QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_answerTimeout(answerTimeout)
{
    qRegisterMetaType<ExchangeFailure>();
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_answerTimer, &QTimer::timeout, this, &ReceiverExchange::onAnswerTimeout);
    connect(&m_link, &SerialLink::dataArrived, this, &ReceiverExchange::onDataArrived);
    connect(&m_link, &SerialLink::linkFailed, this, &ReceiverExchange::onLinkFailed);
    connect(&m_link, &SerialLink::linkClosed, this, &ReceiverExchange::onLinkClosed);
}

void ReceiverExchange::startLoad()
{
    stop();
    m_address = 0;
    m_memory = QByteArray(MemorySize, '\0');
    if (!m_link.isOpen()) {
        failLater(ExchangeFailure::Kind::NotOpen, QStringLiteral("port not open"));
        return;
    }
    m_phase = Phase::WaitingForReady;
    m_readyDetector.reset();
    // Bytes that came before the start belong to the ready stream too.
    later([this] { onDataArrived(); });
}

void ReceiverExchange::startRead()
{
    stop();
    m_address = 0;
    m_memory = QByteArray(MemorySize, '\0');
    if (!m_link.isOpen()) {
        failLater(ExchangeFailure::Kind::NotOpen, QStringLiteral("port not open"));
        return;
    }
    m_phase = Phase::Reading;
    m_link.readAll(); // a leftover acknowledgement must not answer the first read
    later([this] {
        const quint64 run = m_run;
        emit progress(0, MemorySize);
        if (run == m_run && send(openReadRequest()))
            sendRead();
    });
}

void ReceiverExchange::startSave(const QByteArray &memory)
{
    stop();
    m_address = 0;
    if (memory.size() != MemorySize) {
        failLater(
            ExchangeFailure::Kind::BadImage,
            QStringLiteral("%1 bytes to write instead of %2").arg(memory.size()).arg(MemorySize));
        return;
    }
    if (!m_link.isOpen()) {
        failLater(ExchangeFailure::Kind::NotOpen, QStringLiteral("port not open"));
        return;
    }
    m_memory = memory;
    m_phase = Phase::Writing;
    // A stray byte left from earlier must not acknowledge the first write before the receiver has.
    m_link.readAll();
    later([this] {
        const quint64 run = m_run;
        emit progress(0, MemorySize);
        if (run == m_run)
            sendWrite();
    });
}

void ReceiverExchange::abandon()
{
    stop();
}

void ReceiverExchange::stop()
{
    m_answerTimer.stop();
    m_awaitingAnswer = false;
    m_phase = Phase::Idle;
    ++m_run;
}

void ReceiverExchange::onDataArrived()
{
    if (m_phase == Phase::Idle)
        return; // left waiting for the next start, which reads or drops it
    const QByteArray bytes = m_link.readAll();
    if (bytes.isEmpty())
        return;
    if (m_phase != Phase::WaitingForReady && !m_awaitingAnswer)
        return; // came before the first request: it answers nothing
    switch (m_phase) {
    case Phase::WaitingForReady:
        takeReadyBytes(bytes);
        break;
    case Phase::Reading:
        takeReadAnswer(bytes);
        break;
    case Phase::Writing:
        takeWriteAcknowledgement();
        break;
    case Phase::Idle:
        break;
    }
}

void ReceiverExchange::takeReadyBytes(const QByteArray &bytes)
{
    if (!m_readyDetector.take(bytes))
        return;
    m_phase = Phase::Reading;
    const quint64 run = m_run;
    emit readyReceived();
    if (run != m_run)
        return; // a slot abandoned or restarted the exchange
    emit progress(0, MemorySize);
    if (run != m_run)
        return;
    if (send(openReadRequest()))
        sendRead();
}

void ReceiverExchange::takeReadAnswer(const QByteArray &bytes)
{
    // Only the first byte is the content; the rest of this arrival goes with it.
    m_memory[m_address] = bytes.front();
    advance();
}

void ReceiverExchange::takeWriteAcknowledgement()
{
    advance();
}

void ReceiverExchange::advance()
{
    m_answerTimer.stop();
    m_awaitingAnswer = false;
    ++m_address;
    const bool reading = m_phase == Phase::Reading;
    const quint64 run = m_run;
    if (m_address == MemorySize) {
        stop();
        const quint64 finished = m_run;
        emit progress(MemorySize, MemorySize);
        if (finished != m_run)
            return;
        if (reading)
            emit loadSucceeded(m_memory);
        else
            emit saveSucceeded();
        return;
    }
    if (reading)
        sendRead();
    else
        sendWrite();
    if (run == m_run)
        emit progress(m_address, MemorySize);
}

void ReceiverExchange::sendRead()
{
    if (send(readRequest(m_address)))
        awaitAnswer();
}

void ReceiverExchange::sendWrite()
{
    if (send(writeRequest(m_address, quint8(m_memory.at(m_address)))))
        awaitAnswer();
}

void ReceiverExchange::awaitAnswer()
{
    m_awaitingAnswer = true;
    m_answerTimer.start(m_answerTimeout);
}

bool ReceiverExchange::send(const QByteArray &message)
{
    const quint64 run = m_run;
    if (m_link.write(message))
        return true;
    if (run != m_run)
        return false; // the write's failure already ended the exchange through linkFailed
    const QString reason = m_link.lastErrorString();
    fail(ExchangeFailure::Kind::PortError,
         reason.isEmpty() ? QStringLiteral("write failed") : reason);
    return false;
}

void ReceiverExchange::onAnswerTimeout()
{
    if (m_phase == Phase::Idle)
        return;
    if (!m_link.isOpen()) {
        stop(); // closed by its owner without a signal: end quietly, as on close
        return;
    }
    const bool reading = m_phase == Phase::Reading;
    fail(ExchangeFailure::Kind::AnswerTimeout,
         QStringLiteral("no %1 for address %2 within %3 ms")
             .arg(reading ? QStringLiteral("answer") : QStringLiteral("acknowledgement"))
             .arg(m_address)
             .arg(m_answerTimeout.count()));
}

void ReceiverExchange::onLinkFailed(LinkError error, const QString &message)
{
    if (m_phase == Phase::Idle)
        return;
    fail(error == LinkError::DeviceVanished ? ExchangeFailure::Kind::LinkLost
                                            : ExchangeFailure::Kind::PortError,
         message);
}

void ReceiverExchange::onLinkClosed()
{
    stop();
}

void ReceiverExchange::fail(ExchangeFailure::Kind kind, const QString &detail)
{
    ExchangeFailure failure;
    failure.kind = kind;
    failure.address = m_phase == Phase::Reading || m_phase == Phase::Writing ? m_address : -1;
    failure.detail = detail;
    stop();
    emit failed(failure);
}

void ReceiverExchange::failLater(ExchangeFailure::Kind kind, const QString &detail)
{
    later([this, kind, detail] {
        ExchangeFailure failure;
        failure.kind = kind;
        failure.detail = detail;
        emit failed(failure);
    });
}

void ReceiverExchange::later(const std::function<void()> &step)
{
    // From the event loop, so no signal reaches the caller of a start before that start returns.
    const quint64 run = m_run;
    QTimer::singleShot(0, this, [this, run, step] {
        if (run == m_run)
            step();
    });
}
