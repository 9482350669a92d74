/*
 * Drives one receiver transfer (read, write or verify), or a series of them in repeat mode, over a
 * serial port. It turns ReceiverExchange signals into console output, per-unit JSON results and an
 * exit code. Each unit starts in beginUnit, which opens the port if needed and starts a load.
 * onReadyReceived, onProgress and onLoadSucceeded follow; a write then continues through startSave
 * and onSaveSucceeded and, when verify is requested, a second read checked in afterCheckRead.
 * m_step records where the unit stands, so a load result goes to the right handler and interrupt
 * knows what may have been written. endUnit and endInterrupted close the unit's JSON and then
 * either begin the next unit or call finish, which emits finished.
 */
#include "receiverjob.h"

#include "backupstore.h"
#include "exitcode.h"
#include "imagefile.h"
#include "receiverprotocol.h"

#include <QJsonArray>

namespace {

const QString ResetPrompt =
    QStringLiteral("Collegare l'apparato e premere il tasto RESET (Ctrl+C per uscire)");
const QString ReadingCaption = QStringLiteral("Lettura dati in corso");
const QString WritingCaption = QStringLiteral("Attendere prego, scrittura dei dati in corso");
const QString CheckingCaption = QStringLiteral("Verifica dei dati in corso");

// Maps each failure kind to its JSON key. PortError, and any value not listed, falls through to
// portError.
QString failureKindName(ExchangeFailure::Kind kind)
{
    switch (kind) {
    case ExchangeFailure::Kind::AnswerTimeout:
        return QStringLiteral("answerTimeout");
    case ExchangeFailure::Kind::LinkLost:
        return QStringLiteral("linkLost");
    case ExchangeFailure::Kind::NotOpen:
        return QStringLiteral("notOpen");
    case ExchangeFailure::Kind::BadImage:
        return QStringLiteral("badImage");
    case ExchangeFailure::Kind::NoQuietLine:
        return QStringLiteral("noQuietLine");
    case ExchangeFailure::Kind::StrayBytes:
        return QStringLiteral("strayBytes");
    case ExchangeFailure::Kind::PortError:
        break;
    }
    return QStringLiteral("portError");
}

// A transfer failure outweighs a difference found, which outweighs success.
int worse(int a, int b)
{
    // For example, worse(ExitVerifyDiffers, ExitTransferFailed) gives ExitTransferFailed and
    // worse(ExitDone, ExitVerifyDiffers) gives ExitVerifyDiffers. Any other code ranks with
    // success, and on a tie the first argument is kept.
    const auto rank = [](int code) {
        return code == ExitTransferFailed ? 2 : code == ExitVerifyDiffers ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

} // namespace

// m_link is built on m_port and m_exchange on m_link. Members are initialised in their declaration
// order, so the class must declare them in this order for each one to receive a constructed
// object.
ReceiverJob::ReceiverJob(const Request &request, Console &console, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_console(console)
    , m_link(m_port)
    , m_exchange(m_link)
{
    connect(&m_exchange, &ReceiverExchange::readyReceived, this, &ReceiverJob::onReadyReceived);
    connect(&m_exchange, &ReceiverExchange::progress, this, &ReceiverJob::onProgress);
    connect(&m_exchange, &ReceiverExchange::loadSucceeded, this, &ReceiverJob::onLoadSucceeded);
    connect(&m_exchange, &ReceiverExchange::saveSucceeded, this, &ReceiverJob::onSaveSucceeded);
    connect(&m_exchange, &ReceiverExchange::failed, this, &ReceiverJob::onFailed);
    // The clock starts once for the whole job; each step's time is a difference of nsecsElapsed
    // readings taken from it.
    m_clock.start();
}

QString ReceiverJob::commandName() const
{
    // Read, and any value not listed, gives read.
    switch (m_request.kind) {
    case Kind::Write:
        return QStringLiteral("write");
    case Kind::Verify:
        return QStringLiteral("verify");
    case Kind::Read:
        break;
    }
    return QStringLiteral("read");
}

void ReceiverJob::start()
{
    beginUnit();
}

void ReceiverJob::beginUnit()
{
    // m_unit counts units across the whole batch, but the unit key is added to the JSON only in
    // repeat mode.
    ++m_unit;
    m_unitJson = {{QStringLiteral("command"), commandName()},
                  {QStringLiteral("port"), m_request.port.path}};
    if (m_request.repeat)
        m_unitJson.insert(QStringLiteral("unit"), m_unit);
    // Per-unit state is reset here so that timings, progress and the backup path of the previous
    // unit do not leak into this unit's result.
    m_seconds = {};
    m_done = 0;
    m_lastBackup.clear();
    m_link.release();

    // The port stays open between units unless a failure or an interrupt closed it; only a closed
    // port is reopened.
    if (!m_port.isOpen()) {
        const LinkError error = openTarget(m_port, m_request.port);
        if (error != LinkError::None) {
            // The error text is captured before the port is closed.
            const QString detail = m_port.lastErrorString();
            m_port.close();
            const OperatorMessage message = openFailureMessage(error, m_request.port, detail);
            m_console.sayMessage(message);
            setError(QStringLiteral("portUnavailable"), -1, message);
            m_portUnavailable = true; // a batch cannot go on without its port
            // endUnit sees m_portUnavailable and finishes the job instead of starting another
            // unit.
            endUnit(ExitTransferFailed);
            return;
        }
    }
    m_step = Step::WaitingForReset;
    m_console.say(m_request.repeat ? QStringLiteral("Apparato %1: %2").arg(m_unit).arg(ResetPrompt)
                                   : ResetPrompt);
    // Nothing more happens until the exchange signals that the receiver is ready, or reports a
    // failure.
    m_exchange.startLoad();
}

void ReceiverJob::onReadyReceived()
{
    // Both marks are set here, so total seconds count from the ready signal and leave out the wait
    // for RESET.
    m_readyAt = m_stepStartedAt = m_clock.nsecsElapsed();
    m_step = Step::Reading;
    m_console.beginProgress(ReadingCaption);
}

void ReceiverJob::onProgress(int done, int total)
{
    // m_done keeps the last reported count. A write failure without an address, and a second
    // interrupt, use it as the number of addresses written.
    m_done = done;
    m_console.progress(done, total);
}

void ReceiverJob::noteSeconds(const QString &key)
{
    const qint64 now = m_clock.nsecsElapsed();
    // Example: a read ending 2.5 s after ready records read 2.5 and total 2.5. A write lasting
    // another 6 s then records write 6 and total 8.5.
    m_seconds.insert(key, double(now - m_stepStartedAt) / 1e9);
    m_seconds.insert(QStringLiteral("total"), double(now - m_readyAt) / 1e9);
    m_stepStartedAt = now;
}

void ReceiverJob::keepBackup(const QByteArray &memory)
{
    // A backup is tried after every successful load, the check read after a write included, so
    // m_lastBackup ends up holding the newest copy.
    const BackupResult backup = BackupStore::store(memory);
    if (!backup.ok()) {
        m_console.say(
            QStringLiteral("Attenzione: copia di sicurezza non salvata (%1).").arg(backup.error));
        // A failed backup only warns and the transfer goes on. m_lastBackup keeps its earlier
        // value, which is empty at the start of a unit.
        return;
    }
    m_lastBackup = backup.path;
}

void ReceiverJob::onLoadSucceeded(const QByteArray &memory)
{
    m_console.endProgress();
    keepBackup(memory);
    // The step decides the route: a load during Verifying is the check after a write, and any
    // other load is the unit's first read.
    if (m_step == Step::Verifying)
        afterCheckRead(memory);
    else
        afterFirstRead(memory);
}

void ReceiverJob::afterFirstRead(const QByteArray &memory)
{
    noteSeconds(QStringLiteral("read"));
    m_unitJson.insert(QStringLiteral("backup"), m_lastBackup);
    switch (m_request.kind) {
    case Kind::Read: {
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(memory));
        if (!m_console.json())
            m_console.resultLines(imageLines(memory));
        // A file error fails the unit even though the device was read, and the message points to
        // the backup when one was stored.
        if (!m_request.outputFile.isEmpty()) {
            const QString error = saveImageFile(m_request.outputFile, memory);
            if (!error.isEmpty()) {
                const OperatorMessage message{
                    error, m_lastBackup.isEmpty()
                               ? QString()
                               : QStringLiteral("I dati letti sono nella copia di sicurezza %1.")
                                     .arg(m_lastBackup)};
                m_console.sayMessage(message);
                setError(QStringLiteral("file"), -1, message);
                endUnit(ExitTransferFailed);
                return;
            }
            m_unitJson.insert(QStringLiteral("file"), m_request.outputFile);
        }
        endUnit(ExitDone);
        return;
    }
    case Kind::Verify: {
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(memory));
        const QList<ByteDifference> differences = compareImages(m_request.image, memory);
        m_unitJson.insert(QStringLiteral("differences"), differencesJson(differences));
        if (differences.isEmpty()) {
            m_console.say(QStringLiteral("Verifica riuscita: l'apparato contiene l'immagine."));
            endUnit(ExitDone);
        } else {
            m_console.say(QStringLiteral("Verifica non riuscita: %1 indirizzi diversi: %2.")
                              .arg(differences.size())
                              .arg(differencesText(differences)));
            // Differences carry their own exit code, which worse ranks below a transfer failure.
            endUnit(ExitVerifyDiffers);
        }
        return;
    }
    case Kind::Write:
        if (!m_lastBackup.isEmpty())
            m_console.say(
                QStringLiteral("Configurazione precedente salvata in %1").arg(m_lastBackup));
        // previous records the memory as read before writing, and parameters records the image
        // about to be written.
        m_unitJson.insert(QStringLiteral("previous"), imageJson(memory));
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(m_request.image));
        m_step = Step::Writing;
        // Progress restarts from 0 for the write, so a later failure or interrupt counts only
        // addresses written.
        m_done = 0;
        m_console.beginProgress(WritingCaption);
        m_exchange.startSave(m_request.image);
        return;
    }
}

void ReceiverJob::afterCheckRead(const QByteArray &memory)
{
    noteSeconds(QStringLiteral("verify"));
    const QList<ByteDifference> differences = compareImages(m_request.image, memory);
    m_unitJson.insert(QStringLiteral("verified"), differences.isEmpty());
    m_unitJson.insert(QStringLiteral("differences"), differencesJson(differences));
    if (!differences.isEmpty()) {
        m_console.say(QStringLiteral("Verifica dopo la scrittura non riuscita: %1 indirizzi "
                                     "diversi: %2. La configurazione precedente è nella copia di "
                                     "sicurezza %3.")
                          .arg(differences.size())
                          .arg(differencesText(differences))
                          .arg(m_unitJson.value(QStringLiteral("backup")).toString()));
        endUnit(ExitVerifyDiffers);
        return;
    }
    m_console.say(QStringLiteral("Programmazione completata e verificata."));
    endUnit(ExitDone);
}

void ReceiverJob::onSaveSucceeded()
{
    m_console.endProgress();
    noteSeconds(QStringLiteral("write"));
    // A completed save counts as all ReceiverMemorySize addresses written.
    m_unitJson.insert(QStringLiteral("written"), ReceiverMemorySize);
    // A hold set by a first interrupt during writing is acted on only here, after the save has
    // finished. The verify step is then skipped and the unit ends as interrupted.
    if (m_link.held()) {
        m_console.say(QStringLiteral("Interrotto: la programmazione era già completa (64 indirizzi "
                                     "scritti), la verifica non è stata eseguita."));
        endInterrupted();
        return;
    }
    if (!m_request.verify) {
        m_console.say(QStringLiteral("Programmazione completata."));
        endUnit(ExitDone);
        return;
    }
    m_step = Step::Verifying;
    m_console.beginProgress(CheckingCaption);
    m_exchange.startRead();
}

void ReceiverJob::onFailed(const ExchangeFailure &failure)
{
    m_console.endProgress();
    const bool writing = m_step == Step::Writing;
    // After an answer timeout the port stays open; any other failure closes it, and beginUnit
    // reopens it for the next unit.
    if (failure.kind != ExchangeFailure::Kind::AnswerTimeout)
        m_port.close(); // the next receiver, if any, gets a freshly opened port
    if (writing) {
        // The failure's address, when known, is the count written before it; otherwise the last
        // progress count is used. For example, a failure at address 10 records 10 written.
        const int written = failure.address >= 0 ? failure.address : m_done;
        m_unitJson.insert(QStringLiteral("written"), written);
        // A refused link is reported as an operator interruption. No failure message or error
        // entry is added, and the incomplete-write text supplies its own warning.
        if (m_link.refused()) {
            m_console.say(QStringLiteral("Interrotto dall'operatore dopo la conferma dell'ultimo "
                                         "indirizzo inviato."));
            reportIncompleteWrite(written, -1, false);
            endInterrupted();
            return;
        }
        // The request for this address went out: the receiver may have stored it unacknowledged.
        const int unconfirmed =
            failure.address >= 0 && failure.address < ReceiverMemorySize ? failure.address
                                                                                   : -1;
        const OperatorMessage message = writeFailure(failure, m_exchange.answerTimeout());
        m_console.sayMessage(message);
        reportIncompleteWrite(written, unconfirmed, true);
        setError(failureKindName(failure.kind), failure.address, message);
        if (m_link.held()) // the operator asked to stop: no next receiver
            endInterrupted();
        else
            endUnit(ExitTransferFailed);
        return;
    }
    const OperatorMessage message = readFailure(failure, m_exchange.answerTimeout());
    m_console.sayMessage(message);
    // A failure during the check read is still a transfer failure, even though the write had
    // completed.
    if (m_step == Step::Verifying)
        m_console.say(
            QStringLiteral("La scrittura era completa; solo la verifica non è riuscita."));
    setError(failureKindName(failure.kind), failure.address, message);
    endUnit(ExitTransferFailed);
}

// incompletenessSaid tells whether the caller's message already said the configuration is
// incomplete; only when it is false is the lead sentence prepended. For example, written 10 shows
// addressRange(10) and "10 di 64".
void ReceiverJob::reportIncompleteWrite(int written, int unconfirmed, bool incompletenessSaid)
{
    QString text =
        QStringLiteral("Indirizzi scritti: %1 (%2 di 64).").arg(addressRange(written)).arg(written);
    if (unconfirmed >= 0) {
        m_unitJson.insert(QStringLiteral("unconfirmed"), unconfirmed);
        text += QStringLiteral(" L'indirizzo %1 potrebbe essere stato scritto senza conferma.")
                    .arg(unconfirmed);
    }
    if (!incompletenessSaid)
        text.prepend(QStringLiteral("La configurazione dell'apparato è incompleta. "));
    // The backup key set at the first read holds the configuration before writing, so the restore
    // command names that copy.
    const QString backup = m_unitJson.value(QStringLiteral("backup")).toString();
    if (!backup.isEmpty())
        text += QStringLiteral(" Per ripristinare la configurazione precedente: k7cli write -i %1")
                    .arg(backup);
    m_console.say(text);
}

// An address of -1 leaves the address key out. A later call replaces the unit's earlier error
// entry.
void ReceiverJob::setError(const QString &kind, int address, const OperatorMessage &message)
{
    QJsonObject error{{QStringLiteral("kind"), kind},
                      {QStringLiteral("message"), message.text},
                      {QStringLiteral("explanation"), message.explanation}};
    if (address >= 0)
        error.insert(QStringLiteral("address"), address);
    m_unitJson.insert(QStringLiteral("error"), error);
}

void ReceiverJob::endUnit(int exitCode)
{
    m_step = Step::Idle;
    // Only successful writes count as programmed, and any non-success counts as a failed unit.
    if (exitCode == ExitDone && m_request.kind == Kind::Write)
        ++m_programmed;
    if (exitCode != ExitDone)
        ++m_failedUnits;
    // m_worstExit gathers the worst code across the batch, for use when the batch ends.
    m_worstExit = worse(m_worstExit, exitCode);
    m_unitJson.insert(QStringLiteral("ok"), exitCode == ExitDone);
    m_unitJson.insert(QStringLiteral("exitCode"), exitCode);
    if (!m_seconds.isEmpty())
        m_unitJson.insert(QStringLiteral("seconds"), m_seconds);
    if (m_request.repeat)
        m_unitJson.insert(QStringLiteral("programmed"), m_programmed);
    if (m_console.json())
        m_console.result(m_unitJson);

    // A single run exits with this unit's code. A batch that lost its port stops with the worst
    // code so far.
    if (!m_request.repeat || m_portUnavailable) {
        finish(m_request.repeat ? m_worstExit : exitCode);
        return;
    }
    m_console.say(
        QStringLiteral("Apparati programmati: %1%2%3.")
            .arg(m_programmed)
            .arg(m_request.count > 0 ? QStringLiteral(" di %1").arg(m_request.count) : QString())
            .arg(m_failedUnits > 0 ? QStringLiteral(", non riusciti: %1").arg(m_failedUnits)
                                   : QString()));
    // A count of 0 means no limit. For example, a count of 3 stops after the third programmed
    // unit, however many failed in between.
    if (m_request.count > 0 && m_programmed >= m_request.count) {
        finish(m_worstExit);
        return;
    }
    beginUnit();
}

void ReceiverJob::endInterrupted()
{
    // An interrupted unit reports ExitInterrupted and never enters m_failedUnits or m_worstExit.
    m_unitJson.insert(QStringLiteral("interrupted"), true);
    m_unitJson.insert(QStringLiteral("ok"), false);
    m_unitJson.insert(QStringLiteral("exitCode"), int(ExitInterrupted));
    if (!m_seconds.isEmpty())
        m_unitJson.insert(QStringLiteral("seconds"), m_seconds);
    if (m_request.repeat)
        m_unitJson.insert(QStringLiteral("programmed"), m_programmed);
    if (m_console.json())
        m_console.result(m_unitJson);
    if (m_request.repeat)
        m_console.say(QStringLiteral("Apparati programmati: %1.").arg(m_programmed));
    finish(ExitInterrupted);
}

void ReceiverJob::interrupt()
{
    // During writing, the first press only holds the link so the address in progress can be
    // confirmed; a second press stops at once. In any other step one press ends the job.
    ++m_interrupts;
    switch (m_step) {
    case Step::Finished:
        return;
    case Step::Writing:
        if (m_interrupts == 1) {
            m_link.hold();
            m_console.endProgress();
            m_console.say(QStringLiteral("Interruzione: si attende la conferma dell'indirizzo in "
                                         "corso (Ctrl+C di nuovo per uscire subito)."));
            return;
        }
        // The second press does not wait: the exchange is abandoned and the port closed mid-write.
        m_exchange.abandon();
        m_port.close();
        m_unitJson.insert(QStringLiteral("written"), m_done);
        m_console.say(QStringLiteral("Interrotto senza attendere la conferma dell'indirizzo %1.")
                          .arg(m_done));
        // m_done counts confirmed addresses, so address m_done may have been written unconfirmed,
        // unless all addresses are done.
        reportIncompleteWrite(m_done, m_done < ReceiverMemorySize ? m_done : -1, false);
        endInterrupted();
        return;
    case Step::Verifying:
        m_exchange.abandon();
        m_port.close();
        m_console.say(QStringLiteral("Interrotto: la programmazione è completa, la verifica non "
                                     "è stata eseguita."));
        endInterrupted();
        return;
    case Step::Idle:
    case Step::WaitingForReset:
    case Step::Reading:
        m_exchange.abandon();
        m_port.close();
        // Before Writing nothing has been sent to the receiver's memory, so only reading is lost.
        m_console.say(QStringLiteral("Interrotto: nessun dato è stato scritto nell'apparato."));
        endInterrupted();
        return;
    }
}

void ReceiverJob::finish(int exitCode)
{
    // Setting Finished first makes any later interrupt return at once.
    m_step = Step::Finished;
    // Abandon and close run even after a normal end, so no exchange stays pending once finished is
    // emitted.
    m_exchange.abandon();
    m_port.close();
    emit finished(exitCode);
}
