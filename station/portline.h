// One port's line of units for read, write or verify: waits for the receiver's RESET, reads,
// writes and checks, receiver after receiver in a batch, and waits for an adapter unplugged.
#pragma once

#include "batch.h"
#include "devicewaiter.h"
#include "gatedlink.h"
#include "porttarget.h"
#include "receiversession.h"
#include "stationevents.h"
#include "unitrecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class PortLine : public QObject {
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
        int count = 0;         // with repeat: units over the whole station; 0 until interrupted
        bool noBackup = false; // write even when the read before it could not be stored
    };

    // link: the port's own, chosen by the program; lane: the port's index in the station;
    // shared: other ports run beside it, so its lines are named by the presenter.
    PortLine(const Request &request, std::unique_ptr<SerialLink> link, int lane, bool shared,
             Batch &batch, QObject *parent = nullptr);

    void start();
    // Ctrl+C: ends at once, except in a write, which stops after the request in flight; a second
    // one ends a write at once too.
    void interrupt();
    // The batch is complete: a port still waiting for a receiver or its adapter ends now.
    void endIfWaiting();
    // Asked when a receiver announces itself; its answer is the unit's serial number.
    void setSerialProvider(std::function<QString()> provider) { m_serialProvider = provider; }
    // The answer to unitEnded(): the unit's record is kept, the line goes on.
    void recordKept();
    // The answer to unitEnded() when the record could not be kept: true when the line waits for
    // recordKept() before its next unit, false when it has gone on to its end.
    bool recordFailed(const QString &reason);

signals:
    // What the operator is shown; every event carries this line's lane.
    void event(const StationEvent &event);
    // A unit came to its verdict; units that never met a receiver are not reported. The line
    // waits for recordKept() or recordFailed() before it goes on.
    void unitEnded(const UnitRecord &unit);
    // Every place of the batch is done or taken: the ports waiting for a receiver may end.
    void batchComplete();
    void finished(int exitCode);

private:
    enum class Step {
        Idle,
        WaitingForAdapter,
        WaitingForReset,
        Reading,
        Writing,
        Verifying,
        Recording,         // the unit's record is being kept
        WaitingForJournal, // the record could not be kept; no next unit until it is
        Finished
    };

    void beginUnit();
    bool openPort();
    void waitForAdapter();
    void onAdapterBack();
    void onAnnounced();
    void onProgress(int done, int total);
    void onReadFinished(const QByteArray &memory, const BackupResult &backup);
    void onWritingStarted();
    void onWriteFinished();
    void onVerifyFinished(const QByteArray &memory, bool matches);
    void onFailed(const SessionFailure &failure);

    void afterFirstRead(const QByteArray &memory);
    void noteBackup(const BackupResult &backup, bool beforeWrite);
    void refuseWithoutBackup(const SessionFailure &failure);
    // unconfirmed: an address whose write went out unacknowledged, -1 for none.
    // incompletenessSaid: the failure message has already told that the receiver is incomplete.
    void reportIncompleteWrite(int written, int unconfirmed, bool incompletenessSaid);
    void endUnit(int exitCode, UnitRecord::Result result, const QString &verdict);
    void endInterrupted(const QString &verdict);
    void noteWritten(int written);
    void closeUnitRecord(int exitCode, bool ok);
    void reportUnit(UnitRecord::Result result, const QString &verdict);
    void finish(int exitCode);
    void setError(const QString &kind, int address, const OperatorMessage &message);
    void noteSeconds(const QString &key);
    void noteTotalSeconds();
    QString aboutAdapter(const QString &text) const;
    StationEvent laneEvent(StationEvent::Kind kind) const;
    void show(StationEvent::Kind kind, const QString &text = {});
    void showFailure(const OperatorMessage &message);
    void showLines(const QStringList &lines);
    void showRecord();
    bool devicePresent() const;

    Request m_request;
    int m_lane;
    bool m_shared;
    Batch &m_batch;
    std::unique_ptr<SerialLink> m_port;
    GatedLink m_link;
    ReceiverSession m_session;
    DeviceWaiter m_adapter;
    QTimer m_reopenTimer; // the device is back but does not open yet
    Step m_step = Step::Idle;
    int m_interrupts = 0;
    bool m_batchCannotGoOn = false; // no port, or no place for backups
    bool m_everOpened = false;
    bool m_announced = false; // a receiver answered in this unit
    bool m_claimed = false;   // this unit holds a place of the batch
    int m_unit = 0;
    int m_worstExit = 0;
    int m_done = 0; // addresses answered in the current transfer
    QString m_device;
    QString m_lastBackup;
    QByteArray m_previous; // what the receiver held before this unit's write
    QJsonObject m_unitJson;
    QJsonObject m_seconds;
    QString m_failureKind;
    int m_failureAddress = -1;
    int m_written = -1; // addresses written in this unit; -1 before a write could start
    QString m_unitId;
    QString m_serial;
    std::function<QString()> m_serialProvider;
    std::function<void()> m_afterRecord; // what the line does once its unit's record is kept
    bool m_waitsForJournal = false;      // a record not kept holds the next unit back
    int m_recordExit = 0;                // a record not kept makes the line's end a failure
    QElapsedTimer m_clock;
    qint64 m_readyAt = 0;
    qint64 m_stepStartedAt = 0;
};

// The command as k7cli's JSON and the journal name it: read, write, verify.
QString commandName(PortLine::Kind kind);
