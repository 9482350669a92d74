/*
 * Drives one receiver over a serial link: opening and closing the port, reading its memory while
 * keeping a backup copy, writing an image, and reading it back to verify. Each operation runs
 * through ReceiverExchange over a counting wrapper of the link, and the exchange's signals return
 * to handlers that use m_operation to tell which step ended. m_run is bumped by every abandon, so
 * deferred calls and code after an emitted signal compare it and stop when another start or a
 * close came in between. A write first reads the receiver unless the open port was already read,
 * and BackupRule::Required refuses it when no copy was kept.
 */
#include "receiversession.h"

#include "sessionlog.h"

#include <QTimer>

#include <utility>

// Only warnings and above are enabled by default, so the qCDebug lines appear only when logging
// rules turn them on.
Q_LOGGING_CATEGORY(lcSession, "k7.session", QtWarningMsg)

QString SessionPort::label() const
{
    // Without a device path the number names the port: number 3 gives "COM3".
    return devicePath.isEmpty() ? QStringLiteral("COM%1").arg(number) : devicePath;
}

ReceiverSession::BackupStorage ReceiverSession::diskBackups()
{
    return [](const QByteArray &memory, const QString &source) {
        return BackupStore::store(memory, source);
    };
}

ReceiverSession::ReceiverSession(SerialLink &link, BackupStorage backups, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_linkWatch(connect(&link, &SerialLink::linkFailed, this, &ReceiverSession::onLinkFailed))
    , m_countedLink(link)
    , m_exchange(m_countedLink)
    , m_backups(std::move(backups))
{
    qRegisterMetaType<SessionFailure>();
    // Until a read keeps a copy, m_lastBackup is not ok, so BackupRule::Required refuses a write.
    m_lastBackup.error = QStringLiteral("nothing read");
    connect(&m_exchange, &ReceiverExchange::readyReceived, this, &ReceiverSession::announced);
    connect(&m_exchange, &ReceiverExchange::progress, this, &ReceiverSession::progress);
    connect(&m_exchange, &ReceiverExchange::loadSucceeded, this, &ReceiverSession::onLoadSucceeded);
    connect(&m_exchange, &ReceiverExchange::saveSucceeded, this, &ReceiverSession::onSaveSucceeded);
    connect(&m_exchange, &ReceiverExchange::failed, this, &ReceiverSession::onExchangeFailed);
    connect(&m_link, &SerialLink::dataArrived, this, &ReceiverSession::onIdleData);
}

std::optional<PortRefusal> ReceiverSession::open(const SessionPort &port)
{
    // Closing first abandons any running operation and forgets the last read.
    close();
    m_port = port;
    // A device path, when given, wins over the number.
    if (port.devicePath.isEmpty())
        m_link.selectPort(port.number);
    else
        m_link.selectDevicePath(port.devicePath);
    m_link.setLine(deviceLineSettings());
    if (m_link.open()) {
        qCDebug(lcSession).noquote() << port.label() << "opened:" << m_link.devicePath();
        return std::nullopt;
    }
    // A link without device files names none itself: the path asked for is the device tried.
    const QString tried = m_link.devicePath().isEmpty() ? port.devicePath : m_link.devicePath();
    PortRefusal refusal{m_link.lastError(), port.number, tried, m_link.lastErrorString()};
    qCDebug(lcSession).noquote() << port.label() << "refused:" << refusal.detail;
    // Closed after a refused open, so the link is left in the same state as after close().
    m_link.close();
    return refusal;
}

void ReceiverSession::close()
{
    abandon();
    // A reopened port may lead to another receiver, so the next write reads it again first.
    m_receiverRead = false;
    if (m_link.isOpen()) {
        qCDebug(lcSession).noquote() << m_port.label() << "closed";
        m_link.close();
    }
}

void ReceiverSession::abandon()
{
    m_exchange.abandon();
    m_operation = Operation::None;
    // Every callback captured with the old value now does nothing.
    ++m_run;
}

void ReceiverSession::setAnswerTimeout(std::chrono::milliseconds timeout)
{
    m_exchange.setAnswerTimeout(timeout);
}

void ReceiverSession::read()
{
    abandon();
    m_operation = Operation::Reading;
    m_exchange.startLoad();
}

void ReceiverSession::write(const QByteArray &image, BackupRule rule)
{
    abandon();
    m_image = image;
    m_rule = rule;
    // The receiver is read first when it was not read on this port or the port has closed; the
    // backup rule is applied after that read.
    if (!m_receiverRead || !m_link.isOpen()) {
        m_operation = Operation::ReadingBeforeWrite;
        m_exchange.startLoad();
        return;
    }
    if (rule == BackupRule::Required && !m_lastBackup.ok()) {
        SessionFailure failure;
        failure.kind = SessionFailure::Kind::NoBackup;
        failure.step = SessionFailure::Step::Writing;
        failure.backupError = m_lastBackup.error;
        qCDebug(lcSession).noquote()
            << m_port.label()
            << "write refused: no copy of the receiver's content:" << m_lastBackup.error;
        refuseLater(failure);
        return;
    }
    // From the event loop, as every other start: no signal before this call returns.
    const quint64 run = m_run;
    m_operation = Operation::Writing;
    // The run check drops the start when abandon, close or another start came first.
    QTimer::singleShot(0, this, [this, run] {
        if (run == m_run)
            beginWrite();
    });
}

void ReceiverSession::verify()
{
    abandon();
    m_operation = Operation::Verifying;
    m_exchange.startRead();
}

void ReceiverSession::beginWrite()
{
    m_operation = Operation::Writing;
    // The count restarts so sent() reflects only this write.
    m_countedLink.resetCount();
    const quint64 run = m_run;
    emit writingStarted();
    // A slot on writingStarted may close or start something else; the save starts only if it did
    // not.
    if (run == m_run)
        m_exchange.startSave(m_image);
}

void ReceiverSession::refuseLater(SessionFailure failure)
{
    // Nothing was sent and the receiver waits as it was read: the port stays open.
    m_operation = Operation::None;
    const quint64 run = m_run;
    // The failure is captured by copy, since the call returns before the lambda runs.
    QTimer::singleShot(0, this, [this, run, failure] {
        if (run == m_run)
            emit failed(failure);
    });
}

BackupResult ReceiverSession::keep(const QByteArray &memory)
{
    // Without storage the copy counts as not kept, with the error "no backup storage".
    const BackupResult backup = m_backups ? m_backups(memory, m_port.label())
                                          : BackupResult{{}, QStringLiteral("no backup storage")};
    if (backup.ok())
        qCDebug(lcSession).noquote() << m_port.label() << "copy kept:" << backup.path;
    else
        qCDebug(lcSession).noquote() << m_port.label() << "copy not kept:" << backup.error;
    return backup;
}

void ReceiverSession::onLoadSucceeded(const QByteArray &memory)
{
    // m_operation is None before any signal, so a slot may start a new operation.
    const Operation operation = std::exchange(m_operation, Operation::None);
    // A backup is what a receiver held before: the read back of a write is not one.
    if (operation == Operation::Verifying) {
        // Compared with the last image whose save succeeded; before any write that is empty.
        emit verifyFinished(memory, memory == m_written);
        return;
    }
    const BackupResult backup = keep(memory);
    m_receiverRead = true;
    m_lastBackup = backup;
    const quint64 run = m_run;
    emit readFinished(memory, backup);
    // Stops after a plain read, or when a slot on readFinished started or ended something else.
    if (operation != Operation::ReadingBeforeWrite || run != m_run)
        return;
    // Refused without sending anything; the port stays open and the receiver stays read.
    if (m_rule == BackupRule::Required && !backup.ok()) {
        SessionFailure failure;
        failure.kind = SessionFailure::Kind::NoBackup;
        failure.step = SessionFailure::Step::Writing;
        failure.backupError = backup.error;
        qCDebug(lcSession).noquote()
            << m_port.label() << "write refused: no copy of the receiver's content";
        m_operation = Operation::None;
        emit failed(failure);
        return;
    }
    beginWrite();
}

void ReceiverSession::onSaveSucceeded()
{
    m_operation = Operation::None;
    // Kept for the next verify to compare against.
    m_written = m_image;
    emit writeFinished();
}

void ReceiverSession::onExchangeFailed(const ExchangeFailure &exchangeFailure)
{
    const Operation operation = std::exchange(m_operation, Operation::None);
    SessionFailure failure;
    failure.exchange = exchangeFailure;
    switch (operation) {
    case Operation::Writing:
        failure.step = SessionFailure::Step::Writing;
        if (m_countedLink.sent() == 0)
            failure.exchange.address = -1; // the first request never left: nothing was written
        break;
    case Operation::Verifying:
        failure.step = SessionFailure::Step::Verifying;
        break;
    // None and both reads end as a reading failure.
    case Operation::None:
    case Operation::Reading:
    case Operation::ReadingBeforeWrite:
        failure.step = SessionFailure::Step::Reading;
        break;
    }
    // After any failure the receiver's state is unknown and a late answer may still be on its
    // way: on an open port it could pass for the answer to the next request. Closed, the next
    // attempt starts from the receiver's announcement, the one state known for sure.
    qCDebug(lcSession).noquote() << m_port.label() << "failed at address"
                                 << failure.exchange.address << ":" << failure.exchange.detail
                                 << "- the port closes";
    close();
    failure.portClosed = true;
    emit failed(failure);
}

void ReceiverSession::onLinkFailed(LinkError, const QString &message)
{
    if (m_operation != Operation::None)
        return; // the exchange reports it
    qCDebug(lcSession).noquote() << m_port.label() << "lost while idle:" << message;
    // Forgets the read, so the next write reads again first.
    m_receiverRead = false;
    if (m_link.isOpen())
        m_link.close();
    emit linkLost(message);
}

void ReceiverSession::onIdleData()
{
    // Nobody waits for these bytes, and any start drops them anyway; read now, they cannot fill
    // the port's buffer, which would stop it from noticing a hang-up.
    if (m_operation == Operation::None && m_link.isOpen()) {
        // bytesWaiting is queried only when debug output is on.
        if (lcSession().isDebugEnabled() && m_link.bytesWaiting() > 0)
            qCDebug(lcSession).noquote() << m_port.label() << "dropped" << m_link.bytesWaiting()
                                         << "bytes that came while nothing ran";
        m_link.discardInput();
    }
}
