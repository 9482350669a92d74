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

namespace {

bool makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

constexpr int LateBytesPauseMs = 5;

} // namespace

PtyPeer::PtyPeer(QObject *parent)
    : QObject(parent)
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_errorString =
            QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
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

void PtyPeer::hangUp()
{
    m_notifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

void PtyPeer::onReadable()
{
    char buffer[512];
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
    connect(&m_peer, &PtyPeer::bytesReceived, this, &ScriptedReceiver::onBytes);
}

void ScriptedReceiver::onBytes(const QByteArray &bytes)
{
    m_pending += bytes;
    while (!m_pending.isEmpty()) {
        const char command = m_pending.front();
        const qsizetype length = command == 'R' ? 2 : command == 'W' ? 3 : 1;
        if (m_pending.size() < length)
            return;
        const QByteArray message = m_pending.left(length);
        m_pending.remove(0, length);
        handle(message);
        if (!m_peer.isOpen())
            return;
    }
}

void ScriptedReceiver::handle(const QByteArray &message)
{
    m_messages.append(message);
    emit messageReceived(message);
    const char command = message.front();
    if (command != 'R' && command != 'W')
        return;
    if (m_requests++ == m_hangUpAtRequest) {
        m_peer.hangUp();
        return;
    }
    if (!m_lateBytesDue.isEmpty()) {
        const QByteArray late = std::exchange(m_lateBytesDue, {});
        QTimer::singleShot(LateBytesPauseMs, this, [this, late] { m_peer.send(late); });
    }
    const int address = quint8(message.at(1));
    if (command == 'R') {
        m_peer.send(m_readAnswers.value(address, memory.mid(address, 1)));
        m_lateBytesDue = m_lateBytes.value(address);
        return;
    }
    if (address < memory.size())
        memory[address] = message.at(2);
    if (m_writesSilentFrom < 0 || address < m_writesSilentFrom)
        m_peer.send(writeAcknowledgement);
}
