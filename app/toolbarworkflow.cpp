#include "toolbarworkflow.h"

#include "backupstore.h"
#include "colors.h"
#include "frmconfig.h"
#include "frmk7.h"
#include "operatormessages.h"
#include "parameterentry.h"
#include "programstate.h"
#include "rangerule.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>

#include <utility>

namespace {

const QString ReadingPrompt = QStringLiteral("Lettura dati in corso");
const QString WritingPrompt = QStringLiteral("Attendere prego, scrittura dei dati in corso");

} // namespace

ToolbarWorkflow::ToolbarWorkflow(FrmK7 &window, ProgramState &state, SerialLink &link,
                                 QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_state(state)
    , m_mscK7(link)
    , m_session(m_mscK7)
{
    connect(&m_window, &FrmK7::toolbarButtonClicked, this, &ToolbarWorkflow::tlbMain_ButtonClick);
    connect(&m_session, &ReceiverSession::announced, this, &ToolbarWorkflow::onAnnounced);
    connect(&m_session, &ReceiverSession::progress, this, &ToolbarWorkflow::onProgress);
    connect(&m_session, &ReceiverSession::readFinished, this, &ToolbarWorkflow::onReadFinished);
    connect(&m_session, &ReceiverSession::writeFinished, this, &ToolbarWorkflow::onWriteFinished);
    connect(&m_session, &ReceiverSession::verifyFinished, this, &ToolbarWorkflow::onVerifyFinished);
    connect(&m_session, &ReceiverSession::writingStarted, this, &ToolbarWorkflow::onWritingStarted);
    connect(&m_session, &ReceiverSession::failed, this, &ToolbarWorkflow::onFailed);
    connect(&m_session, &ReceiverSession::linkLost, this, &ToolbarWorkflow::onLinkLost);
    m_window.setCloseGuard([this] { return mayClose(); });
}

SerialLink &ToolbarWorkflow::mscK7()
{
    return m_mscK7;
}

void ToolbarWorkflow::tlbMain_ButtonClick(const QString &key)
{
    m_window.stopBlink();
    m_window.hideWriteConfirmation();
    m_previousKey = m_currentKey;
    m_currentKey = key;
    if (key == FrmK7::KeyConfig)
        config();
    else if (key == FrmK7::KeyLoad)
        load();
    else if (key == FrmK7::KeySave)
        save();
    else if (key == FrmK7::KeyEnd)
        end();
}

void ToolbarWorkflow::config()
{
    {
        FrmConfig dialog(m_state.currentPort, nullptr, &m_window);
        dialog.exec();
    }
    tlbMain_ButtonClick(FrmK7::KeyEnd);
}

void ToolbarWorkflow::load()
{
    m_window.setPromptColor(BgrRed);
    m_window.hideTransferProgress();
    m_window.showPrompt(FrmK7::ResetPrompt);
    if (!openPort()) {
        tlbMain_ButtonClick(FrmK7::KeyEnd);
        return;
    }
    setPhase(ToolbarPhase::Reading);
    m_window.startBlink();
    m_session.read();
}

void ToolbarWorkflow::editWithPortClosed(const QByteArray &memory)
{
    m_session.close();
    m_announcingSave = false;
    m_window.stopBlink();
    m_window.hideWriteConfirmation();
    m_window.hideNote();
    setReceiverBytes(m_state.configImage, memory);
    m_window.DisplayData();
    m_previousKey = m_currentKey;
    m_currentKey = FrmK7::KeyLoad; // END leaves the editing as after a read
    returnToEditing();
}

void ToolbarWorkflow::save()
{
    // Toolbar clicks leave the focus where it is, so the last box typed in may not have been
    // checked yet: nothing goes to the receiver unless all three hold valid values.
    if (!parametersInRange())
        return;
    setPhase(ToolbarPhase::Writing);
    m_window.showPrompt(WritingPrompt);
    m_window.showTransferProgress(0, ReceiverMemorySize);
    m_window.repaint(); // the prompt is on screen before the first byte goes out

    if (const auto error = encodeParameters(m_window.parameterTexts(), m_state.configImage)) {
        returnToEditing();
        inform(invalidParameter(error->field));
        return;
    }
    const bool reopened = !m_session.isOpen();
    if (reopened && !openPort()) {
        returnToEditing();
        return;
    }
    if (reopened) {
        m_window.startBlink();
        announceBeforeSave();
        return;
    }
    if (!m_session.lastBackup().ok()) {
        returnToEditing();
        askWriteWithoutBackup();
        return;
    }
    startWrite(ReceiverSession::BackupRule::Required);
}

void ToolbarWorkflow::startWrite(ReceiverSession::BackupRule rule)
{
    setPhase(ToolbarPhase::Writing);
    m_window.showPrompt(WritingPrompt);
    m_window.showTransferProgress(0, ReceiverMemorySize);
    m_window.startBlink();
    m_session.write(receiverBytes(m_state.configImage), rule);
}

void ToolbarWorkflow::askWriteWithoutBackup()
{
    const OperatorMessage question = writeWithoutBackupQuestion();
    auto *box = new QMessageBox(QMessageBox::Warning, m_window.windowTitle(), question.text,
                                QMessageBox::NoButton, &m_window);
    box->setObjectName(QStringLiteral("msgOperatorQuestion"));
    box->setInformativeText(question.explanation);
    QPushButton *write =
        box->addButton(QStringLiteral("Programma comunque"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Annulla"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel); // a stray Enter must not overwrite the only configuration
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, write](QAbstractButton *clicked) {
        if (clicked == write && m_phase == ToolbarPhase::Editing && m_session.isOpen())
            startWrite(ReceiverSession::BackupRule::NotRequired);
    });
    box->open();
    emit operatorAsked(question.text, question.explanation);
}

void ToolbarWorkflow::announceBeforeSave()
{
    // A reopened port may find the receiver anywhere in its cycle: it announces itself and is read
    // as for LOAD before it takes a write. The fields keep the edits, and those are written.
    m_announcingSave = true;
    setPhase(ToolbarPhase::Reading); // END can still abandon the wait
    m_window.setPromptColor(BgrRed);
    m_window.hideTransferProgress(); // nothing to count until the receiver has announced itself
    m_window.showPrompt(FrmK7::ResetPrompt);
    m_session.write(receiverBytes(m_state.configImage), ReceiverSession::BackupRule::Required);
}

void ToolbarWorkflow::onWritingStarted()
{
    m_announcingSave = false;
    setPhase(ToolbarPhase::Writing);
    m_window.showPrompt(WritingPrompt);
}

void ToolbarWorkflow::end()
{
    if (!m_previousKey.isEmpty() && m_previousKey != FrmK7::KeyEnd)
        ResetToIdle();
    else
        emit programEndRequested();
}

void ToolbarWorkflow::ResetToIdle()
{
    m_session.close();
    m_announcingSave = false;
    m_window.hideNote();
    setPhase(ToolbarPhase::Idle);
    m_window.hideTransferProgress();
    m_window.showIdleScreen();
}

void ToolbarWorkflow::onAnnounced()
{
    m_window.setPromptCaption(ReadingPrompt);
}

void ToolbarWorkflow::onProgress(int done, int total)
{
    m_window.showTransferProgress(done, total);
}

void ToolbarWorkflow::onReadFinished(const QByteArray &memory, const BackupResult &backup)
{
    // A copy that cannot be kept must not stop the operator's work, but it must not go unseen.
    if (backup.ok())
        m_window.hideNote();
    else
        m_window.showNote(backupNotStoredNote(BackupStore::directory(), backup.error));
    if (m_announcingSave)
        return; // the fields keep the edits, and those are written
    m_window.stopBlink();
    m_window.hideTransferProgress();
    setReceiverBytes(m_state.configImage, memory);
    m_window.DisplayData();
    setPhase(ToolbarPhase::Editing);
}

void ToolbarWorkflow::onLinkLost(const QString &detail)
{
    if (m_phase != ToolbarPhase::Editing)
        return;
    // The edits stay; the next SAVE reopens the port and waits for the receiver's announcement.
    m_window.showNote(linkLostWhileEditingNote(detail));
}

void ToolbarWorkflow::onWriteFinished()
{
    // Acknowledgements say only that bytes arrived: the receiver is read back before the write
    // counts, with the prompt blinking and the toolbar as during the write.
    m_window.showTransferProgress(0, ReceiverMemorySize);
    m_session.verify();
}

void ToolbarWorkflow::onVerifyFinished(const QByteArray &readBack, bool matches)
{
    if (matches) {
        tlbMain_ButtonClick(FrmK7::KeyEnd);
        // The idle screen alone looks the same as after an abandoned edit.
        m_window.showWriteConfirmation(QTime::currentTime());
        return;
    }
    const QByteArray written = receiverBytes(m_state.configImage);
    qsizetype address = 0;
    while (address < written.size() && written.at(address) == readBack.at(address))
        ++address;
    returnToEditing(); // the edits stay for another Programmazione
    m_window.showNote(writeNotConfirmedNote(int(address), quint8(written.at(address)),
                                            quint8(readBack.at(address))));
}

void ToolbarWorkflow::onFailed(const SessionFailure &failure)
{
    const bool announcing = std::exchange(m_announcingSave, false);
    if (failure.kind == SessionFailure::Kind::NoBackup) {
        returnToEditing(); // nothing was sent; the receiver waits as it was read
        askWriteWithoutBackup();
        return;
    }
    // The session has closed the port: the next SAVE reopens it and waits for the announcement.
    const OperatorMessage message =
        sessionFailureMessage(failure, announcing, m_session.answerTimeout(), FrontEnd::Window);
    if (failure.step != SessionFailure::Step::Reading || announcing)
        returnToEditing();
    else // the image and the fields keep what the last good read left in them
        tlbMain_ButtonClick(FrmK7::KeyEnd);
    inform(message);
}

bool ToolbarWorkflow::parametersInRange()
{
    for (ParameterField field :
         {ParameterField::PrimoStrip, ParameterField::UltimoStrip, ParameterField::TempoAllarme}) {
        QLineEdit *box = m_window.parameterBox(field);
        const RangeVerdict verdict = checkRange(box->text(), parameterUpperLimit(field));
        if (verdict == RangeVerdict::InRange)
            continue;
        m_window.parameterEntry()->showRangeVerdict(
            box, RangeVerdict::OutOfRange); // red even when empty: it blocks the write
        inform(invalidParameter(field));
        return false;
    }
    return true;
}

bool ToolbarWorkflow::openPort()
{
    const auto refusal = m_session.open({m_state.currentPort, {}});
    if (!refusal)
        return true;
    inform(portRefused(*refusal, FrontEnd::Window));
    return false;
}

void ToolbarWorkflow::returnToEditing()
{
    m_window.stopBlink();
    m_window.hideTransferProgress();
    m_window.showParameterScreen();
    setPhase(ToolbarPhase::Editing);
}

void ToolbarWorkflow::setPhase(ToolbarPhase phase)
{
    m_phase = phase;
    m_window.applyEnablement(enablementFor(phase, m_state.currentPort >= 1));
}

void ToolbarWorkflow::inform(const OperatorMessage &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, m_window.windowTitle(), message.text,
                                QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("msgOperator"));
    box->setInformativeText(message.explanation);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    emit operatorInformed(message.text, message.explanation);
}

bool ToolbarWorkflow::mayClose()
{
    switch (m_phase) {
    case ToolbarPhase::Writing:
        return false; // a half-written receiver is worse than a wait
    case ToolbarPhase::Reading:
        tlbMain_ButtonClick(FrmK7::KeyEnd);
        return false;
    case ToolbarPhase::Idle:
    case ToolbarPhase::Editing:
        break;
    }
    m_session.close();
    return true;
}
