// One run of read, write or verify: waits for the receiver's RESET, reads, writes and checks,
// receiver after receiver with --repeat.
#pragma once

#include "console.h"
#include "gatedlink.h"
#include "ports.h"
#include "qserialportlink.h"
#include "receiversession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>

class ReceiverJob : public QObject {
    Q_OBJECT
public:
    enum class Kind { Read, Write, Verify };
    struct Request {
        Kind kind = Kind::Read;
        PortTarget port;
        QByteArray image; // what write writes, or what verify expects
        QString outputFile;
        bool verify = false;
        bool repeat = false;
        int count = 0;         // with repeat: receivers to program; 0 until interrupted
        bool noBackup = false; // write even when the read before it could not be stored
    };

    ReceiverJob(const Request &request, Console &console, QObject *parent = nullptr);

    void start();
    // Ctrl+C: ends at once, except in a write, which stops after the request in flight; a second
    // one ends a write at once too.
    void interrupt();

signals:
    void finished(int exitCode);

private:
    enum class Step { Idle, WaitingForReset, Reading, Writing, Verifying, Finished };

    void beginUnit();
    void onAnnounced();
    void onProgress(int done, int total);
    void onReadFinished(const QByteArray &memory, const BackupResult &backup);
    void onWritingStarted();
    void onWriteFinished();
    void onVerifyFinished(const QByteArray &memory, bool matches, const BackupResult &backup);
    void onFailed(const SessionFailure &failure);

    void afterFirstRead(const QByteArray &memory);
    void noteBackup(const BackupResult &backup, bool beforeWrite);
    void refuseWithoutBackup(const SessionFailure &failure);
    // unconfirmed: an address whose write went out unacknowledged, -1 for none.
    // incompletenessSaid: the failure message has already told that the receiver is incomplete.
    void reportIncompleteWrite(int written, int unconfirmed, bool incompletenessSaid);
    void endUnit(int exitCode);
    void endInterrupted();
    void finish(int exitCode);
    void setError(const QString &kind, int address, const OperatorMessage &message);
    void noteSeconds(const QString &key);
    QString commandName() const;

    Request m_request;
    Console &m_console;
    QSerialPortLink m_port;
    GatedLink m_link;
    ReceiverSession m_session;
    Step m_step = Step::Idle;
    int m_interrupts = 0;
    bool m_batchCannotGoOn = false; // no port, or no place for backups
    int m_unit = 0;
    int m_programmed = 0;
    int m_failedUnits = 0;
    int m_worstExit = 0;
    int m_done = 0; // addresses answered in the current transfer
    QString m_lastBackup;
    QByteArray m_previous; // what the receiver held before this unit's write
    QJsonObject m_unitJson;
    QJsonObject m_seconds;
    QElapsedTimer m_clock;
    qint64 m_readyAt = 0;
    qint64 m_stepStartedAt = 0;
};
