#include "receiverexchange.h"

#include "exchangelog.h"
#include "receiverprotocol.h"

Q_LOGGING_CATEGORY(lcExchange, "k7.exchange", QtWarningMsg)

using namespace ReceiverProtocol;

namespace {

std::chrono::nanoseconds share(std::chrono::nanoseconds time)
{
    return time * WireTimeGuardPercent / 100;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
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

ReceiverExchange::Phase ReceiverExchange::phase() const
{
    switch (m_state) {
    case State::Idle:
        return Phase::Idle;
    case State::WaitingForReady:
    case State::WaitingForQuietLine:
        return Phase::WaitingForReady;
    default:
        return m_pass.writing ? Phase::Writing : Phase::Reading;
    }
}

void ReceiverExchange::setClock(ExchangeClock *clock)
{
    stop();
    disconnect(m_clock, nullptr, this, nullptr);
    m_clock = clock ? clock : &m_steadyClock;
    connect(m_clock, &ExchangeClock::woken, this, &ReceiverExchange::onWoken);
}

bool ReceiverExchange::beginStart(Mode mode, const QByteArray &memory)
{
    stop();
    m_mode = mode;
    m_pass = Pass{};
    m_memory = QByteArray(ReceiverMemorySize, '\0');
    m_earlierPasses.clear();
    m_runStart = m_clock->now();
    const bool needsImage = mode == Mode::Save || mode == Mode::AnnouncedSave;
    if (needsImage && memory.size() != ReceiverMemorySize) {
        failLater(ExchangeFailure::Kind::BadImage, QStringLiteral("%1 bytes to write instead of %2")
                                                       .arg(memory.size())
                                                       .arg(ReceiverMemorySize));
        return false;
    }
    if (!m_link.isOpen()) {
        failLater(ExchangeFailure::Kind::NotOpen, QStringLiteral("port not open"));
        return false;
    }
    m_byteTime = byteTime(m_link.line());
    return true;
}

void ReceiverExchange::startLoad()
{
    if (beginStart(Mode::Load))
        awaitReadyStream();
}

void ReceiverExchange::startAnnouncedSave(const QByteArray &memory)
{
    if (!beginStart(Mode::AnnouncedSave, memory))
        return;
    m_toWrite = memory;
    awaitReadyStream();
}

void ReceiverExchange::awaitReadyStream()
{
    m_state = State::WaitingForReady;
    m_readyDetector.reset();
    // Bytes that came before the start belong to the ready stream too.
    later([this] { onDataArrived(); });
}

void ReceiverExchange::startRead()
{
    if (!beginStart(Mode::Read))
        return;
    m_state = State::Preparing;
    dropInput("before the first read"); // a leftover acknowledgement must not answer it
    later([this] { beginReading(); });
}

void ReceiverExchange::startSave(const QByteArray &memory)
{
    if (!beginStart(Mode::Save, memory))
        return;
    m_memory = memory;
    m_pass.writing = true;
    m_state = State::Preparing;
    dropInput("before the first write");
    later([this] {
        if (notify(&ReceiverExchange::progress, 0, ReceiverMemorySize))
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
    m_inputInTransitSince.reset();
    m_state = State::Idle;
    ++m_run;
}

QString ReceiverExchange::sinceStart() const
{
    const double ms = double((m_clock->now() - m_runStart).count()) / 1e6;
    return QStringLiteral("%1 ms").arg(ms, 10, 'f', 3);
}

QByteArray ReceiverExchange::takeInput()
{
    const QByteArray bytes = m_link.readAll();
    if (!bytes.isEmpty())
        qCDebug(lcExchange).noquote() << sinceStart() << " <-" << hex(bytes);
    return bytes;
}

void ReceiverExchange::dropInput(const char *why)
{
    const QByteArray bytes = takeInput();
    if (!bytes.isEmpty())
        qCDebug(lcExchange).noquote() << sinceStart() << " dropped" << hex(bytes) << why;
}

void ReceiverExchange::onDataArrived()
{
    if (m_state == State::Idle)
        return; // left for the next start, which reads or drops it; the link bounds the buffer
    const QByteArray bytes = takeInput();
    if (bytes.isEmpty())
        return;
    const Nanoseconds now = m_clock->now();
    switch (m_state) {
    case State::WaitingForReady:
    case State::WaitingForQuietLine:
        noteHeldBack(bytes.size());
        takeReadyBytes(bytes, now);
        break;
    case State::Preparing:
        qCDebug(lcExchange).noquote()
            << sinceStart() << " dropped" << hex(bytes) << "before any request was out";
        break;
    case State::AwaitingAnswer:
        takeAnswerBytes(bytes, now);
        break;
    case State::CollectingAnswer:
        m_pass.answerBytes += int(bytes.size());
        collectAnswer(now);
        break;
    case State::RestingAfterAnswer:
        m_pass.answerBytes += int(bytes.size()); // the line has not rested yet
        rest(now);
        break;
    case State::RestingBeforeRewrite:
        rest(now);
        break;
    case State::Idle:
        break;
    }
}

void ReceiverExchange::takeReadyBytes(const QByteArray &bytes, Nanoseconds now)
{
    const bool ready = m_readyDetector.take(bytes);
    if (m_state == State::WaitingForQuietLine) {
        m_lastArrival = now; // the stream goes on: the quiet starts again
        scheduleWake();
        return;
    }
    if (!ready)
        return;
    // More of the stream (a repeat, a trailing line end) may follow: it must not answer a read.
    m_state = State::WaitingForQuietLine;
    m_lastArrival = now;
    m_quietDeadline = now + ReadyQuietLimit;
    scheduleWake();
}

void ReceiverExchange::finishQuietWait()
{
    m_clock->cancelWake();
    if (!m_readyDetector.isReady()) {
        // The stream went on past its "K": wait for one that ends in it.
        m_state = State::WaitingForReady;
        return;
    }
    m_state = State::Preparing;
    if (notify(&ReceiverExchange::readyReceived))
        beginReading();
}

void ReceiverExchange::beginReading()
{
    if (notify(&ReceiverExchange::progress, 0, ReceiverMemorySize) && send(openReadRequest()))
        sendRead();
}

void ReceiverExchange::takeAnswerBytes(const QByteArray &bytes, Nanoseconds now)
{
    const qsizetype first = firstTimelyByte(bytes, now);
    if (first != 0) {
        qCDebug(lcExchange).noquote()
            << sinceStart() << " dropped" << hex(first < 0 ? bytes : bytes.left(first))
            << "before the answer to address" << m_pass.address << "could have come";
        if (noteStrayBytes(now))
            return;
    }
    if (first < 0)
        return;
    m_answer = bytes.at(first);
    m_pass.answerBytes = int(bytes.size() - first);
    m_lastArrival = now;
    // An answer taken in before its time-out is given the longest rest an answer may need, even
    // when the program took it in late.
    m_answerDeadline = std::max(m_answerDeadline, now + collectingQuiet());
    if (m_pass.careful || answerLength() == 0) {
        m_state = State::RestingAfterAnswer;
        rest(now);
        return;
    }
    collectAnswer(now);
}

void ReceiverExchange::collectAnswer(Nanoseconds now)
{
    const int expected = answerLength();
    if (m_pass.answerBytes == expected) {
        takeAnswer(m_answer);
        return;
    }
    if (m_pass.answerBytes < expected) {
        m_state = State::CollectingAnswer;
        rest(now);
        return;
    }
    // Longer than the answers before it: a stray byte may have joined it, or the receiver
    // changed how it answers.
    answerMisfits(now);
    m_pass.answerInDoubt = true;
    if (m_state != State::Idle && m_state != State::RestingBeforeRewrite) {
        m_state = State::RestingAfterAnswer;
        rest(now);
    }
}

void ReceiverExchange::answerRested(Nanoseconds now)
{
    int &length = answerLength();
    if (length == 0 && m_pass.answerInDoubt) {
        // Taken, but the length is learned from the next answer.
    } else if (length == 0) {
        length = m_pass.answerBytes;
        if (length > 1)
            qCDebug(lcExchange).noquote() << sinceStart() << " answers are" << length << "bytes";
    } else if (m_pass.answerBytes != length) {
        answerMisfits(now);
        if (m_state == State::RestingBeforeRewrite)
            sendWrite(); // the line has rested already
        if (m_state != State::RestingAfterAnswer)
            return;
    }
    takeAnswer(m_answer);
}

void ReceiverExchange::answerMisfits(Nanoseconds now)
{
    qCDebug(lcExchange).noquote() << sinceStart() << " the answer to address" << m_pass.address
                                  << "is" << m_pass.answerBytes << "bytes where" << answerLength()
                                  << "were expected";
    answerLength() = 0; // learned again from the next answer
    noteStrayBytes(now);
}

void ReceiverExchange::noteHeldBack(qsizetype arrivalSize)
{
    // Bytes of a stream that arrive together were held back: the first by the others' wire time.
    if (arrivalSize < 3)
        return;
    const auto held = std::chrono::duration_cast<Nanoseconds>(m_byteTime * (arrivalSize - 1));
    m_heldBack = std::min(std::max(m_heldBack, held), Nanoseconds(MaxHeldBack));
}

bool ReceiverExchange::noteStrayBytes(Nanoseconds now)
{
    m_pass.strayBytes = true;
    if (!m_pass.writing)
        return false; // a read is judged when it is complete
    // The last acknowledgement taken, or the one in hand, may have been a stray byte: that write
    // goes out again, and every one after it, each once the line has rested.
    const int resumeAt = std::max(m_pass.address - 1, m_pass.resumedAt);
    m_pass.address = resumeAt;
    if (++m_pass.rewinds > MaxWriteRewinds) {
        fail(ExchangeFailure::Kind::StrayBytes,
             QStringLiteral("the receiver sent bytes no request asked for during the writes %1 "
                            "times; address %2 may not hold its byte")
                 .arg(m_pass.rewinds)
                 .arg(resumeAt));
        return true;
    }
    m_pass.careful = true;
    m_pass.resumedAt = resumeAt;
    qCDebug(lcExchange).noquote() << sinceStart() << " stray bytes: writing again from address"
                                  << resumeAt << "once the line rests";
    m_state = State::RestingBeforeRewrite;
    m_answerDeadline = now + m_answerTimeout;
    rest(now);
    return true;
}

void ReceiverExchange::rest(Nanoseconds now)
{
    m_lastArrival = now;
    scheduleWake();
}

void ReceiverExchange::takeAnswer(char answer)
{
    if (!m_pass.writing)
        m_memory[m_pass.address] = answer;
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

void ReceiverExchange::advance()
{
    m_clock->cancelWake();
    m_state = State::Preparing;
    const int done = ++m_pass.address;
    if (done < ReceiverMemorySize) {
        // The request goes out before anyone hears of progress, so no slot delays it.
        if (m_pass.writing ? sendWrite() : sendRead())
            notify(&ReceiverExchange::progress, m_pass.address, ReceiverMemorySize);
        return;
    }
    if (!m_pass.writing && m_mode == Mode::AnnouncedSave) {
        if (!notify(&ReceiverExchange::progress, ReceiverMemorySize, ReceiverMemorySize))
            return;
        if (!m_pass.strayBytes && !m_pass.careful &&
            !notify(&ReceiverExchange::contentBeforeSave, m_memory))
            return;
        beginWriting();
        return;
    }
    if (!m_pass.writing && !readStands())
        return;
    const bool writing = m_pass.writing;
    stop();
    if (!notify(&ReceiverExchange::progress, ReceiverMemorySize, ReceiverMemorySize))
        return;
    if (writing)
        emit saveSucceeded();
    else
        emit loadSucceeded(m_memory);
}

bool ReceiverExchange::readStands()
{
    // A stray byte seen late, while the machine was busy, passes for an answer: a read that met
    // stray bytes is repeated, taking each answer only after the line has rested, until two such
    // reads agree.
    if (!m_pass.strayBytes && !m_pass.careful)
        return true;
    if (m_pass.careful) {
        if (m_earlierPasses.contains(m_memory))
            return true;
        m_earlierPasses.append(m_memory);
    }
    if (m_pass.number >= MaxReadPasses) {
        m_pass.address = -1;
        fail(ExchangeFailure::Kind::StrayBytes,
             QStringLiteral("the receiver sent bytes no request asked for, and %1 reads differed")
                 .arg(m_pass.number));
        return false;
    }
    qCDebug(lcExchange).noquote() << sinceStart() << " read" << m_pass.number
                                  << "met stray bytes or differed: reading again";
    Pass next;
    next.number = m_pass.number + 1;
    next.careful = true;
    m_pass = next;
    m_state = State::Preparing;
    later([this] { beginReading(); });
    return false;
}

void ReceiverExchange::beginWriting()
{
    m_memory = m_toWrite;
    m_pass = Pass{};
    m_pass.writing = true;
    if (notify(&ReceiverExchange::writingStarted) &&
        notify(&ReceiverExchange::progress, 0, ReceiverMemorySize))
        sendWrite();
}

bool ReceiverExchange::sendRead()
{
    return sendRequest(readRequest(m_pass.address));
}

bool ReceiverExchange::sendWrite()
{
    return sendRequest(writeRequest(m_pass.address, quint8(m_memory.at(m_pass.address))));
}

bool ReceiverExchange::sendRequest(const QByteArray &message)
{
    // Whatever is still waiting came before this request.
    const QByteArray stale = takeInput();
    if (!stale.isEmpty()) {
        qCDebug(lcExchange).noquote() << sinceStart() << " dropped" << hex(stale)
                                      << "before the request for address" << m_pass.address;
        const quint64 run = m_run;
        if (noteStrayBytes(m_clock->now()))
            return run == m_run;
    }
    // Taken before the write: the answer can only come later than this plus the wire time.
    const Nanoseconds sentAt = m_clock->now();
    m_pass.answerBytes = 0;
    m_pass.answerInDoubt = false;
    if (!send(message))
        return false;
    m_earliestAnswer = sentAt + share(m_byteTime * (message.size() + 1));
    m_answerDeadline = sentAt + m_answerTimeout;
    m_inputInTransitSince.reset(); // each request may wait for its bytes afresh
    m_state = State::AwaitingAnswer;
    scheduleWake();
    return true;
}

bool ReceiverExchange::send(const QByteArray &message)
{
    qCDebug(lcExchange).noquote() << sinceStart() << " ->" << hex(message);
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
    switch (m_state) {
    case State::WaitingForQuietLine:
        m_clock->wakeAt(
            std::min(m_lastArrival + m_byteTime * ReadyQuietByteTimes, m_quietDeadline));
        break;
    case State::RestingAfterAnswer:
    case State::RestingBeforeRewrite:
    case State::CollectingAnswer:
        m_clock->wakeAt(std::min(m_lastArrival + quietNeeded(), m_answerDeadline));
        break;
    case State::AwaitingAnswer:
        m_clock->wakeAt(m_answerDeadline);
        break;
    case State::Idle:
    case State::WaitingForReady:
    case State::Preparing:
        break;
    }
}

void ReceiverExchange::onWoken()
{
    if (m_state == State::Idle)
        return;
    if (!m_link.isOpen()) {
        stop(); // closed by its owner without a signal: end quietly, as on close
        return;
    }
    // Bytes already in may not have been delivered yet: they count before any deadline does.
    if (m_link.bytesWaiting() > 0) {
        const quint64 run = m_run;
        onDataArrived();
        if (run != m_run || m_state == State::Idle)
            return;
    }
    if (waitForInputInTransit())
        return;
    const Nanoseconds now = m_clock->now();
    switch (m_state) {
    case State::WaitingForQuietLine:
        if (now >= m_lastArrival + m_byteTime * ReadyQuietByteTimes)
            finishQuietWait();
        else if (now >= m_quietDeadline)
            fail(ExchangeFailure::Kind::NoQuietLine,
                 QStringLiteral("the receiver kept sending for %1 ms after its ready stream")
                     .arg(ReadyQuietLimit.count()));
        else
            scheduleWake();
        break;
    case State::CollectingAnswer:
        if (now >= m_lastArrival + quietNeeded() || now >= m_answerDeadline) {
            // Shorter than the answers before it: its length is what came.
            answerMisfits(now);
            if (m_state == State::RestingBeforeRewrite)
                sendWrite(); // the line has rested already
            else if (m_state == State::CollectingAnswer)
                takeAnswer(m_answer);
        } else {
            scheduleWake();
        }
        break;
    case State::RestingAfterAnswer:
    case State::RestingBeforeRewrite:
        if (now >= m_lastArrival + quietNeeded()) {
            if (m_state == State::RestingBeforeRewrite)
                sendWrite();
            else
                answerRested(now);
        } else if (now >= m_answerDeadline) {
            fail(ExchangeFailure::Kind::NoQuietLine,
                 QStringLiteral("the receiver kept sending after its answer for address %1")
                     .arg(m_pass.address));
        } else {
            scheduleWake();
        }
        break;
    case State::AwaitingAnswer:
        if (now >= m_answerDeadline)
            failTimeout();
        else
            scheduleWake();
        break;
    case State::Idle:
    case State::WaitingForReady:
    case State::Preparing:
        break;
    }
}

bool ReceiverExchange::waitForInputInTransit()
{
    const Nanoseconds now = m_clock->now();
    if (!m_link.inputInTransit()) {
        m_inputInTransitSince.reset();
        return false;
    }
    if (!m_inputInTransitSince)
        m_inputInTransitSince = now;
    if (now - *m_inputInTransitSince >= MaxInputInTransitWait) {
        m_inputInTransitSince.reset();
        return false;
    }
    m_clock->wakeAt(now + InputInTransitPoll);
    return true;
}

void ReceiverExchange::failTimeout()
{
    fail(ExchangeFailure::Kind::AnswerTimeout,
         QStringLiteral("no %1 for address %2 within %3 ms")
             .arg(m_pass.writing ? QStringLiteral("acknowledgement") : QStringLiteral("answer"))
             .arg(m_pass.address)
             .arg(m_answerTimeout.count()));
}

void ReceiverExchange::onLinkFailed(LinkError error, const QString &message)
{
    if (m_state == State::Idle)
        return;
    fail(error == LinkError::DeviceVanished ? ExchangeFailure::Kind::LinkLost
                                            : ExchangeFailure::Kind::PortError,
         message);
}

void ReceiverExchange::onLinkClosed()
{
    if (m_state != State::Idle)
        qCDebug(lcExchange).noquote() << sinceStart() << " link closed: the exchange stops";
    stop();
}

void ReceiverExchange::fail(ExchangeFailure::Kind kind, const QString &detail)
{
    const Phase current = phase();
    ExchangeFailure failure;
    failure.kind = kind;
    failure.address = current == Phase::Reading || current == Phase::Writing ? m_pass.address : -1;
    failure.detail = detail;
    qCDebug(lcExchange).noquote() << sinceStart() << " failed at address" << failure.address << ":"
                                  << detail;
    stop();
    emit failed(failure);
}

void ReceiverExchange::failLater(ExchangeFailure::Kind kind, const QString &detail)
{
    qCDebug(lcExchange).noquote() << sinceStart() << " failed before starting:" << detail;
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

ReceiverExchange::Nanoseconds ReceiverExchange::collectingQuiet() const
{
    // Twice the allowance for bursts that the other rests take.
    return m_byteTime * CollectQuietByteTimes + m_heldBack * 4 * 2;
}

ReceiverExchange::Nanoseconds ReceiverExchange::quietNeeded() const
{
    // A burst may come late by more than the bytes were held: four times that covers it.
    const Nanoseconds bursts = m_heldBack * 4;
    switch (m_state) {
    case State::RestingAfterAnswer:
        return m_byteTime * (m_pass.careful ? AnswerQuietByteTimes : LearnQuietByteTimes) + bursts;
    case State::CollectingAnswer:
        return collectingQuiet();
    default:
        return m_byteTime * AnswerQuietByteTimes + bursts;
    }
}
