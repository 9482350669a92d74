#include "receiverexchange.h"

#include "receiverprotocol.h"

#include <utility>

using namespace ReceiverProtocol;

namespace {

constexpr qsizetype ReadRequestLength = 2;
constexpr qsizetype WriteRequestLength = 3;

std::chrono::nanoseconds share(std::chrono::nanoseconds time)
{
    return time * WireTimeGuardPercent / 100;
}

} // namespace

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
    connect(m_clock, &ExchangeClock::woken, this, &ReceiverExchange::onWoken);
    connect(&m_link, &SerialLink::dataArrived, this, &ReceiverExchange::onDataArrived);
    connect(&m_link, &SerialLink::linkFailed, this, &ReceiverExchange::onLinkFailed);
    connect(&m_link, &SerialLink::linkClosed, this, &ReceiverExchange::onLinkClosed);
}

void ReceiverExchange::setClock(ExchangeClock *clock)
{
    stop();
    disconnect(m_clock, nullptr, this, nullptr);
    m_clock = clock ? clock : &m_steadyClock;
    connect(m_clock, &ExchangeClock::woken, this, &ReceiverExchange::onWoken);
}

bool ReceiverExchange::beginStart(bool needsImage, const QByteArray &memory)
{
    stop();
    m_address = 0;
    m_memory = QByteArray(MemorySize, '\0');
    if (needsImage && memory.size() != MemorySize) {
        failLater(
            ExchangeFailure::Kind::BadImage,
            QStringLiteral("%1 bytes to write instead of %2").arg(memory.size()).arg(MemorySize));
        return false;
    }
    if (!m_link.isOpen()) {
        failLater(ExchangeFailure::Kind::NotOpen, QStringLiteral("port not open"));
        return false;
    }
    m_byteTime = byteTime(m_link.line());
    m_readPass = 0;
    m_strayBytes = false;
    m_quietMode = false;
    m_earlierPasses.clear();
    return true;
}

void ReceiverExchange::startLoad()
{
    if (!beginStart(false))
        return;
    m_phase = Phase::WaitingForReady;
    m_readyDetector.reset();
    // Bytes that came before the start belong to the ready stream too.
    later([this] { onDataArrived(); });
}

void ReceiverExchange::startAnnouncedSave(const QByteArray &memory)
{
    if (!beginStart(true, memory))
        return;
    m_toWrite = memory;
    m_writeAfterRead = true;
    m_phase = Phase::WaitingForReady;
    m_readyDetector.reset();
    later([this] { onDataArrived(); });
}

void ReceiverExchange::startRead()
{
    if (!beginStart(false))
        return;
    m_phase = Phase::Reading;
    m_link.readAll(); // a leftover acknowledgement must not answer the first read
    later([this] { beginReading(); });
}

void ReceiverExchange::startSave(const QByteArray &memory)
{
    if (!beginStart(true, memory))
        return;
    m_memory = memory;
    m_phase = Phase::Writing;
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
    m_clock->cancelWake();
    m_awaitingAnswer = false;
    m_awaitingQuiet = false;
    m_answerInHand = false;
    m_resumeAfterQuiet = false;
    m_writeAfterRead = false;
    m_phase = Phase::Idle;
    ++m_run;
}

void ReceiverExchange::onDataArrived()
{
    if (m_phase == Phase::Idle)
        return; // left for the next start, which reads or drops it; the link bounds the buffer
    const QByteArray bytes = m_link.readAll();
    if (bytes.isEmpty())
        return;
    const Nanoseconds now = m_clock->now();
    if (m_phase == Phase::WaitingForReady) {
        takeReadyBytes(bytes, now);
        return;
    }
    takeAnswerBytes(bytes, now);
}

void ReceiverExchange::takeAnswerBytes(const QByteArray &bytes, Nanoseconds now)
{
    if (m_resumeAfterQuiet || m_answerInHand) {
        m_lastArrival = now; // the line has not rested yet
        scheduleWake();
        return;
    }
    if (!m_awaitingAnswer)
        return; // came before the first request: it answers nothing
    const qsizetype first = firstTimelyByte(bytes, now);
    const bool early = first != 0;
    const bool extra = first >= 0 && bytes.size() > first + 1;
    if ((early || (extra && !m_quietMode)) && noteStrayBytes(now))
        return;
    if (first < 0)
        return;
    if (!m_quietMode) {
        takeAnswer(bytes.at(first)); // the rest of this arrival goes with it
        return;
    }
    m_answerInHand = true;
    m_answer = bytes.at(first);
    m_lastArrival = now;
    scheduleWake();
}

bool ReceiverExchange::noteStrayBytes(Nanoseconds now)
{
    m_strayBytes = true;
    if (m_phase != Phase::Writing || m_quietMode)
        return false; // a read is judged when it is complete
    // The last acknowledgement may have been a stray byte: that write goes out again, and every
    // one after it, each once the line has rested.
    m_quietMode = true;
    m_awaitingAnswer = false;
    m_address = std::max(m_address - 1, 0);
    m_resumeAfterQuiet = true;
    m_lastArrival = now;
    m_answerDeadline = now + m_answerTimeout;
    scheduleWake();
    return true;
}

void ReceiverExchange::takeAnswer(char answer)
{
    if (m_phase == Phase::Reading)
        m_memory[m_address] = answer;
    advance();
}

qsizetype ReceiverExchange::firstTimelyByte(const QByteArray &bytes, Nanoseconds now) const
{
    // Bytes on a line are at least a byte time apart, so the k-th byte from the end of an arrival
    // came no later than k byte times before it was read.
    const Nanoseconds spacing = share(m_byteTime);
    const qsizetype count = bytes.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (now - spacing * (count - 1 - i) >= m_earliestAnswer)
            return i;
    }
    return -1;
}

void ReceiverExchange::takeReadyBytes(const QByteArray &bytes, Nanoseconds now)
{
    const bool ready = m_readyDetector.take(bytes);
    if (m_awaitingQuiet) {
        m_lastArrival = now; // the stream goes on: the quiet starts again
        scheduleWake();
        return;
    }
    if (!ready)
        return;
    // More of the stream (a repeat, a trailing line end) may follow: it must not answer a read.
    m_awaitingQuiet = true;
    m_lastArrival = now;
    m_quietDeadline = now + ReadyQuietLimit;
    scheduleWake();
}

void ReceiverExchange::finishQuietWait()
{
    m_awaitingQuiet = false;
    m_clock->cancelWake();
    if (!m_readyDetector.isReady())
        return; // the stream went on past its "K": wait for one that ends in it
    m_phase = Phase::Reading;
    const quint64 run = m_run;
    emit readyReceived();
    if (run != m_run)
        return; // a slot abandoned or restarted the exchange
    beginReading();
}

void ReceiverExchange::beginReading()
{
    const quint64 run = m_run;
    emit progress(0, MemorySize);
    if (run == m_run && send(openReadRequest()))
        sendRead();
}

void ReceiverExchange::advance()
{
    m_clock->cancelWake();
    m_awaitingAnswer = false;
    ++m_address;
    const bool reading = m_phase == Phase::Reading;
    const quint64 run = m_run;
    if (m_address == MemorySize) {
        if (reading && m_writeAfterRead) {
            emit progress(MemorySize, MemorySize);
            if (run == m_run && !m_strayBytes && !m_quietMode)
                emit contentBeforeSave(m_memory);
            if (run == m_run)
                beginWriting();
            return;
        }
        if (reading && !readStands())
            return;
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

bool ReceiverExchange::readStands()
{
    ++m_readPass;
    // A stray byte seen late, while the machine was busy, passes for an answer: a read that met
    // stray bytes is repeated, taking each answer only after the line has rested, until two such
    // reads agree.
    if (!m_strayBytes && !m_quietMode)
        return true;
    if (m_quietMode) {
        if (m_earlierPasses.contains(m_memory))
            return true;
        m_earlierPasses.append(m_memory);
    }
    if (m_readPass >= MaxReadPasses) {
        m_address = -1;
        fail(ExchangeFailure::Kind::StrayBytes,
             QStringLiteral("the receiver sent bytes no request asked for, and %1 reads differed")
                 .arg(m_readPass));
        return false;
    }
    m_quietMode = true;
    m_strayBytes = false;
    m_address = 0;
    later([this] { beginReading(); });
    return false;
}

void ReceiverExchange::beginWriting()
{
    m_writeAfterRead = false;
    m_memory = m_toWrite;
    m_address = 0;
    m_phase = Phase::Writing;
    const quint64 run = m_run;
    emit writingStarted();
    if (run != m_run)
        return;
    emit progress(0, MemorySize);
    if (run == m_run)
        sendWrite();
}

void ReceiverExchange::sendRead()
{
    sendRequest(readRequest(m_address));
}

void ReceiverExchange::sendWrite()
{
    sendRequest(writeRequest(m_address, quint8(m_memory.at(m_address))));
}

void ReceiverExchange::sendRequest(const QByteArray &message)
{
    // Whatever is still waiting came before this request.
    if (!m_link.readAll().isEmpty() && noteStrayBytes(m_clock->now()))
        return;
    // Taken before the write: the answer can only come later than this plus the wire time.
    const Nanoseconds sentAt = m_clock->now();
    if (!send(message))
        return;
    m_earliestAnswer = sentAt + share(m_byteTime * (message.size() + 1));
    m_answerDeadline = sentAt + m_answerTimeout;
    m_awaitingAnswer = true;
    scheduleWake();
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

void ReceiverExchange::scheduleWake()
{
    if (m_awaitingQuiet)
        m_clock->wakeAt(
            std::min(m_lastArrival + m_byteTime * ReadyQuietByteTimes, m_quietDeadline));
    else if (m_answerInHand || m_resumeAfterQuiet)
        m_clock->wakeAt(
            std::min(m_lastArrival + m_byteTime * AnswerQuietByteTimes, m_answerDeadline));
    else if (m_awaitingAnswer)
        m_clock->wakeAt(m_answerDeadline);
}

void ReceiverExchange::onWoken()
{
    if (m_phase == Phase::Idle)
        return;
    if (!m_link.isOpen()) {
        stop(); // closed by its owner without a signal: end quietly, as on close
        return;
    }
    // Bytes already in may not have been delivered yet: they count before any deadline does.
    if (m_link.bytesWaiting() > 0) {
        const quint64 run = m_run;
        onDataArrived();
        if (run != m_run || m_phase == Phase::Idle)
            return;
    }
    const Nanoseconds now = m_clock->now();
    if (m_awaitingQuiet) {
        if (now >= m_lastArrival + m_byteTime * ReadyQuietByteTimes)
            finishQuietWait();
        else if (now >= m_quietDeadline)
            fail(ExchangeFailure::Kind::NoQuietLine,
                 QStringLiteral("the receiver kept sending for %1 ms after its ready stream")
                     .arg(ReadyQuietLimit.count()));
        else
            scheduleWake();
        return;
    }
    if (m_answerInHand || m_resumeAfterQuiet) {
        if (now >= m_lastArrival + m_byteTime * AnswerQuietByteTimes) {
            if (std::exchange(m_resumeAfterQuiet, false)) {
                sendWrite();
            } else {
                m_answerInHand = false;
                takeAnswer(m_answer);
            }
        } else if (now >= m_answerDeadline) {
            fail(ExchangeFailure::Kind::NoQuietLine,
                 QStringLiteral("the receiver kept sending after its answer for address %1")
                     .arg(m_address));
        } else {
            scheduleWake();
        }
        return;
    }
    if (!m_awaitingAnswer)
        return;
    if (now >= m_answerDeadline)
        failTimeout();
    else
        scheduleWake();
}

void ReceiverExchange::failTimeout()
{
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
