// The toolbar's one handler: choose the port, read the receiver, write it, leave.
#pragma once

#include "receiversession.h"
#include "toolbarphase.h"

#include <QObject>
#include <QString>

class FrmK7;
struct OperatorMessage;
struct ProgramState;

class ToolbarWorkflow : public QObject {
    Q_OBJECT
public:
    // link: the receiver's port, chosen by the program (a serial port) or by a test.
    ToolbarWorkflow(FrmK7 &window, ProgramState &state, SerialLink &link,
                    QObject *parent = nullptr);

    void tlbMain_ButtonClick(const QString &key);
    // Shows memory in the fields for editing with the port closed, as after a read: the next
    // SAVE reopens the port and waits for the receiver's announcement.
    void editWithPortClosed(const QByteArray &memory);

    ToolbarPhase phase() const { return m_phase; }
    const QString &currentKey() const { return m_currentKey; }
    const QString &previousKey() const { return m_previousKey; }
    SerialLink &mscK7();
    ReceiverSession &session() { return m_session; }

signals:
    // END with nothing to abandon: the program ends.
    void programEndRequested();
    // A message box is on screen; tests read it from here.
    void operatorInformed(const QString &text, const QString &explanation);
    // A question is on screen (box msgOperatorQuestion); tests answer it there.
    void operatorAsked(const QString &text, const QString &explanation);

private:
    void config();
    void load();
    void save();
    void end();
    void ResetToIdle();

    void onAnnounced();
    void onProgress(int done, int total);
    void onReadFinished(const QByteArray &memory, const BackupResult &backup);
    void onWriteFinished();
    void onVerifyFinished(const QByteArray &readBack, bool matches);
    void onWritingStarted();
    void onFailed(const SessionFailure &failure);
    void onLinkLost(const QString &detail);
    void announceBeforeSave();
    void startWrite(ReceiverSession::BackupRule rule);
    // The receiver's present content has no stored copy: the operator decides whether to write.
    void askWriteWithoutBackup();

    bool parametersInRange();
    bool openPort();
    void returnToEditing();
    void setPhase(ToolbarPhase phase);
    void inform(const OperatorMessage &message);
    bool mayClose();

    FrmK7 &m_window;
    ProgramState &m_state;
    SerialLink &m_mscK7;
    ReceiverSession m_session;
    ToolbarPhase m_phase = ToolbarPhase::Idle;
    QString m_currentKey;
    QString m_previousKey;
    bool m_announcingSave = false; // a SAVE waits for the receiver's announcement
};
