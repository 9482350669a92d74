// Reading and writing the receiver's 64-byte memory over a serial link, driven by link events.
#pragma once

#include "receiverprotocol.h"
#include "seriallink.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// How long the receiver may take to answer one read request or acknowledge one write.
constexpr std::chrono::milliseconds ReceiverAnswerTimeout{2000};

struct ExchangeFailure {
    enum class Kind {
        AnswerTimeout, // the receiver did not answer in time
        LinkLost,      // the port went away during the exchange (cable pulled, hang-up)
        PortError,     // the port reported a read or write error
        NotOpen,       // the exchange was started on a closed port
        BadImage,      // a write was asked for with other than 64 bytes
    };
    Kind kind = Kind::PortError;
    int address = -1; // the address being read or written, -1 when none was
    QString detail;   // short technical text, in English
};
Q_DECLARE_METATYPE(ExchangeFailure)

// Closes the link if open, selects the port and the receiver's line settings, then opens it.
LinkError openForReceiver(SerialLink &link, int portNumber);

class ReceiverExchange : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, WaitingForReady, Reading, Writing };

    explicit ReceiverExchange(SerialLink &link,
                              std::chrono::milliseconds answerTimeout = ReceiverAnswerTimeout,
                              QObject *parent = nullptr);

    // Waits (without time-out) for the ready stream, then reads addresses 0 to 63.
    void startLoad();
    // Reads addresses 0 to 63 at once, on a receiver that has already announced itself in this
    // session (a check read right after a write): "U", then the 64 reads, no ready wait.
    void startRead();
    // Writes memory[i] to address i for i = 0 to 63, each acknowledged by any answer.
    void startSave(const QByteArray &memory);
    // Stops whatever runs; no signal follows. Closing the link has the same effect.
    void abandon();
    // No signal is emitted before startLoad or startSave returns.

    Phase phase() const { return m_phase; }
    bool isBusy() const { return m_phase != Phase::Idle; }
    std::chrono::milliseconds answerTimeout() const { return m_answerTimeout; }
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }

signals:
    void readyReceived();
    void progress(int done, int total);
    void loadSucceeded(const QByteArray &memory);
    void saveSucceeded();
    void failed(const ExchangeFailure &failure);

private:
    void onDataArrived();
    void onAnswerTimeout();
    void onLinkFailed(LinkError error, const QString &message);
    void onLinkClosed();

    void takeReadyBytes(const QByteArray &bytes);
    void takeReadAnswer(const QByteArray &bytes);
    void takeWriteAcknowledgement();
    // The answer to the request at m_address came: on to the next address, or done.
    void advance();
    void sendRead();
    void sendWrite();
    bool send(const QByteArray &message);
    void awaitAnswer();
    void fail(ExchangeFailure::Kind kind, const QString &detail);
    void failLater(ExchangeFailure::Kind kind, const QString &detail);
    // Runs step from the event loop unless the exchange has been stopped or restarted meanwhile.
    void later(const std::function<void()> &step);
    void stop();

    SerialLink &m_link;
    std::chrono::milliseconds m_answerTimeout;
    QTimer m_answerTimer;
    Phase m_phase = Phase::Idle;
    bool m_awaitingAnswer = false; // a request is out and its answer not yet in
    // Bumped on every start and stop, so that late deliveries for an old run are ignored.
    quint64 m_run = 0;
    ReceiverProtocol::ReadyDetector m_readyDetector;
    int m_address = 0;
    QByteArray m_memory;
};
