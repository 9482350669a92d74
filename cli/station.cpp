/*
 * Runs one ReceiverJob per port in one process and gathers what they report. The constructor gives
 * each job a PortConsole lane and connects three signals. Each ended unit is printed, journaled
 * and tallied. A complete batch asks every job to end if it is waiting. Each finished job records
 * its exit code. Once every port holds a code, summarize runs from the event loop: it folds the
 * codes, prints per-port and overall counts and emits finished. Tallies live in each Port, and
 * m_batch is built from the first request's count.
 */
#include "station.h"

#include "exitcode.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>

namespace {

// Interrupted breaks out of the switch to the final return, so every path returns a journal word.
QString resultName(UnitRecord::Result result)
{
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

// Read breaks to the final return and gives "read"; the name goes into the journal and the JSON
// summary.
QString commandName(ReceiverJob::Kind kind)
{
    switch (kind) {
    case ReceiverJob::Kind::Write:
        return QStringLiteral("write");
    case ReceiverJob::Kind::Verify:
        return QStringLiteral("verify");
    case ReceiverJob::Kind::Read:
        break;
    }
    return QStringLiteral("read");
}

// A transfer failure outweighs a difference found, which outweighs success.
int worse(int a, int b)
{
    // Only the two failure codes rank above zero, and any other code ranks with success; on a tie
    // the first argument is kept, so worse(ExitDone, ExitVerifyDiffers) gives ExitVerifyDiffers
    // and worse(ExitVerifyDiffers, ExitTransferFailed) gives ExitTransferFailed.
    const auto rank = [](int code) {
        return code == ExitTransferFailed ? 2 : code == ExitVerifyDiffers ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

} // namespace

Station::Station(const QList<ReceiverJob::Request> &requests, Console &console,
                 std::optional<Journal> journal, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_journal(std::move(journal))
    , m_batch(requests.value(0).count)
    , m_requests(requests)
{
    // The label prefix only tells lanes apart, so a single port prints its lines bare.
    const bool shared = requests.size() > 1;
    m_console.setLanes(int(requests.size()));
    for (int lane = 0; lane < requests.size(); ++lane) {
        auto port = std::make_unique<Port>();
        port->index = lane;
        port->label = requests[lane].port.label();
        port->console = std::make_unique<PortConsole>(
            m_console, lane, shared ? port->label + QStringLiteral(": ") : QString());
        port->job = std::make_unique<ReceiverJob>(requests[lane], *port->console, m_batch);
        // Each Port is held by a unique_ptr in m_ports for the Station's lifetime, so the raw
        // pointer the lambdas capture keeps pointing at it after the push_back moves the
        // unique_ptr.
        Port *raw = port.get();
        connect(raw->job.get(), &ReceiverJob::unitEnded, this,
                [this, raw](const UnitRecord &unit) { onUnitEnded(*raw, unit); });
        connect(raw->job.get(), &ReceiverJob::batchComplete, this, [this] {
            for (const auto &other : m_ports)
                other->job->endIfWaiting();
        });
        connect(raw->job.get(), &ReceiverJob::finished, this,
                [this, raw](int exitCode) { onPortFinished(*raw, exitCode); });
        m_ports.push_back(std::move(port));
    }
}

Station::~Station() = default;

bool Station::batchRun() const
{
    // A run is a batch with more than one port or with --repeat; only then does summarize print
    // counts.
    return m_requests.size() > 1 || m_requests.value(0).repeat;
}

QString Station::doneWord() const
{
    return m_requests.value(0).kind == ReceiverJob::Kind::Verify ? QStringLiteral("verificati")
                                                                 : QStringLiteral("programmati");
}

QString Station::doneKey() const
{
    return m_requests.value(0).kind == ReceiverJob::Kind::Verify ? QStringLiteral("passed")
                                                                 : QStringLiteral("programmed");
}

void Station::start()
{
    for (const auto &port : m_ports)
        port->job->start();
}

void Station::interrupt()
{
    // Only ports whose exitCode is still -1 are interrupted. The flag makes summarize report
    // ExitInterrupted even if every port then ends with another code.
    m_interrupted = true;
    for (const auto &port : m_ports)
        if (port->exitCode < 0)
            port->job->interrupt();
}

void Station::onUnitEnded(Port &port, const UnitRecord &unit)
{
    // Each unit goes into exactly one counter: Ok into done, Interrupted into interrupted, any
    // other result into failed.
    const bool ok = unit.result == UnitRecord::Result::Ok;
    if (ok)
        ++port.done;
    else if (unit.result == UnitRecord::Result::Interrupted)
        ++port.interrupted;
    else
        ++port.failed;

    m_console.say(QStringLiteral("%1 %2, apparato %3: %4")
                      .arg(ok ? QStringLiteral("OK") : QStringLiteral("ERRORE"), port.label)
                      .arg(unit.unit)
                      .arg(unit.verdict));
    if (!ok)
        m_console.bell();

    if (m_journal) {
        const ReceiverJob::Request &request = m_requests[port.index];
        JournalEntry entry;
        entry.time = QDateTime::currentDateTime();
        entry.command = commandName(request.kind);
        // The port is named by its number when one was given, otherwise by its path, and the
        // backup by its file name only.
        entry.port =
            request.port.number > 0 ? QString::number(request.port.number) : request.port.path;
        entry.device = unit.device;
        entry.unit = unit.unit;
        entry.result = resultName(unit.result);
        entry.failure = unit.failure;
        entry.address = unit.address;
        entry.before = unit.before;
        entry.image = unit.image;
        entry.backup = unit.backup.isEmpty() ? QString() : QFileInfo(unit.backup).fileName();
        entry.seconds = unit.seconds;
        // A journal that cannot be appended to only raises a warning; the unit and the run go on.
        const QString error = m_journal->append(entry);
        if (!error.isEmpty())
            m_console.say(QStringLiteral("Attenzione: %1").arg(error));
    }

    // With --repeat, a tally over all ports follows each unit: 3 done and 1 failed in a batch of
    // 10 prints "Apparati programmati: 3 di 10, non riusciti: 1." Without a count the " di" part
    // is dropped, without failures the second part too, and interrupted units are not shown.
    if (m_requests.value(0).repeat) {
        int done = 0;
        int failed = 0;
        for (const auto &each : m_ports) {
            done += each->done;
            failed += each->failed;
        }
        m_console.say(
            QStringLiteral("Apparati %1: %2%3%4.")
                .arg(doneWord())
                .arg(done)
                .arg(m_batch.count() > 0 ? QStringLiteral(" di %1").arg(m_batch.count())
                                         : QString())
                .arg(failed > 0 ? QStringLiteral(", non riusciti: %1").arg(failed) : QString()));
    }
}

void Station::onPortFinished(Port &port, int exitCode)
{
    port.exitCode = exitCode;
    for (const auto &each : m_ports)
        if (each->exitCode < 0)
            return;
    // From the event loop: the last job is still inside its own call.
    QTimer::singleShot(0, this, &Station::summarize);
}

void Station::summarize()
{
    m_console.setLanes(1);
    int exitCode = ExitDone;
    int done = 0;
    int failed = 0;
    int interrupted = 0;
    QJsonArray ports;
    for (const auto &port : m_ports) {
        // Starting from ExitDone, the worst code of any port wins; ports ending ExitDone,
        // ExitVerifyDiffers and ExitTransferFailed give ExitTransferFailed.
        exitCode = worse(exitCode, port->exitCode);
        done += port->done;
        failed += port->failed;
        interrupted += port->interrupted;
        ports.append(QJsonObject{{QStringLiteral("port"), m_requests[port->index].port.path},
                                 {doneKey(), port->done},
                                 {QStringLiteral("failed"), port->failed},
                                 {QStringLiteral("interrupted"), port->interrupted},
                                 {QStringLiteral("exitCode"), port->exitCode}});
    }
    const bool anyInterrupted =
        m_interrupted || std::any_of(m_ports.begin(), m_ports.end(), [](const auto &port) {
            return port->exitCode == ExitInterrupted;
        });
    // An interruption, by Ctrl+C or seen by any port, overrides every other code.
    if (anyInterrupted)
        exitCode = ExitInterrupted;
    // A single port without --repeat reports its own exit code and prints no summary, as a lone
    // job would.
    if (!batchRun()) {
        emit finished(m_ports.front()->exitCode);
        return;
    }

    const auto counts = [this](int doneCount, int failedCount, int interruptedCount) {
        return QStringLiteral("%1 %2, non riusciti %3, interrotti %4")
            .arg(doneWord())
            .arg(doneCount)
            .arg(failedCount)
            .arg(interruptedCount);
    };
    if (m_ports.size() > 1)
        for (const auto &port : m_ports)
            m_console.say(QStringLiteral("%1: %2.").arg(
                port->label, counts(port->done, port->failed, port->interrupted)));
    m_console.say(QStringLiteral("Riepilogo: %1.").arg(counts(done, failed, interrupted)));
    if (m_console.json())
        m_console.result({{QStringLiteral("command"), commandName(m_requests.value(0).kind)},
                          {QStringLiteral("summary"), true},
                          {QStringLiteral("ok"), exitCode == ExitDone},
                          {QStringLiteral("exitCode"), exitCode},
                          {doneKey(), done},
                          {QStringLiteral("failed"), failed},
                          {QStringLiteral("interrupted"), interrupted},
                          {QStringLiteral("ports"), ports}});
    emit finished(exitCode);
}
