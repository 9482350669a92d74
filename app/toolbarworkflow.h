// The toolbar's one handler: choose the port, read the receiver, write it, leave.
#pragma once

#include "configimage.h"
#include "receiverexchange.h"
#include "toolbarphase.h"

#include <QObject>
#include <QString>

class FrmK7;
class QSerialPortLink;
struct OperatorMessage;
struct ProgramState;

class ToolbarWorkflow : public QObject {
    Q_OBJECT
public:
    ToolbarWorkflow(FrmK7 &window, ProgramState &state, QObject *parent = nullptr);

    void tlbMain_ButtonClick(const QString &key);

    // An image from a file or an earlier read, shown as a read shows one. The port is left closed,
    // so that Programmazione announces, reads and backs up the receiver before it writes.
    void showImageForEditing(const ConfigImage &image);

    ToolbarPhase phase() const { return m_phase; }
    const QString &currentKey() const { return m_currentKey; }
    const QString &previousKey() const { return m_previousKey; }
    SerialLink &mscK7();
    ReceiverExchange &exchange() { return m_exchange; }

signals:
    // END with nothing to abandon: the program ends.
    void programEndRequested();
    // A message box is on screen; tests read it from here.
    void operatorInformed(const QString &text, const QString &explanation);

private:
    void config();
    void load();
    void save();
    void end();
    void ResetToIdle();

    void onReadyReceived();
    void onProgress(int done, int total);
    void onLoadSucceeded(const QByteArray &memory);
    void onSaveSucceeded();
    void onWritingStarted();
    void announceBeforeSave();
    void onFailed(const ExchangeFailure &failure);

    bool parametersInRange();
    bool openPort();
    void returnToEditing();
    void setPhase(ToolbarPhase phase);
    void inform(const OperatorMessage &message);
    bool mayClose();

    FrmK7 &m_window;
    ProgramState &m_state;
    QSerialPortLink *m_mscK7;
    ReceiverExchange m_exchange;
    ToolbarPhase m_phase = ToolbarPhase::Idle;
    QString m_currentKey;
    QString m_previousKey;
    bool m_announcingSave = false; // a SAVE waits for the receiver's announcement
};
