#include "toolbarworkflow.h"

#include "backupstore.h"
#include "colors.h"
#include "displaypath.h"
#include "frmconfig.h"
#include "frmk7.h"
#include "operatormessages.h"
#include "parameterentry.h"
#include "programstate.h"
#include "qserialportlink.h"
#include "rangerule.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QTime>

#include <utility>

namespace {

const QString ResetPrompt =
    QStringLiteral("Collegare l'apparato e premere il tasto RESET oppure uscire dall'applicazione");
const QString ReadingPrompt = QStringLiteral("Lettura dati in corso");
const QString WritingPrompt = QStringLiteral("Attendere prego, scrittura dei dati in corso");

} // namespace

ToolbarWorkflow::ToolbarWorkflow(FrmK7 &window, ProgramState &state, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_state(state)
    , m_mscK7(new QSerialPortLink(this))
    , m_exchange(*m_mscK7)
{
    m_mscK7->setObjectName(QStringLiteral("mscK7"));
    connect(&m_window, &FrmK7::toolbarButtonClicked, this, &ToolbarWorkflow::tlbMain_ButtonClick);
    connect(&m_exchange, &ReceiverExchange::readyReceived, this, &ToolbarWorkflow::onReadyReceived);
    connect(&m_exchange, &ReceiverExchange::progress, this, &ToolbarWorkflow::onProgress);
    connect(&m_exchange, &ReceiverExchange::loadSucceeded, this, &ToolbarWorkflow::onLoadSucceeded);
    connect(&m_exchange, &ReceiverExchange::saveSucceeded, this, &ToolbarWorkflow::onSaveSucceeded);
    connect(&m_exchange, &ReceiverExchange::writingStarted, this,
            &ToolbarWorkflow::onWritingStarted);
    connect(&m_exchange, &ReceiverExchange::failed, this, &ToolbarWorkflow::onFailed);
    // The receiver about to be written may not be the one the last LOAD kept a copy of.
    connect(&m_exchange, &ReceiverExchange::contentBeforeSave, this,
            [](const QByteArray &memory) { BackupStore::store(memory); });
    m_window.setCloseGuard([this] { return mayClose(); });
}

SerialLink &ToolbarWorkflow::mscK7()
{
    return *m_mscK7;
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

void ToolbarWorkflow::showImageForEditing(const ConfigImage &image)
{
    m_window.stopBlink();
    m_window.hideWriteConfirmation();
    // END then abandons these values for the idle screen, as after a read.
    m_previousKey = std::exchange(m_currentKey, FrmK7::KeyArchive);
    m_exchange.abandon();
    if (m_mscK7->isOpen())
        m_mscK7->close();
    m_state.configImage = image;
    m_window.DisplayData();
    setPhase(ToolbarPhase::Editing);
}

void ToolbarWorkflow::config()
{
    {
        FrmConfig dialog(m_state, nullptr, &m_window);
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
    m_exchange.startLoad();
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
    const bool reopened = !m_mscK7->isOpen();
    if (reopened && !openPort()) {
        returnToEditing();
        return;
    }
    m_window.startBlink();
    if (reopened) {
        announceBeforeSave();
        return;
    }
    m_exchange.startSave(receiverBytes(m_state.configImage));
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
    m_exchange.startAnnouncedSave(receiverBytes(m_state.configImage));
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
    m_exchange.abandon();
    m_announcingSave = false;
    if (m_mscK7->isOpen())
        m_mscK7->close();
    setPhase(ToolbarPhase::Idle);
    m_window.hideTransferProgress();
    m_window.showIdleScreen();
}

void ToolbarWorkflow::onReadyReceived()
{
    m_window.setPromptCaption(ReadingPrompt);
}

void ToolbarWorkflow::onProgress(int done, int total)
{
    m_window.showTransferProgress(done, total);
}

void ToolbarWorkflow::onLoadSucceeded(const QByteArray &memory)
{
    m_window.stopBlink();
    m_window.hideTransferProgress();
    setReceiverBytes(m_state.configImage, memory);
    BackupStore::store(memory); // a copy that cannot be kept must not stop the operator's work
    m_window.DisplayData();
    setPhase(ToolbarPhase::Editing);
}

void ToolbarWorkflow::onSaveSucceeded()
{
    tlbMain_ButtonClick(FrmK7::KeyEnd);
    // The idle screen alone looks the same as after an abandoned edit.
    m_window.showWriteConfirmation(QTime::currentTime());
}

void ToolbarWorkflow::onFailed(const ExchangeFailure &failure)
{
    if (m_phase == ToolbarPhase::Writing || m_announcingSave) {
        // The receiver's state is unknown now (a late answer may still come): the next SAVE
        // reopens the port and waits for its announcement.
        const bool announcing = std::exchange(m_announcingSave, false);
        if (m_mscK7->isOpen())
            m_mscK7->close();
        returnToEditing();
        inform(announcing ? readBeforeWriteFailure(failure, m_exchange.answerTimeout())
                          : writeFailure(failure, m_exchange.answerTimeout()));
        return;
    }
    // The image and the fields keep what the last good read left in them.
    tlbMain_ButtonClick(FrmK7::KeyEnd);
    inform(readFailure(failure, m_exchange.answerTimeout()));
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
    const LinkError error = openForReceiver(*m_mscK7, m_state.currentPort);
    if (error == LinkError::None)
        return true;
    const QString detail = m_mscK7->lastErrorString();
    m_mscK7->close();
    inform(portOpenFailure(error, m_state.currentPort, displayDevicePath(m_mscK7->devicePath()),
                           detail));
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
    m_exchange.abandon();
    m_mscK7->close();
    return true;
}
