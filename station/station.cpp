/*
 * Runs one command over one or more ports, one PortLine per lane, and turns each finished unit
 * into an on-screen verdict, a journal line and running tallies. When a journal is given, each
 * line is appended on a separate thread. The verdict waits for the append's answer, a failed
 * append is retried by the port's timer, and PortLine is told the outcome through recordKept() or
 * recordFailed(). Once every port has finished, summarize() combines exit codes and counts, gives
 * the record forwarder a few seconds to flush, and emits the summary and finished().
 */
#include "station.h"

#include "exitcode.h"
#include "nativepath.h"
#include "recordforwarder.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>

namespace {

QString resultName(UnitRecord::Result result)
{
    // Interrupted, and any value the switch does not name, both give "interrupted".
    switch (result) {
    case UnitRecord::Result::Ok:
        return QStringLiteral("ok");
    case UnitRecord::Result::Failed:
        return QStringLiteral("failed");
    case UnitRecord::Result::VerifyFailed:
        return QStringLiteral("verify-failed");
    case UnitRecord::Result::Interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

} // namespace

// The batch is sized from the first request's count. Each port keeps its lane index, which the
// journal callbacks use to find it again.
Station::Station(const QList<PortLine::Request> &requests, LinkMaker makeLink,
                 std::optional<Journal> journal, QObject *parent)
    : QObject(parent)
    , m_journal(std::move(journal))
    , m_batch(requests.value(0).count)
    , m_requests(requests)
{
    m_identity.name = QSysInfo::machineHostName();
    if (m_journal) {
        // A plain object moved to the journal thread serves as the target that makes appends run
        // there.
        m_journalContext = std::make_unique<QObject>();
        m_journalContext->moveToThread(&m_journalThread);
        m_journalThread.start();
    }
    // Tells each PortLine whether other lanes run beside it.
    const bool shared = requests.size() > 1;
    for (int lane = 0; lane < requests.size(); ++lane) {
        auto port = std::make_unique<Port>();
        port->index = lane;
        port->label = requests[lane].port.label();
        port->line = std::make_unique<PortLine>(requests[lane], makeLink(), lane, shared, m_batch);
        Port *raw = port.get();
        raw->retry.setSingleShot(true);
        raw->retry.setInterval(JournalRetryInterval);
        // A retry sends the same pendingEntry again, so the line keeps the time taken when the
        // unit ended.
        connect(&raw->retry, &QTimer::timeout, this, [this, raw] { appendInBackground(*raw); });
        // The provider is looked up on each call, so one set after construction still applies.
        raw->line->setSerialProvider(
            [this, lane] { return m_serialProvider ? m_serialProvider(lane) : QString(); });
        connect(raw->line.get(), &PortLine::event, this, &Station::event);
        connect(raw->line.get(), &PortLine::unitEnded, this,
                [this, raw](const UnitRecord &unit) { onUnitEnded(*raw, unit); });
        // When one lane completes the batch, the lanes still waiting for a unit are told to end.
        connect(raw->line.get(), &PortLine::batchComplete, this, [this] {
            for (const auto &other : m_ports)
                other->line->endIfWaiting();
        });
        connect(raw->line.get(), &PortLine::finished, this,
                [this, raw](int exitCode) { onPortFinished(*raw, exitCode); });
        m_ports.push_back(std::move(port));
    }
}

Station::~Station()
{
    // Waits for the journal thread, so an append in progress finishes before the Station is gone.
    m_journalThread.quit();
    m_journalThread.wait();
}

void Station::setIdentity(const StationIdentity &identity)
{
    m_identity = identity;
    // An empty name falls back to the host name, as in the constructor.
    if (m_identity.name.isEmpty())
        m_identity.name = QSysInfo::machineHostName();
}

void Station::setJournalRetryInterval(std::chrono::milliseconds interval)
{
    for (const auto &port : m_ports)
        port->retry.setInterval(interval);
}

bool Station::batchRun() const
{
    // Several ports, or a repeating request, count as a batch; this chooses the summary's detailed
    // form.
    return m_requests.size() > 1 || m_requests.value(0).repeat;
}

QString Station::doneWord() const
{
    // The summary and tally wording follow the first request's kind.
    return m_requests.value(0).kind == PortLine::Kind::Verify ? QStringLiteral("verificati")
                                                              : QStringLiteral("programmati");
}

QString Station::doneKey() const
{
    return m_requests.value(0).kind == PortLine::Kind::Verify ? QStringLiteral("passed")
                                                              : QStringLiteral("programmed");
}

void Station::start()
{
    for (const auto &port : m_ports)
        port->line->start();
}

void Station::interrupt()
{
    // Even if every port ends normally afterwards, this makes the summary's exit code the
    // interrupted one. Ports that already have an exit code are left alone.
    m_interrupted = true;
    for (const auto &port : m_ports)
        if (port->exitCode < 0)
            port->line->interrupt();
}

void Station::onUnitEnded(Port &port, const UnitRecord &unit)
{
    // The result is counted at once, whatever becomes of its journal line.
    if (unit.result == UnitRecord::Result::Ok)
        ++port.done;
    else if (unit.result == UnitRecord::Result::Interrupted)
        ++port.interrupted;
    else
        ++port.failed;
    // Without a journal, the verdict and tally are shown at once and the record is released.
    if (!m_journal) {
        showVerdict(port, unit);
        port.line->recordKept();
        showTally();
        return;
    }
    port.pending = unit;
    port.pendingEntry = journalEntry(port, unit);
    // false marks a first attempt, so onAppended() shows the verdict exactly once.
    port.verdictShown = false;
    appendInBackground(port);
}

JournalEntry Station::journalEntry(const Port &port, const UnitRecord &unit) const
{
    const PortLine::Request &request = m_requests[port.index];
    JournalEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.command = commandName(request.kind);
    // A numbered port is written as its number, otherwise as its device path.
    entry.port = request.port.number > 0 ? QString::number(request.port.number) : request.port.path;
    entry.device = unit.device;
    entry.unit = unit.unit;
    entry.result = resultName(unit.result);
    entry.failure = unit.failure;
    entry.address = unit.address;
    entry.before = unit.before;
    entry.image = unit.image;
    // A backup keeps only its file name.
    entry.backup = unit.backup.isEmpty() ? QString() : NativePath::fileNameOf(unit.backup);
    entry.seconds = unit.seconds;
    entry.station = m_identity.name;
    entry.operatorName = m_identity.operatorName;
    entry.serial = unit.serial;
    entry.unitId = unit.unitId;
    entry.written = unit.written;
    return entry;
}

// Copies the journal and the entry so the lambda owns them on the journal thread. Only the lane
// index travels back, and the answer is handled on the Station's thread through a queued call.
void Station::appendInBackground(Port &port)
{
    const Journal journal = *m_journal;
    const JournalEntry entry = port.pendingEntry;
    const int lane = port.index;
    QMetaObject::invokeMethod(m_journalContext.get(), [this, journal, entry, lane] {
        QString mended;
        const QString error = journal.append(entry, &mended);
        QMetaObject::invokeMethod(
            this,
            [this, lane, error, mended] { onAppended(*m_ports[size_t(lane)], error, mended); },
            Qt::QueuedConnection);
    });
}

// Handles an append's answer. On a first attempt it shows the verdict with any journal error, then
// either releases the record or counts the unit as not journaled and lets PortLine decide on a
// retry. On a retry, success undoes that count and failure schedules another try.
void Station::onAppended(Port &port, const QString &error, const QString &mended)
{
    // Only a successful append wakes the forwarder.
    if (error.isEmpty() && m_forwarder)
        m_forwarder->wake(); // the new line goes to the shared record, beside the units
    if (!mended.isEmpty())
        show(StationEvent::Kind::JournalProblem, QStringLiteral("Attenzione: %1").arg(mended));
    // onPortFinished() has already dropped the pending record, so a late answer changes nothing.
    if (!port.pending)
        return; // the port ended while its line was on its way
    if (port.verdictShown) {
        if (!error.isEmpty()) {
            port.retry.start();
            return;
        }
        // The unit counted as not journaled by its first failure is now journaled.
        --port.notJournaled;
        port.pending.reset();
        port.line->recordKept();
        return;
    }
    UnitRecord unit = *port.pending;
    unit.journalError = error;
    port.verdictShown = true;
    showVerdict(port, unit);
    if (error.isEmpty()) {
        port.pending.reset();
        port.line->recordKept();
        showTally();
        return;
    }
    ++port.notJournaled;
    StationEvent problem;
    problem.kind = StationEvent::Kind::JournalProblem;
    problem.lane = port.index;
    problem.unit = unit;
    problem.text = QStringLiteral("Attenzione: %1").arg(error);
    emit event(problem);
    // If recordFailed() returns true, the pending record is kept and tried again after the
    // interval; if false, it is dropped and stays counted as not journaled.
    if (port.line->recordFailed(error))
        port.retry.start();
    else
        port.pending.reset();
    showTally();
}

void Station::showVerdict(const Port &port, const UnitRecord &unit)
{
    StationEvent verdict;
    verdict.kind = StationEvent::Kind::Verdict;
    verdict.lane = port.index;
    verdict.unit = unit;
    verdict.portLabel = port.label;
    // OK or ERRORE comes from StationEvent::failed() on the unit copied into the event.
    const bool ok = !verdict.failed();
    verdict.text =
        QStringLiteral("%1 %2, apparato %3: %4%5")
            .arg(ok ? QStringLiteral("OK") : QStringLiteral("ERRORE"), port.label)
            .arg(unit.unit)
            .arg(unit.verdict, unit.journalError.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" Non registrato: %1").arg(unit.journalError));
    emit event(verdict);
}

void Station::showTally()
{
    // Only repeating runs show a running tally.
    if (!m_requests.value(0).repeat)
        return;
    int done = 0;
    int failed = 0;
    int notJournaled = 0;
    for (const auto &each : m_ports) {
        done += each->done;
        failed += each->failed;
        notJournaled += each->notJournaled;
    }
    // Sums all ports; with 5 done, a batch of 10 and 1 failure this reads "Apparati programmati: 5
    // di 10, non riusciti: 1.", and a zero part is left out.
    show(StationEvent::Kind::Tally,
         QStringLiteral("Apparati %1: %2%3%4%5.")
             .arg(doneWord())
             .arg(done)
             .arg(m_batch.count() > 0 ? QStringLiteral(" di %1").arg(m_batch.count()) : QString())
             .arg(failed > 0 ? QStringLiteral(", non riusciti: %1").arg(failed) : QString())
             .arg(notJournaled > 0 ? QStringLiteral(", non registrati: %1").arg(notJournaled)
                                   : QString()));
}

void Station::onPortFinished(Port &port, int exitCode)
{
    port.exitCode = exitCode;
    // Stopping the retry and dropping the pending record make any later journal answer for this
    // port find nothing to do.
    port.retry.stop();
    port.pending.reset();
    // The summary waits until every port has reported an exit code.
    for (const auto &each : m_ports)
        if (each->exitCode < 0)
            return;
    // From the event loop: the last line is still inside its own call.
    QTimer::singleShot(0, this, &Station::summarize);
}

void Station::show(StationEvent::Kind kind, const QString &text)
{
    StationEvent shown;
    shown.kind = kind;
    shown.text = text;
    emit event(shown);
}

void Station::summarize()
{
    StationEvent summary;
    summary.kind = StationEvent::Kind::Summary;
    int exitCode = ExitDone;
    int done = 0;
    int failed = 0;
    int interrupted = 0;
    int notJournaled = 0;
    QJsonArray ports;
    for (const auto &port : m_ports) {
        // The worst exit code across ports wins, unless something was interrupted.
        exitCode = worseExit(exitCode, port->exitCode);
        done += port->done;
        failed += port->failed;
        interrupted += port->interrupted;
        notJournaled += port->notJournaled;
        ports.append(QJsonObject{{QStringLiteral("port"), m_requests[port->index].port.path},
                                 {doneKey(), port->done},
                                 {QStringLiteral("failed"), port->failed},
                                 {QStringLiteral("interrupted"), port->interrupted},
                                 {QStringLiteral("notJournaled"), port->notJournaled},
                                 {QStringLiteral("exitCode"), port->exitCode}});
    }
    const bool anyInterrupted =
        m_interrupted || std::any_of(m_ports.begin(), m_ports.end(), [](const auto &port) {
            return port->exitCode == ExitInterrupted;
        });
    if (anyInterrupted)
        exitCode = ExitInterrupted;
    // Before the end, the shared record gets what it can, for a few seconds at most.
    const qint64 waiting =
        m_forwarder ? m_forwarder->flush(QDeadlineTimer(RecordForwarder::ExitFlushTime)) : 0;
    // A single, non-repeating run shows only the waiting count, and only when it is above 0. It
    // finishes with that port's own exit code rather than the combined one.
    if (!batchRun()) {
        if (m_forwarder && waiting > 0)
            summary.lines.append(QStringLiteral("Righe in attesa: %1").arg(waiting));
        emit event(summary);
        emit finished(m_ports.front()->exitCode);
        return;
    }

    // Builds one counts phrase, used both per port and for the total; the not-journaled part
    // appears only when above 0.
    const auto counts = [this](int doneCount, int failedCount, int interruptedCount,
                               int notJournaledCount) {
        return QStringLiteral("%1 %2, non riusciti %3, interrotti %4%5")
            .arg(doneWord())
            .arg(doneCount)
            .arg(failedCount)
            .arg(interruptedCount)
            .arg(notJournaledCount > 0
                     ? QStringLiteral(", non registrati %1").arg(notJournaledCount)
                     : QString());
    };
    // Per-port lines are shown only when there are several ports.
    if (m_ports.size() > 1)
        for (const auto &port : m_ports)
            summary.lines.append(QStringLiteral("%1: %2.").arg(
                port->label,
                counts(port->done, port->failed, port->interrupted, port->notJournaled)));
    summary.lines.append(
        QStringLiteral("Riepilogo: %1.").arg(counts(done, failed, interrupted, notJournaled)));
    // In a batch, the waiting count is shown even when it is 0.
    if (m_forwarder)
        summary.lines.append(QStringLiteral("Righe in attesa: %1").arg(waiting));
    // The machine-readable record carries the same totals, the per-port array and ok, which is
    // true only for the done exit code.
    summary.record = {{QStringLiteral("command"), commandName(m_requests.value(0).kind)},
                      {QStringLiteral("summary"), true},
                      {QStringLiteral("ok"), exitCode == ExitDone},
                      {QStringLiteral("exitCode"), exitCode},
                      {doneKey(), done},
                      {QStringLiteral("failed"), failed},
                      {QStringLiteral("interrupted"), interrupted},
                      {QStringLiteral("notJournaled"), notJournaled},
                      {QStringLiteral("ports"), ports}};
    if (m_forwarder)
        summary.record.insert(QStringLiteral("waiting"), waiting);
    emit event(summary);
    emit finished(exitCode);
}
