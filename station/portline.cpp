/*
 * Runs one serial port through units of a read, write or verify. Each unit opens the port when the
 * session is closed, waits for a receiver to announce itself and reads it. It then saves or
 * compares what it read, or claims a batch place, writes and verifies. ReceiverSession signals
 * move m_step forward, and interrupt(), endIfWaiting() and the adapter waits branch on it. A unit
 * ends in endUnit() or endInterrupted(), which fill the unit's JSON, emit unitEnded() and keep the
 * next move in m_afterRecord until the owner calls recordKept() or recordFailed(). Batch places
 * are shared with other ports: they are claimed before a write and released when the unit ends.
 */
#include "portline.h"

#include "exitcode.h"
#include "imagefile.h"
#include "nativepath.h"
#include "portdoctor.h"
#include "serialdevices.h"
#include "systemreason.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include <utility>

namespace {

// Shown at the start of every unit; with repeat, beginUnit puts the unit number in front of it.
const QString ResetPrompt =
    QStringLiteral("Collegare l'apparato e premere il tasto RESET (Ctrl+C per uscire)");
const QString ReadingCaption = QStringLiteral("Lettura dati in corso");
const QString WritingCaption = QStringLiteral("Attendere prego, scrittura dei dati in corso");
const QString CheckingCaption = QStringLiteral("Verifica dei dati in corso");
// Chosen by waitForAdapter once the port has been opened at least once; AdapterAbsent is for a
// batch whose adapter was never there.
const QString AdapterGone = QStringLiteral("adattatore scollegato: in attesa che torni");
const QString AdapterAbsent =
    QStringLiteral("adattatore non collegato: in attesa dell'adattatore (Ctrl+C per uscire)");
// A device back in its folder may refuse to open for a moment, while udev sets its permissions.
constexpr auto ReopenInterval = std::chrono::seconds(1);

// Picks singular or plural by count: 1 gives the singular text, 3 gives the plural with 3 in it.
QString addressesDiffer(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 indirizzo diverso")
                      : QStringLiteral("%1 indirizzi diversi").arg(count);
}

// The adapter itself went away, not the receiver on it.
bool adapterLost(ExchangeFailure::Kind kind)
{
    // onFailed uses this only before any receiver answered in a repeat batch, so the line waits
    // for the adapter instead of failing the unit.
    return kind == ExchangeFailure::Kind::LinkLost || kind == ExchangeFailure::Kind::PortError ||
           kind == ExchangeFailure::Kind::NotOpen;
}

QString failureKindName(ExchangeFailure::Kind kind)
{
    // The name goes into the error's kind field of the unit JSON and the record's failure through
    // setError; PortError and any kind not listed here fall through to portError.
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

} // namespace

// m_link is built on the object m_port owns, and m_session on m_link, so the three must stay
// declared in this order in the class.
PortLine::PortLine(const Request &request, std::unique_ptr<SerialLink> link, int lane, bool shared,
                   Batch &batch, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_lane(lane)
    , m_shared(shared)
    , m_batch(batch)
    , m_port(std::move(link))
    , m_link(*m_port)
    , m_session(m_link)
{
    // One shot per start: while the port keeps refusing, openPort starts the timer again, giving
    // one try per ReopenInterval until it opens.
    m_reopenTimer.setSingleShot(true);
    m_reopenTimer.setInterval(ReopenInterval);
    // The retry is a whole new beginUnit, which reaches openPort because the session is still
    // closed.
    connect(&m_reopenTimer, &QTimer::timeout, this, &PortLine::beginUnit);
    // onAdapterBack ignores the signal unless the line is still waiting for its adapter.
    connect(&m_adapter, &DeviceWaiter::present, this, &PortLine::onAdapterBack);
    connect(&m_session, &ReceiverSession::announced, this, &PortLine::onAnnounced);
    connect(&m_session, &ReceiverSession::progress, this, &PortLine::onProgress);
    connect(&m_session, &ReceiverSession::readFinished, this, &PortLine::onReadFinished);
    connect(&m_session, &ReceiverSession::writingStarted, this, &PortLine::onWritingStarted);
    connect(&m_session, &ReceiverSession::writeFinished, this, &PortLine::onWriteFinished);
    connect(&m_session, &ReceiverSession::verifyFinished, this, &PortLine::onVerifyFinished);
    connect(&m_session, &ReceiverSession::failed, this, &PortLine::onFailed);
    // Started once for the line's life; every timing is a difference of nsecsElapsed readings.
    m_clock.start();
}

// Read, and any value not listed, give read.
QString commandName(PortLine::Kind kind)
{
    switch (kind) {
    case PortLine::Kind::Write:
        return QStringLiteral("write");
    case PortLine::Kind::Verify:
        return QStringLiteral("verify");
    case PortLine::Kind::Read:
        break;
    }
    return QStringLiteral("read");
}

void PortLine::start()
{
    // Only the first unit starts here; later ones come from m_afterRecord, the reopen timer or the
    // adapter's return.
    beginUnit();
}

// Said of the adapter, a line names its port even when the port is alone.
QString PortLine::aboutAdapter(const QString &text) const
{
    // A shared line is named by the presenter, so the text goes out bare; a line alone gets its
    // port label in front.
    return m_shared ? text : m_request.port.label() + QStringLiteral(": ") + text;
}

StationEvent PortLine::laneEvent(StationEvent::Kind kind) const
{
    // The lane lets the receiver of event() tell ports apart; the other fields stay at their
    // defaults unless the caller fills them.
    StationEvent shown;
    shown.kind = kind;
    shown.lane = m_lane;
    return shown;
}

void PortLine::show(StationEvent::Kind kind, const QString &text)
{
    StationEvent shown = laneEvent(kind);
    shown.text = text;
    emit event(shown);
}

void PortLine::showLines(const QStringList &lines)
{
    StationEvent shown = laneEvent(StationEvent::Kind::ParametersRead);
    shown.lines = lines;
    emit event(shown);
}

void PortLine::showRecord()
{
    StationEvent shown = laneEvent(StationEvent::Kind::UnitRecorded);
    shown.record = m_unitJson;
    // Sends m_unitJson as it stands, so it is complete only after closeUnitRecord.
    emit event(shown);
}

void PortLine::showFailure(const OperatorMessage &message)
{
    StationEvent shown = laneEvent(StationEvent::Kind::Failure);
    shown.message = message;
    emit event(shown);
}

// Windows names its ports without files to watch: there the port is simply tried again.
bool PortLine::devicePresent() const
{
#ifdef Q_OS_WIN
    return true;
#else
    // Elsewhere the port's path existing on disk is what counts as the adapter being present.
    return NativePath::status(m_request.port.path).exists;
#endif
}

// Resets the unit's state before anything else, so a unit that fails to open its port still starts
// from a clean record; m_unit is not reset.
void PortLine::beginUnit()
{
    m_unitJson = {{QStringLiteral("command"), commandName(m_request.kind)},
                  {QStringLiteral("port"), m_request.port.path}};
    m_seconds = {};
    m_done = 0;
    m_lastBackup.clear();
    m_previous.clear();
    m_failureKind.clear();
    m_failureAddress = -1;
    m_written = -1;
    m_serial.clear();
    // A new identifier each time a unit begins, even if the port then refuses.
    m_unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_announced = m_claimed = false;
    m_link.release();

    // The port stays open from unit to unit; a false from openPort means it has already arranged a
    // wait or ended the line.
    if (!m_session.isOpen() && !openPort())
        return;
    // Counted only once the port is open, so waiting for an adapter uses up no unit number.
    ++m_unit;
    if (m_request.repeat)
        m_unitJson.insert(QStringLiteral("unit"), m_unit);
    m_unitJson.insert(QStringLiteral("device"), m_device);
    m_step = Step::WaitingForReset;
    show(StationEvent::Kind::UnitStarted,
         m_request.repeat ? QStringLiteral("Apparato %1: %2").arg(m_unit).arg(ResetPrompt)
                          : ResetPrompt);
    // Every unit starts from the announcement of the receiver now on the line; a write follows
    // that read.
    m_session.read();
}

// Returns true with the session open; on false it has either started a wait or ended the line
// through endUnit.
bool PortLine::openPort()
{
    // Once a batch has had its port, a port that goes is an adapter unplugged: waited for.
    const bool waitWhenGone = m_request.repeat && m_everOpened;
    // In a batch that has already opened its port, a missing device file means waiting on
    // DeviceWaiter without trying to open.
    if (waitWhenGone && !devicePresent()) {
        waitForAdapter();
        return false;
    }
    // A positive port number is used alone with an empty path; 0 or below hands the session the
    // path instead.
    const SessionPort port{m_request.port.number,
                           m_request.port.number > 0 ? QString() : m_request.port.path};
    // An empty result means the port opened; otherwise it carries the refusal's error and device
    // path.
    if (const auto refusal = m_session.open(port)) {
        // A batch started before its adapter was plugged in waits for it as for one unplugged.
        if (m_request.repeat && refusal->error == LinkError::NoSuchPort && !devicePresent()) {
            waitForAdapter();
            return false;
        }
        OperatorMessage message = portRefused(*refusal, FrontEnd::CommandLine);
        // What the system does to the device says more than the refusal alone.
        if (const QString note = doctorNote(SystemView(), refusal->devicePath); !note.isEmpty())
            message.explanation += QLatin1Char(' ') + note;
        // Later refusals of a port whose file is present are retried by the timer; the failure is
        // shown only on entering the wait, not on every second's retry.
        if (waitWhenGone) {
            if (m_step != Step::WaitingForAdapter)
                showFailure(message);
            m_step = Step::WaitingForAdapter;
            m_reopenTimer.start();
            return false;
        }
        // A refusal outside a waiting batch ends the line: the unit is counted so its record has a
        // number, and m_batchCannotGoOn makes endUnit's continuation finish instead of beginning
        // again.
        ++m_unit;
        showFailure(message);
        setError(QStringLiteral("portUnavailable"), -1, message);
        m_batchCannotGoOn = true;
        endUnit(ExitTransferFailed, UnitRecord::Result::Failed, message.text);
        return false;
    }
    // Reached after a timer retry finally opens the port.
    if (m_step == Step::WaitingForAdapter)
        show(StationEvent::Kind::AdapterBack,
             aboutAdapter(QStringLiteral("adattatore ricollegato.")));
    m_everOpened = true;
    // Kept for every later unit's JSON, record and identification event.
    m_device = stableDeviceName(m_request.port.path, SerialByIdFolder);
    return true;
}

void PortLine::waitForAdapter()
{
    // Said only on entering the wait, so a repeated call does not repeat the notice.
    if (m_step != Step::WaitingForAdapter)
        show(StationEvent::Kind::AdapterWaiting,
             aboutAdapter(m_everOpened ? AdapterGone : AdapterAbsent));
    m_step = Step::WaitingForAdapter;
    // DeviceWaiter's present signal comes back through onAdapterBack.
    m_adapter.waitFor(m_request.port.path);
}

void PortLine::onAdapterBack()
{
    // The signal can come once the line has moved on; only a line still waiting begins a unit.
    if (m_step == Step::WaitingForAdapter)
        beginUnit();
}

void PortLine::onAnnounced()
{
    // From here the unit has met a receiver: onFailed, noteTotalSeconds and endInterrupted all
    // branch on this.
    m_announced = true;
    // Both marks start now: the total counts from m_readyAt, each step from m_stepStartedAt.
    m_readyAt = m_stepStartedAt = m_clock.nsecsElapsed();
    m_step = Step::Reading;
    // Without a provider, or with an empty answer, the serial stays out of the unit JSON.
    if (m_serialProvider)
        m_serial = m_serialProvider();
    m_unitJson.insert(QStringLiteral("unitId"), m_unitId);
    if (!m_serial.isEmpty())
        m_unitJson.insert(QStringLiteral("serial"), m_serial);
    StationEvent identified = laneEvent(StationEvent::Kind::UnitIdentified);
    identified.unit.unit = m_unit;
    identified.unit.device = m_device;
    identified.unit.unitId = m_unitId;
    identified.unit.serial = m_serial;
    emit event(identified);
    show(StationEvent::Kind::StepStarted, ReadingCaption);
}

void PortLine::onProgress(int done, int total)
{
    // Kept so that a write failing without an address, or cut by a second Ctrl+C, still knows how
    // many addresses were answered.
    m_done = done;
    StationEvent shown = laneEvent(StationEvent::Kind::Progress);
    shown.done = done;
    shown.total = total;
    emit event(shown);
}

void PortLine::noteSeconds(const QString &key)
{
    const qint64 now = m_clock.nsecsElapsed();
    // A step begun at 2e9 ns and noted at 5.5e9 ns stores 3.5 under its key; the start then moves
    // to now, so read, write and verify follow one another without overlap.
    m_seconds.insert(key, double(now - m_stepStartedAt) / 1e9);
    m_stepStartedAt = now;
}

// From the announcement to the end of the unit, whatever it came to, time-outs included.
void PortLine::noteTotalSeconds()
{
    // Before an announcement m_readyAt still holds an earlier unit's time or zero, so no total is
    // noted.
    if (m_announced)
        m_seconds.insert(QStringLiteral("total"), double(m_clock.nsecsElapsed() - m_readyAt) / 1e9);
}

void PortLine::noteBackup(const BackupResult &backup, bool beforeWrite)
{
    // A stored copy becomes m_lastBackup, which goes into the unit JSON, the notices and the
    // record.
    if (backup.ok()) {
        m_lastBackup = backup.path;
        return;
    }
    // Cleared so a copy from an earlier unit is never reported for this one.
    m_lastBackup.clear();
    // Before a write that waits for its copy, the refusal says it all.
    if (!beforeWrite || m_request.noBackup)
        show(StationEvent::Kind::Notice,
             QStringLiteral("Attenzione: copia di sicurezza non salvata (%1).")
                 .arg(systemReason(backup.error)));
}

// m_previous is kept for the record's before and for refuseWithoutBackup; for a write, noteBackup
// stays quiet unless noBackup is set.
void PortLine::onReadFinished(const QByteArray &memory, const BackupResult &backup)
{
    show(StationEvent::Kind::StepEnded);
    m_previous = memory;
    noteBackup(backup, m_request.kind == Kind::Write);
    afterFirstRead(memory);
}

// Decides the unit's course by command: a read and a verify end here, a write goes on to the
// session's write.
void PortLine::afterFirstRead(const QByteArray &memory)
{
    noteSeconds(QStringLiteral("read"));
    // Inserted even when empty, since onVerifyFinished and reportIncompleteWrite read the backup
    // path back from this JSON.
    m_unitJson.insert(QStringLiteral("backup"), m_lastBackup);
    switch (m_request.kind) {
    case Kind::Read: {
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(memory));
        // Results reach standard output only once the file is safe, so a reader that stops
        // early cannot cost the operator the file.
        if (!m_request.outputFile.isEmpty()) {
            // An empty error means the file was saved.
            const QString error = saveImageFile(m_request.outputFile, memory);
            if (!error.isEmpty()) {
                // The explanation points at the backup copy when there is one, since the read data
                // is not lost then.
                const OperatorMessage message{
                    error, m_lastBackup.isEmpty()
                               ? QString()
                               : QStringLiteral("I dati letti sono nella copia di sicurezza %1.")
                                     .arg(m_lastBackup)};
                showFailure(message);
                setError(QStringLiteral("file"), -1, message);
                endUnit(ExitTransferFailed, UnitRecord::Result::Failed, error);
                return;
            }
            m_unitJson.insert(QStringLiteral("file"), m_request.outputFile);
        }
        showLines(imageLines(memory));
        endUnit(ExitDone, UnitRecord::Result::Ok, QStringLiteral("letto."));
        return;
    }
    case Kind::Verify: {
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(memory));
        // The expected image is the first argument, what the receiver holds the second.
        const QList<ByteDifference> differences = compareImages(m_request.image, memory);
        m_unitJson.insert(QStringLiteral("differences"), differencesJson(differences));
        m_unitJson.insert(QStringLiteral("verified"), differences.isEmpty());
        if (differences.isEmpty()) {
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Verifica riuscita: l'apparato contiene l'immagine."));
            endUnit(ExitDone, UnitRecord::Result::Ok, QStringLiteral("contiene l'immagine."));
        } else {
            m_failureAddress = differences.first().address; // where to look first
            show(StationEvent::Kind::Notice, QStringLiteral("Verifica non riuscita: %1: %2.")
                                                 .arg(addressesDiffer(differences.size()))
                                                 .arg(differencesText(differences)));
            endUnit(ExitVerifyDiffers, UnitRecord::Result::VerifyFailed,
                    QStringLiteral("%1 dall'immagine.").arg(addressesDiffer(differences.size())));
        }
        return;
    }
    // Writes go through the batch: a receiver read after every place is taken is turned away
    // unwritten.
    case Kind::Write:
        // The batch's last places may be taken by receivers being written on other ports.
        if (!m_batch.claim()) {
            // Read just as the last place was taken elsewhere: not a unit, nothing written.
            --m_unit;
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Lotto completo: apparato non programmato, nessun dato scritto."));
            finish(m_worstExit);
            return;
        }
        // From here endUnit and endInterrupted give the place back.
        m_claimed = true;
        // The other ports stop waiting now rather than read a receiver they must turn away.
        if (m_batch.full())
            emit batchComplete();
        if (!m_lastBackup.isEmpty())
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Configurazione precedente salvata in %1").arg(m_lastBackup));
        m_unitJson.insert(QStringLiteral("previous"), imageJson(memory));
        m_unitJson.insert(QStringLiteral("parameters"), imageJson(m_request.image));
        // With Required, a copy that could not be saved makes the session fail with NoBackup,
        // handled by refuseWithoutBackup.
        m_session.write(m_request.image, m_request.noBackup
                                             ? ReceiverSession::BackupRule::NotRequired
                                             : ReceiverSession::BackupRule::Required);
        return;
    }
}

void PortLine::onWritingStarted()
{
    m_step = Step::Writing;
    // The count starts again so progress and m_done concern the write, not the read before it.
    m_done = 0;
    show(StationEvent::Kind::StepStarted, WritingCaption);
}

// The session's match flag is not used: the comparison is done again here to have the list of
// differences.
void PortLine::onVerifyFinished(const QByteArray &memory, bool)
{
    show(StationEvent::Kind::StepEnded);
    noteSeconds(QStringLiteral("verify"));
    const QList<ByteDifference> differences = compareImages(m_request.image, memory);
    m_unitJson.insert(QStringLiteral("verified"), differences.isEmpty());
    m_unitJson.insert(QStringLiteral("differences"), differencesJson(differences));
    if (!differences.isEmpty()) {
        m_failureAddress = differences.first().address; // where to look first
        // With --no-backup there may be no copy to point to.
        const QString backup = m_unitJson.value(QStringLiteral("backup")).toString();
        show(StationEvent::Kind::Notice,
             QStringLiteral("Verifica dopo la scrittura non riuscita: %1: %2.%3")
                 .arg(addressesDiffer(differences.size()))
                 .arg(differencesText(differences))
                 .arg(backup.isEmpty()
                          ? QString()
                          : QStringLiteral(" La configurazione precedente è nella copia "
                                           "di sicurezza %1.")
                                .arg(backup)));
        // The exit code tells a unit that differs apart from one that failed to transfer.
        endUnit(
            ExitVerifyDiffers, UnitRecord::Result::VerifyFailed,
            QStringLiteral("verifica non riuscita, %1.").arg(addressesDiffer(differences.size())));
        return;
    }
    show(StationEvent::Kind::Notice, QStringLiteral("Programmazione completata e verificata."));
    endUnit(ExitDone, UnitRecord::Result::Ok, QStringLiteral("programmato e verificato."));
}

void PortLine::onWriteFinished()
{
    show(StationEvent::Kind::StepEnded);
    noteSeconds(QStringLiteral("write"));
    // A finished write has written every one of ReceiverMemorySize addresses.
    noteWritten(ReceiverMemorySize);
    // A first Ctrl+C held the link during the write, but the write still came to its end; the
    // verify is skipped and the line ends interrupted.
    if (m_link.held()) {
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto: la programmazione era già completa (64 indirizzi "
                            "scritti), la verifica non è stata eseguita."));
        endInterrupted(QStringLiteral("interrotto prima della verifica; la scrittura è completa."));
        return;
    }
    if (!m_request.verify) {
        // Null, not false, tells a write that was never checked from one that failed its check.
        m_unitJson.insert(QStringLiteral("verified"), QJsonValue::Null);
        show(StationEvent::Kind::Notice,
             QStringLiteral("Programmazione completata (non verificata: --no-verify)."));
        endUnit(ExitDone, UnitRecord::Result::Ok, QStringLiteral("programmato, non verificato."));
        return;
    }
    // Verifying lets interrupt() choose its branch while the check runs.
    m_step = Step::Verifying;
    show(StationEvent::Kind::StepStarted, CheckingCaption);
    m_session.verify();
}

void PortLine::refuseWithoutBackup(const SessionFailure &failure)
{
    const OperatorMessage message =
        sessionFailureMessage(failure, true, m_session.answerTimeout(), FrontEnd::CommandLine);
    showFailure(message);
    // What the receiver holds, so that it can be noted by hand before writing without a copy.
    showLines(imageLines(m_previous));
    // The write never started, so zero addresses count as written and reportUnit attaches no
    // image.
    noteWritten(0);
    setError(QStringLiteral("noBackup"), -1, message);
    m_batchCannotGoOn = true; // every next receiver would be refused the same way
    endUnit(ExitTransferFailed, UnitRecord::Result::Failed, message.text);
}

// Failure handling in order: a missing copy, an adapter gone before any receiver, a write cut
// short, then read or verify failures.
void PortLine::onFailed(const SessionFailure &sessionFailure)
{
    show(StationEvent::Kind::StepEnded);
    if (sessionFailure.kind == SessionFailure::Kind::NoBackup) {
        refuseWithoutBackup(sessionFailure);
        return;
    }
    const ExchangeFailure &failure = sessionFailure.exchange;
    if (!m_announced && m_request.repeat && adapterLost(failure.kind)) {
        // No receiver had answered: no unit is counted, the batch waits for its adapter.
        --m_unit;
        m_step = Step::Idle;
        // A device file still present is retried by the timer; a file gone is waited for through
        // DeviceWaiter.
        if (devicePresent()) {
            show(StationEvent::Kind::AdapterWaiting, aboutAdapter(AdapterGone));
            m_step = Step::WaitingForAdapter;
            m_reopenTimer.start();
        } else {
            waitForAdapter();
        }
        return;
    }
    if (sessionFailure.step == SessionFailure::Step::Writing) {
        // The failing request's address is the count of addresses before it: a failure at 12 means
        // 12 written; with no address, m_done is used.
        const int written = failure.address >= 0 ? failure.address : m_done;
        noteWritten(written);
        // The gate refused the next request after a held Ctrl+C, so the write stopped at the
        // operator's wish rather than on a fault.
        if (m_link.refused()) {
            m_failureKind = QStringLiteral("interrupted");
            // A count of ReceiverMemorySize leaves no address to point at, so -1 is kept.
            m_failureAddress = written < ReceiverMemorySize ? written : -1;
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Interrotto dall'operatore dopo la conferma dell'ultimo "
                                "indirizzo inviato."));
            reportIncompleteWrite(written, -1, false);
            endInterrupted(QStringLiteral("interrotto, configurazione incompleta (%1 di 64 "
                                          "indirizzi scritti).")
                               .arg(written));
            return;
        }
        // The request for this address went out: the receiver may have stored it unacknowledged.
        const int unconfirmed =
            failure.address >= 0 && failure.address < ReceiverMemorySize ? failure.address : -1;
        const OperatorMessage message = sessionFailureMessage(
            sessionFailure, true, m_session.answerTimeout(), FrontEnd::CommandLine);
        showFailure(message);
        reportIncompleteWrite(written, unconfirmed, true);
        setError(failureKindName(failure.kind), failure.address, message);
        if (m_link.held()) // the operator asked to stop: no next receiver
            endInterrupted(message.text);
        else
            endUnit(ExitTransferFailed, UnitRecord::Result::Failed, message.text);
        return;
    }
    // Before a write the receiver was only being read: nothing was written.
    const OperatorMessage message =
        sessionFailureMessage(sessionFailure, m_request.kind == Kind::Write,
                              m_session.answerTimeout(), FrontEnd::CommandLine);
    showFailure(message);
    // A verify failure follows a complete write, so the operator is told the data did go in.
    if (sessionFailure.step == SessionFailure::Step::Verifying)
        show(StationEvent::Kind::Notice,
             QStringLiteral("La scrittura era completa; solo la verifica non è riuscita."));
    setError(failureKindName(failure.kind), failure.address, message);
    endUnit(ExitTransferFailed, UnitRecord::Result::Failed, message.text);
}

// Example: written 12 and unconfirmed 12 give the range of the 12 written addresses plus a warning
// that address 12 may hold data too.
void PortLine::reportIncompleteWrite(int written, int unconfirmed, bool incompletenessSaid)
{
    QString text =
        QStringLiteral("Indirizzi scritti: %1 (%2 di 64).").arg(addressRange(written)).arg(written);
    if (unconfirmed >= 0) {
        // The unconfirmed address also goes into the unit JSON.
        m_unitJson.insert(QStringLiteral("unconfirmed"), unconfirmed);
        text += QStringLiteral(" L'indirizzo %1 potrebbe essere stato scritto senza conferma.")
                    .arg(unconfirmed);
    }
    if (!incompletenessSaid)
        text.prepend(QStringLiteral("La configurazione dell'apparato è incompleta. "));
    const QString backup = m_unitJson.value(QStringLiteral("backup")).toString();
    // With a copy saved, the notice gives the command line that writes it back.
    if (!backup.isEmpty())
        text += QStringLiteral(" Per ripristinare la configurazione precedente: k7cli write -i %1")
                    .arg(backup);
    show(StationEvent::Kind::Notice, text);
}

// Fills the JSON's error object and the failure kind and address that reportUnit copies into the
// record.
void PortLine::setError(const QString &kind, int address, const OperatorMessage &message)
{
    QJsonObject error{{QStringLiteral("kind"), kind},
                      {QStringLiteral("message"), message.text},
                      {QStringLiteral("explanation"), message.explanation}};
    // An address of -1 leaves the field out.
    if (address >= 0)
        error.insert(QStringLiteral("address"), address);
    m_unitJson.insert(QStringLiteral("error"), error);
    m_failureKind = kind;
    m_failureAddress = address;
}

// Builds the UnitRecord from the line's state, emits unitEnded, and leaves the line waiting for
// recordKept or recordFailed.
void PortLine::reportUnit(UnitRecord::Result result, const QString &verdict)
{
    UnitRecord unit;
    unit.unit = m_unit;
    unit.device = m_device;
    unit.result = result;
    unit.failure = m_failureKind;
    unit.address = m_failureAddress;
    unit.before = m_previous;
    unit.unitId = m_unitId;
    unit.serial = m_serial;
    if (m_request.kind == Kind::Write) {
        // qMax turns the -1 of a write that never started into 0.
        unit.written = qMax(0, m_written);
        // An address sent but not confirmed counts as sent: the receiver may hold it.
        if (unit.written > 0 || m_failureAddress >= 0)
            unit.image = m_request.image;
    } else if (m_request.kind == Kind::Verify) {
        unit.image = m_request.image;
    }
    // An interrupted unit always names a failure kind, even when no error was set.
    if (result == UnitRecord::Result::Interrupted && unit.failure.isEmpty())
        unit.failure = QStringLiteral("interrupted");
    unit.backup = m_lastBackup;
    // -1 when no total was noted, that is, when no receiver answered.
    unit.seconds = m_seconds.value(QStringLiteral("total")).toDouble(-1);
    unit.verdict = verdict;
    emit unitEnded(unit);
}

// What every end of a unit notes in its record, whatever the unit came to.
void PortLine::closeUnitRecord(int exitCode, bool ok)
{
    // Ends every unit's JSON the same way, whether it came to a verdict or was interrupted.
    noteTotalSeconds();
    m_unitJson.insert(QStringLiteral("ok"), ok);
    m_unitJson.insert(QStringLiteral("exitCode"), exitCode);
    if (!m_seconds.isEmpty())
        m_unitJson.insert(QStringLiteral("seconds"), m_seconds);
    // In a batch, the batch's done count goes in: passed for verify, programmed otherwise.
    if (m_request.repeat)
        m_unitJson.insert(m_request.kind == Kind::Verify ? QStringLiteral("passed")
                                                         : QStringLiteral("programmed"),
                          m_batch.done());
}

void PortLine::noteWritten(int written)
{
    m_written = written;
    m_unitJson.insert(QStringLiteral("written"), written);
}

// Settles the batch, closes the record and keeps in m_afterRecord what follows once the record is
// handled.
void PortLine::endUnit(int exitCode, UnitRecord::Result result, const QString &verdict)
{
    m_step = Step::Recording;
    // A claimed write gives back its place, counted done only if Ok; a verify counts a pass
    // without claiming; a read leaves the batch alone.
    if (m_claimed)
        m_batch.release(result == UnitRecord::Result::Ok);
    else if (m_request.kind == Kind::Verify && result == UnitRecord::Result::Ok)
        m_batch.countDone();
    m_claimed = false;
    // worseExit keeps the worst exit over all units of the line.
    m_worstExit = worseExit(m_worstExit, exitCode);
    closeUnitRecord(exitCode, exitCode == ExitDone && result == UnitRecord::Result::Ok);
    // Only a batch that can go on holds its next unit back while the record cannot be kept.
    m_waitsForJournal = m_request.repeat && !m_batchCannotGoOn;
    // Run by recordKept, or by recordFailed when the line does not wait for the journal.
    m_afterRecord = [this, exitCode] {
        if (!m_request.repeat || m_batchCannotGoOn) {
            // A single unit ends with its own exit code; a batch ends with its worst.
            finish(m_request.repeat ? m_worstExit : exitCode);
            return;
        }
        if (m_batch.complete()) {
            finish(m_worstExit);
            // The other ports learn that the batch is complete.
            emit batchComplete();
            return;
        }
        // The places left are taken by writes on other ports: a next receiver would be turned
        // away.
        if (m_batch.full()) {
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Lotto completo: non si attendono altri apparati."));
            finish(m_worstExit);
            return;
        }
        // The next unit starts only after this one's record has been handled.
        beginUnit();
    };
    // The verdict first: with -o - the JSON line shares standard error and stays the last.
    reportUnit(result, verdict);
}

// Gives back any claimed place as not done and ends the line with ExitInterrupted once the record
// is handled.
void PortLine::endInterrupted(const QString &verdict)
{
    if (m_claimed)
        m_batch.release(false);
    m_claimed = false;
    m_unitJson.insert(QStringLiteral("interrupted"), true);
    if (m_step == Step::Verifying)
        m_unitJson.insert(QStringLiteral("verified"), QJsonValue::Null);
    closeUnitRecord(ExitInterrupted, false);
    // Stopped before any receiver answered, there was no unit to give a verdict on.
    if (!m_announced) {
        // No unitEnded is sent, so the record is shown here and the line finishes at once.
        showRecord();
        finish(ExitInterrupted);
        return;
    }
    m_step = Step::Recording;
    // An interrupted line never waits for the journal: a record not kept still lets it finish.
    m_waitsForJournal = false;
    m_afterRecord = [this] { finish(ExitInterrupted); };
    reportUnit(UnitRecord::Result::Interrupted, verdict);
}

// Shows the kept record, or after a journal wait only says the line was written, then runs the
// continuation.
void PortLine::recordKept()
{
    if (m_step == Step::WaitingForJournal)
        show(StationEvent::Kind::Notice,
             QStringLiteral("Registro di nuovo scrivibile: la riga dell'apparato %1 è stata "
                            "scritta.")
                 .arg(m_unit));
    else
        showRecord();
    // std::exchange empties m_afterRecord before it runs, so a continuation that reaches endUnit
    // again sets a fresh one, and a second call finds nothing.
    if (const auto next = std::exchange(m_afterRecord, {}))
        next();
}

bool PortLine::recordFailed(const QString &reason)
{
    // Remembered so finish() turns the line's end into a failure unless it was interrupted.
    m_recordExit = ExitTransferFailed;
    m_worstExit = worseExit(m_worstExit, ExitTransferFailed);
    m_unitJson.insert(QStringLiteral("ok"), false);
    // The exit code already in the JSON is made at least ExitTransferFailed.
    m_unitJson.insert(
        QStringLiteral("exitCode"),
        worseExit(m_unitJson.value(QStringLiteral("exitCode")).toInt(), ExitTransferFailed));
    m_unitJson.insert(QStringLiteral("journal"), QJsonObject{{QStringLiteral("written"), false},
                                                             {QStringLiteral("message"), reason}});
    showRecord();
    // A batch that can go on stops here, keeping the continuation for recordKept; a complete batch
    // does not wait.
    if (m_waitsForJournal && !m_batch.complete()) {
        m_step = Step::WaitingForJournal;
        show(StationEvent::Kind::Notice,
             QStringLiteral("Nessun nuovo apparato finché il registro non torna scrivibile: si "
                            "riprova da sé (Ctrl+C per uscire)."));
        return true;
    }
    // Otherwise the line goes on or ends as endUnit planned.
    if (const auto next = std::exchange(m_afterRecord, {}))
        next();
    return false;
}

void PortLine::endIfWaiting()
{
    // Only a line waiting for a receiver or its adapter ends; one busy with a unit finishes it,
    // and its continuation finds the batch full or complete.
    if (m_step != Step::WaitingForReset && m_step != Step::WaitingForAdapter)
        return;
    show(StationEvent::Kind::Notice,
         QStringLiteral("Lotto completo: non si attendono altri apparati."));
    finish(m_worstExit);
}

void PortLine::interrupt()
{
    // Counted over the line's life; only the Writing branch looks at the count.
    ++m_interrupts;
    switch (m_step) {
    case Step::Finished:
        return;
    case Step::Writing:
        if (m_interrupts == 1) {
            // The write then stops after the request in flight, and onWriteFinished or onFailed
            // sees held or refused.
            m_link.hold();
            show(StationEvent::Kind::StepEnded);
            show(StationEvent::Kind::Notice,
                 QStringLiteral("Interruzione: si attende la conferma dell'indirizzo in "
                                "corso (Ctrl+C di nuovo per uscire subito)."));
            return;
        }
        // A second Ctrl+C closes at once: m_done addresses count as written, and the one in flight
        // becomes both failure address and unconfirmed address.
        m_session.close();
        noteWritten(m_done);
        m_failureKind = QStringLiteral("interrupted");
        m_failureAddress = m_done < ReceiverMemorySize ? m_done : -1;
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto senza attendere la conferma dell'indirizzo %1.")
                 .arg(m_done));
        reportIncompleteWrite(m_done, m_done < ReceiverMemorySize ? m_done : -1, false);
        endInterrupted(QStringLiteral("interrotto, configurazione incompleta (%1 di 64 indirizzi "
                                      "scritti).")
                           .arg(m_done));
        return;
    case Step::Verifying:
        m_session.close();
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto: la programmazione è completa, la verifica non "
                            "è stata eseguita."));
        endInterrupted(QStringLiteral("interrotto prima della verifica; la scrittura è completa."));
        return;
    // No unit has begun, so the line finishes without a record.
    case Step::WaitingForAdapter:
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto mentre si attendeva l'adattatore."));
        finish(ExitInterrupted);
        return;
    case Step::Recording:
        // The record is on its way: the line ends once it is kept.
        m_waitsForJournal = false;
        // Replaces the planned continuation, so the line finishes instead of starting its next
        // unit.
        m_afterRecord = [this] { finish(ExitInterrupted); };
        return;
    case Step::WaitingForJournal:
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto mentre si attendeva il registro: la riga dell'apparato %1 "
                            "non è stata scritta.")
                 .arg(m_unit));
        // Dropped so that a later recordKept starts nothing.
        m_afterRecord = {};
        finish(ExitInterrupted);
        return;
    // No write has started in these steps, so the receiver is untouched.
    case Step::Idle:
    case Step::WaitingForReset:
    case Step::Reading:
        m_session.close();
        show(StationEvent::Kind::Notice,
             QStringLiteral("Interrotto: nessun dato è stato scritto nell'apparato."));
        endInterrupted(QStringLiteral("interrotto durante la lettura, nessun dato scritto."));
        return;
    }
}

// Stops the adapter wait and the reopen timer and closes the session; an interrupted end keeps
// ExitInterrupted, any other is made worse by a record not kept.
void PortLine::finish(int exitCode)
{
    m_step = Step::Finished;
    m_adapter.cancel();
    m_reopenTimer.stop();
    m_session.close();
    emit finished(exitCode == ExitInterrupted ? exitCode : worseExit(exitCode, m_recordExit));
}
