#include "station.h"

#include "exitcode.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>

namespace {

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

} // namespace

Station::Station(const QList<PortLine::Request> &requests, LinkMaker makeLink,
                 std::optional<Journal> journal, QObject *parent)
    : QObject(parent)
    , m_journal(std::move(journal))
    , m_batch(requests.value(0).count)
    , m_requests(requests)
{
    const bool shared = requests.size() > 1;
    for (int lane = 0; lane < requests.size(); ++lane) {
        auto port = std::make_unique<Port>();
        port->index = lane;
        port->label = requests[lane].port.label();
        port->line = std::make_unique<PortLine>(requests[lane], makeLink(), lane, shared, m_batch);
        Port *raw = port.get();
        connect(raw->line.get(), &PortLine::event, this, &Station::event);
        connect(raw->line.get(), &PortLine::unitEnded, this,
                [this, raw](const UnitRecord &unit) { onUnitEnded(*raw, unit); });
        connect(raw->line.get(), &PortLine::batchComplete, this, [this] {
            for (const auto &other : m_ports)
                other->line->endIfWaiting();
        });
        connect(raw->line.get(), &PortLine::finished, this,
                [this, raw](int exitCode) { onPortFinished(*raw, exitCode); });
        m_ports.push_back(std::move(port));
    }
}

Station::~Station() = default;

bool Station::batchRun() const
{
    return m_requests.size() > 1 || m_requests.value(0).repeat;
}

QString Station::doneWord() const
{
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
    m_interrupted = true;
    for (const auto &port : m_ports)
        if (port->exitCode < 0)
            port->line->interrupt();
}

void Station::onUnitEnded(Port &port, const UnitRecord &unit)
{
    const bool ok = unit.result == UnitRecord::Result::Ok;
    if (ok)
        ++port.done;
    else if (unit.result == UnitRecord::Result::Interrupted)
        ++port.interrupted;
    else
        ++port.failed;

    StationEvent verdict;
    verdict.kind = StationEvent::Kind::Verdict;
    verdict.lane = port.index;
    verdict.unit = unit;
    verdict.portLabel = port.label;
    verdict.text = QStringLiteral("%1 %2, apparato %3: %4")
                       .arg(ok ? QStringLiteral("OK") : QStringLiteral("ERRORE"), port.label)
                       .arg(unit.unit)
                       .arg(unit.verdict);
    emit event(verdict);

    if (m_journal) {
        const PortLine::Request &request = m_requests[port.index];
        JournalEntry entry;
        entry.time = QDateTime::currentDateTime();
        entry.command = commandName(request.kind);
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
        const QString error = m_journal->append(entry);
        if (!error.isEmpty())
            show(StationEvent::Kind::JournalProblem, QStringLiteral("Attenzione: %1").arg(error));
    }

    if (m_requests.value(0).repeat) {
        int done = 0;
        int failed = 0;
        for (const auto &each : m_ports) {
            done += each->done;
            failed += each->failed;
        }
        show(StationEvent::Kind::Tally,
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
    QJsonArray ports;
    for (const auto &port : m_ports) {
        exitCode = worseExit(exitCode, port->exitCode);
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
    if (anyInterrupted)
        exitCode = ExitInterrupted;
    if (!batchRun()) {
        emit event(summary);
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
            summary.lines.append(QStringLiteral("%1: %2.").arg(
                port->label, counts(port->done, port->failed, port->interrupted)));
    summary.lines.append(QStringLiteral("Riepilogo: %1.").arg(counts(done, failed, interrupted)));
    summary.record = {{QStringLiteral("command"), commandName(m_requests.value(0).kind)},
                      {QStringLiteral("summary"), true},
                      {QStringLiteral("ok"), exitCode == ExitDone},
                      {QStringLiteral("exitCode"), exitCode},
                      {doneKey(), done},
                      {QStringLiteral("failed"), failed},
                      {QStringLiteral("interrupted"), interrupted},
                      {QStringLiteral("ports"), ports}};
    emit event(summary);
    emit finished(exitCode);
}
