// The receiver's end of a pseudo-terminal, played by a test; the program opens slavePath().
#pragma once

#include "pacedline.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class PtyPeer : public QObject {
    Q_OBJECT
public:
    explicit PtyPeer(QObject *parent = nullptr);
    ~PtyPeer() override;

    bool isOpen() const { return m_master >= 0; }
    QString errorString() const { return m_errorString; }
    QString slavePath() const { return m_slavePath; }

    void send(const QByteArray &bytes);
    // One write that never waits: how many bytes the pseudo-terminal took.
    qsizetype sendSome(const QByteArray &bytes);
    QByteArray received() const { return m_received; }
    // Both ends of the pair close: the program sees its device vanish.
    void hangUp();

signals:
    void bytesReceived(const QByteArray &bytes);

private:
    void onReadable();

    int m_master = -1;
    int m_slave = -1; // kept open so the program may close and reopen the port
    QString m_slavePath;
    QString m_errorString;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_received;
};

// A receiver that speaks the protocol over a PtyPeer, with per-address scripted answers. Like a
// real line at the link's bit rate, every byte takes its byte time in each direction, so an
// answer comes no earlier than its request and the answer could have crossed the wire.
class ScriptedReceiver : public QObject {
    Q_OBJECT
public:
    explicit ScriptedReceiver(QObject *parent = nullptr);

    PtyPeer &peer() { return m_peer; }
    QString devicePath() const { return m_peer.slavePath(); }

    QByteArray memory; // 64 bytes, answered to reads and changed by writes
    QByteArray writeAcknowledgement = QByteArrayLiteral("A");
    std::chrono::nanoseconds byteTime = k7sim::ByteTimeAt2400;

    // Answer to "R" + address instead of its memory byte; an empty answer is silence.
    void setReadAnswer(int address, const QByteArray &answer) { m_readAnswers[address] = answer; }
    // Sent once the request that follows "R" + address has arrived, after a short pause.
    void setLateBytes(int address, const QByteArray &bytes) { m_lateBytes[address] = bytes; }
    // After every read answer, `gap` of silence and then these bytes.
    void setTrailingBytes(const QByteArray &bytes, std::chrono::nanoseconds gap)
    {
        m_trailingBytes = bytes;
        m_trailingGap = gap;
    }
    // The acknowledgement of the first write to this address comes only after `delay`.
    void setFirstAcknowledgementDelay(int address, std::chrono::milliseconds delay)
    {
        m_delayedAckAddress = address;
        m_ackDelay = delay;
    }
    void setWritesSilentFrom(int address) { m_writesSilentFrom = address; }
    // The next write to address is acknowledged but not stored.
    void loseNextWriteTo(int address) { m_lostWriteAddress = address; }
    // The line drops when request number n (0-based, "R" and "W" only) arrives.
    void setHangUpAtRequest(int n) { m_hangUpAtRequest = n; }

    // The bytes leave one by one on wire time, after whatever is still going out.
    void sendReady(const QByteArray &stream) { queue(stream); }
    // Nothing is waiting to go out.
    bool outputDone() const { return m_output.empty(); }
    // Every complete message received, in order: "U", "R" + address, "W" + address + data.
    QList<QByteArray> messages() const { return m_messages; }
    int requestCount() const { return m_requests; }

signals:
    void messageReceived(const QByteArray &message);

private:
    using TimePoint = k7sim::TimePoint;

    void onBytes(const QByteArray &bytes);
    void handle(const k7sim::Request &request);
    void queue(const QByteArray &bytes, TimePoint notBefore = std::chrono::steady_clock::now());
    void sendDue();

    PtyPeer m_peer;
    k7sim::RequestParser m_requestParser{byteTime};
    QList<QByteArray> m_messages;
    QHash<int, QByteArray> m_readAnswers;
    QHash<int, QByteArray> m_lateBytes;
    QByteArray m_lateBytesDue;
    int m_writesSilentFrom = -1;
    int m_lostWriteAddress = -1;
    int m_hangUpAtRequest = -1;
    int m_requests = 0;
    QByteArray m_trailingBytes;
    std::chrono::nanoseconds m_trailingGap{};
    int m_delayedAckAddress = -1;
    std::chrono::milliseconds m_ackDelay{};
    k7sim::PacedOutput m_output{byteTime};
    QTimer m_sendTimer;
};
