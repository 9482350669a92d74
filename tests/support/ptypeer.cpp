/*
 * Sets up a pseudo-terminal pair whose master end belongs to the test, while the code under test
 * opens the slave path. ScriptedReceiver sits on top: it parses requests heard on the master and
 * answers from a 64-byte memory. Optional settings add hang-ups, late or trailing bytes, lost or
 * silent writes and delayed acknowledgements. Answers wait in a queue paced per byte, and a single
 * precise timer follows its next due time.
 */
#include "ptypeer.h"

#include <QTimer>

#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace {

// cfmakeraw turns off echo, line buffering and character translation, so bytes pass unchanged in
// both directions.
bool makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

constexpr auto LateBytesPause = std::chrono::milliseconds(5);

} // namespace

PtyPeer::PtyPeer(QObject *parent)
    : QObject(parent)
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_errorString =
            QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Both descriptors become -1 so that send, sendSome and hangUp leave them alone.
        m_master = m_slave = -1;
        return;
    }
    if (!makeRaw(m_slave) || !makeRaw(m_master)) {
        m_errorString = QStringLiteral("cannot make the pseudo-terminal raw");
        hangUp();
        return;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PtyPeer::onReadable);
}

PtyPeer::~PtyPeer()
{
    hangUp();
}

void PtyPeer::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    // Stops once everything is written or the master is closed. EAGAIN waits up to 100 ms for room
    // and EINTR retries; any other error, or a zero write, gives up and leaves the rest unsent.
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t written =
            ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd writable{m_master, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        } else if (!(written < 0 && errno == EINTR)) {
            break;
        }
    }
}

// Makes one write attempt and returns how many bytes went, or 0 on error, on a full buffer or
// after a hang-up.
qsizetype PtyPeer::sendSome(const QByteArray &bytes)
{
    if (m_master < 0)
        return 0;
    const ssize_t written = ::write(m_master, bytes.constData(), size_t(bytes.size()));
    return written > 0 ? written : 0;
}

void PtyPeer::hangUp()
{
    m_notifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Resetting to -1 makes a second hangUp, such as the one in the destructor, close nothing
    // twice.
    m_master = m_slave = -1;
}

void PtyPeer::onReadable()
{
    char buffer[512];
    // Reads at most 512 bytes per notification; anything left raises the notifier again, and
    // errors or end of data are ignored.
    const ssize_t count = ::read(m_master, buffer, sizeof buffer);
    if (count <= 0)
        return;
    const QByteArray bytes(buffer, count);
    m_received += bytes;
    emit bytesReceived(bytes);
}

ScriptedReceiver::ScriptedReceiver(QObject *parent)
    : QObject(parent)
    , memory(64, '\0')
{
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &ScriptedReceiver::sendDue);
    connect(&m_peer, &PtyPeer::bytesReceived, this, &ScriptedReceiver::onBytes);
}

void ScriptedReceiver::queue(const QByteArray &bytes, TimePoint notBefore)
{
    // Byte time is applied on every call, so a change between queued answers takes effect.
    m_output.setByteTime(byteTime);
    m_output.push({bytes.constData(), size_t(bytes.size())}, notBefore);
    sendDue();
}

void ScriptedReceiver::sendDue()
{
    using namespace std::chrono;
    const TimePoint now = steady_clock::now();
    const std::string due = m_output.takeDue(now);
    if (!due.empty())
        m_peer.send(QByteArray(due.data(), qsizetype(due.size())));
    // After a hang-up the rest of the queue is dropped and the timer is not rearmed.
    if (!m_peer.isOpen()) {
        m_output.clear();
        return;
    }
    const std::optional<TimePoint> next = m_output.nextDue();
    if (!next)
        return;
    // Timers count whole milliseconds: round up, so that no byte leaves before its time.
    m_sendTimer.start(ceil<milliseconds>(*next - now));
}

void ScriptedReceiver::onBytes(const QByteArray &bytes)
{
    const TimePoint now = std::chrono::steady_clock::now();
    m_requestParser.setByteTime(byteTime);
    for (const k7sim::Request &request :
         m_requestParser.feed({bytes.constData(), size_t(bytes.size())}, now)) {
        handle(request);
        // The remaining requests of the same chunk are skipped once one of them has hung up the
        // line.
        if (!m_peer.isOpen())
            return;
    }
}

void ScriptedReceiver::handle(const k7sim::Request &request)
{
    const QByteArray message(request.bytes.data(), qsizetype(request.bytes.size()));
    const TimePoint heardAt = request.heardAt;
    m_messages.append(message);
    emit messageReceived(message);
    const char command = request.command();
    // Only R and W requests are counted and answered; anything else is only recorded.
    if (command != 'R' && command != 'W')
        return;
    // The count before this request is compared, then incremented.
    if (m_requests++ == m_hangUpAtRequest) {
        m_output.clear();
        m_peer.hangUp();
        return;
    }
    // Late bytes armed by the previous read go out 5 ms after this request is heard, ahead of its
    // own answer.
    if (!m_lateBytesDue.isEmpty())
        queue(std::exchange(m_lateBytesDue, {}), heardAt + LateBytesPause);
    const int address = request.address();
    if (command == 'R') {
        // A scripted answer for the address wins; otherwise the single memory byte there, which is
        // empty past the end of memory.
        queue(m_readAnswers.value(address, memory.mid(address, 1)), heardAt);
        if (!m_trailingBytes.isEmpty())
            queue(m_trailingBytes, m_output.lastDue() + m_trailingGap);
        m_lateBytesDue = m_lateBytes.value(address);
        return;
    }
    // A lost write applies only once, then is cleared, so the next write to that address is
    // stored.
    if (address == m_lostWriteAddress)
        m_lostWriteAddress = -1; // acknowledged, but the byte never reaches the memory
    else if (address < memory.size())
        memory[address] = char(request.data());
    // From this address upward, writes are stored but never acknowledged.
    if (m_writesSilentFrom >= 0 && address >= m_writesSilentFrom)
        return;
    // The delayed acknowledgement is likewise used once, then cleared.
    if (address == m_delayedAckAddress) {
        m_delayedAckAddress = -1;
        queue(writeAcknowledgement, heardAt + m_ackDelay);
        return;
    }
    queue(writeAcknowledgement, heardAt);
}
