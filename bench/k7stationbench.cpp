// Times a k7cli station of four ports against one port alone, five receivers each, k7sim at
// 2400 bit/s, the same station while another process holds the journal's lock for 5 s, and the
// CPU the station uses while every port waits for RESET; then the station window on the same four
// ports: its time per unit against k7cli's, how late its event loop runs while the ports work, and
// its CPU while they wait. With --database URL: the k7cli station forwarding to that database
// against the same station without it.
#include "journal.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receivermemory.h"
#include "station.h"
#include "stationplan.h"
#include "stationpresenter.h"
#include "stationsound.h"
#include "stationthread.h"
#include "stationwindow.h"
#include "tempsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int StationPorts = 4;
constexpr int UnitsPerPort = 5;
constexpr int RunLimitMs = 120000;
constexpr int IdleSeconds = 10;
constexpr double AllowedSlowdown = 0.05;
constexpr double AllowedIdleShare = 0.001; // of one core, per port
constexpr int JournalLockMs = 5000;
constexpr double AllowedWindowRatio = 1.02;
constexpr double AllowedForwardingRatio = 1.02;
constexpr int ForwardingRuns = 3;
constexpr int DefaultWindowTurns = 3;
constexpr double AllowedLoopDelayMs = 50;
constexpr double AllowedWindowIdleShare = 0.005; // of one core, the whole window
constexpr auto LoopProbeInterval = std::chrono::milliseconds(10);
constexpr int SettleMs = 500;
// Read before, write, read back: "R" + address out and one byte back, "W" + address + data out
// and one back, 10 bits a byte.
constexpr double UnitWireSeconds = ReceiverMemorySize * (3 + 4 + 3) * 10 / 2400.0;

struct CliBatch {
    std::vector<double> unitSeconds; // k7cli's seconds.total of each unit, ready stream to end
    double wallSeconds = 0;          // first RESET to the process gone
};

// Starts k7cli on the emulators' ports and presses each one's RESET whenever k7cli asks for it
// there, until every port has had its units.
// journalToLock: held under flock for JournalLockMs from the first RESET; empty for none.
// moreArguments: added to k7cli's command line (--database URL).
bool runBatch(const std::vector<std::unique_ptr<K7SimProcess>> &sims, const QString &imagePath,
              CliBatch &batch, const QString &journalToLock = {},
              const QStringList &moreArguments = {})
{
    int lockHolder = -1;
    QStringList arguments{"write",    "-i",      imagePath,
                          "--repeat", "--count", QString::number(int(sims.size()) * UnitsPerPort),
                          "--json"};
    arguments += moreArguments;
    for (const auto &sim : sims)
        arguments << "-p" << sim->devicePath();
    QProcess cli;
    QElapsedTimer clock;
    QHash<QString, int> resets;
    QByteArray errors;
    QByteArray output;
    QEventLoop loop;
    QObject::connect(&cli, &QProcess::readyReadStandardOutput,
                     [&] { output += cli.readAllStandardOutput(); });
    QObject::connect(&cli, &QProcess::readyReadStandardError, [&] {
        errors += cli.readAllStandardError();
        qsizetype end;
        while ((end = errors.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(errors.left(end));
            errors.remove(0, end + 1);
            if (!line.contains(QLatin1String("RESET")))
                continue;
            for (const auto &sim : sims) {
                // Alone, a port's lines do not name it.
                if (sims.size() > 1 && !line.contains(sim->devicePath()))
                    continue;
                if (resets[sim->devicePath()]++ < UnitsPerPort) {
                    if (!clock.isValid()) {
                        clock.start();
                        if (!journalToLock.isEmpty()) {
                            lockHolder = ::open(QFile::encodeName(journalToLock).constData(),
                                                O_RDONLY | O_CLOEXEC);
                            ::flock(lockHolder, LOCK_EX);
                            QTimer::singleShot(JournalLockMs, [&lockHolder] {
                                ::close(std::exchange(lockHolder, -1));
                            });
                        }
                    }
                    sim->pressReset();
                }
            }
        }
    });
    QObject::connect(&cli, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(RunLimitMs, &loop, &QEventLoop::quit);
    cli.start(QStringLiteral(K7CLI_PATH), arguments);
    loop.exec();
    if (lockHolder >= 0)
        ::close(lockHolder);
    if (cli.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "k7cli did not finish its batch\n");
        return false;
    }
    batch.wallSeconds = clock.nsecsElapsed() / 1e9;
    output += cli.readAllStandardOutput();
    if (cli.exitCode() != 0) {
        std::fprintf(stderr, "k7cli ended with %d: %s\n", cli.exitCode(), errors.constData());
        return false;
    }
    for (const QByteArray &line : output.split('\n')) {
        const QJsonObject unit = QJsonDocument::fromJson(line).object();
        if (unit.contains(QStringLiteral("unit")))
            batch.unitSeconds.push_back(unit.value("seconds").toObject().value("total").toDouble());
    }
    return int(batch.unitSeconds.size()) == int(sims.size()) * UnitsPerPort;
}

std::vector<std::unique_ptr<K7SimProcess>> startReceivers(int count)
{
    std::vector<std::unique_ptr<K7SimProcess>> sims;
    for (int i = 0; i < count; ++i) {
        auto sim = std::make_unique<K7SimProcess>(QStringList{"--quiet", "--no-auto-ready"});
        if (!sim->start()) {
            std::fprintf(stderr, "k7sim: %s\n", qPrintable(sim->errorString()));
            return {};
        }
        sims.push_back(std::move(sim));
    }
    return sims;
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

// CPU time of a process, all its threads, in seconds: the scheduler's count in nanoseconds, as
// clock ticks are too coarse for an idle process.
double cpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    double total = 0;
    for (const QString &thread : threads) {
        QFile stat(tasks.filePath(thread + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// The station waiting for RESET on every port: the CPU it uses over IdleSeconds.
bool measureIdle(const std::vector<std::unique_ptr<K7SimProcess>> &sims, const QString &imagePath,
                 double &share)
{
    QStringList arguments{"write", "-i", imagePath, "--repeat", "--json"};
    for (const auto &sim : sims)
        arguments << "-p" << sim->devicePath();
    QProcess cli;
    cli.start(QStringLiteral(K7CLI_PATH), arguments);
    cli.setReadChannel(QProcess::StandardError); // the RESET prompts come on standard error
    QByteArray errors;
    while (errors.count("RESET") < int(sims.size())) {
        if (!cli.waitForReadyRead(RunLimitMs))
            return false;
        errors += cli.readAllStandardError();
    }
    const double before = cpuSeconds(cli.processId());
    QElapsedTimer clock;
    clock.start();
    ::sleep(IdleSeconds); // the station alone, idle: what it uses then is the figure
    const double used = cpuSeconds(cli.processId()) - before;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    ::kill(pid_t(cli.processId()), SIGINT);
    cli.waitForFinished(RunLimitMs);
    share = used / elapsed / double(sims.size());
    return before >= 0 && used >= 0;
}

// How late a timer that should fire every LoopProbeInterval comes, on the thread it lives on.
class LatenessProbe : public QObject {
public:
    struct Sample {
        qint64 endNs = 0; // when it fired, on the shared clock
        double lateMs = 0;
    };

    explicit LatenessProbe(const QElapsedTimer &clock)
        : m_clock(clock)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(LoopProbeInterval);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_samples.push_back({now, std::max(0.0, double(now - m_last) / 1e6 -
                                                            double(LoopProbeInterval.count()))});
            m_last = now;
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    const std::vector<Sample> &samples() const { return m_samples; }

private:
    const QElapsedTimer &m_clock;
    QTimer m_timer{this};
    qint64 m_last = -1;
    std::vector<Sample> m_samples;
};

struct Lateness {
    double worstMs = 0;
    double p99Ms = 0;
};

Lateness latenessOf(std::vector<double> lates)
{
    if (lates.empty())
        return {};
    std::sort(lates.begin(), lates.end());
    return {lates.back(), lates[lates.size() * 99 / 100]};
}

// The window thread's lateness beyond what a thread that does nothing suffered at the same moment:
// what the window itself cost, apart from a machine that did not run either of them.
std::vector<double> lateBeyond(const std::vector<LatenessProbe::Sample> &window,
                               const std::vector<LatenessProbe::Sample> &idle)
{
    std::vector<double> own;
    for (const auto &late : window) {
        const qint64 from = late.endNs - qint64(late.lateMs * 1e6);
        double shared = 0;
        for (const auto &other : idle)
            if (other.endNs >= from && other.endNs - qint64(other.lateMs * 1e6) <= late.endNs)
                shared = std::max(shared, other.lateMs);
        own.push_back(std::max(0.0, late.lateMs - shared));
    }
    return own;
}

struct WindowRun {
    std::vector<double> unitSeconds;
    Lateness loop;        // the window's event loop
    Lateness idleThread;  // a thread that does nothing, meanwhile
    Lateness windowsOwn;  // the window's lateness beyond the idle thread's at the same moment
    double idleShare = 0; // of one core, while every port waits for RESET
};

// The window's plan on the emulators' ports; no image when the file cannot be read.
StationPlan benchPlan(const std::vector<std::unique_ptr<K7SimProcess>> &sims,
                      const QString &imagePath)
{
    StationPlan plan;
    plan.imageFile = imagePath;
    QFile image(imagePath);
    if (image.open(QIODevice::ReadOnly))
        plan.image = image.readAll();
    for (const auto &sim : sims)
        plan.ports.append(PortTarget{0, sim->devicePath()});
    return plan;
}

// The station window in this process, as k7programmer --station builds it, on the emulators'
// ports; RESET is pressed on a port whenever its line asks for a receiver.
bool runWindow(const std::vector<std::unique_ptr<K7SimProcess>> &sims, const QString &imagePath,
               const QString &journalPath, WindowRun &run)
{
    StationPlan plan = benchPlan(sims, imagePath);
    if (plan.image.isEmpty())
        return false;
    plan.count = int(sims.size()) * UnitsPerPort;
    const QList<PortLine::Request> requests = stationRequests(plan);
    Journal journal(journalPath);
    if (!journal.prepare().isEmpty())
        return false;
    StationThread ports(
        requests, [] { return std::make_unique<QSerialPortLink>(); }, journal);
    Station &station = ports.station();
    StationPresenter presenter(station, journalPath, requests.first().count);
    StationSound sound(false);
    StationWindow window(presenter, plan, sound);
    window.show();

    std::vector<int> resets(sims.size(), 0);
    // Runs on the station's thread: an operator's RESET owes nothing to the window.
    QObject::connect(&station, &Station::event, [&](const StationEvent &event) {
        if (event.kind == StationEvent::Kind::Verdict)
            run.unitSeconds.push_back(event.unit.seconds);
        if (event.kind == StationEvent::Kind::UnitStarted &&
            resets[size_t(event.lane)]++ < UnitsPerPort) {
            K7SimProcess *sim = sims[size_t(event.lane)].get();
            QTimer::singleShot(0, [sim] { sim->pressReset(); });
        }
    });

    // The event loop's lateness, and beside it that of a thread with nothing to do.
    QElapsedTimer clock;
    clock.start();
    LatenessProbe windowProbe(clock);
    QThread idleThread;
    auto *idleProbe = new LatenessProbe(clock);
    idleProbe->moveToThread(&idleThread);
    QObject::connect(&idleThread, &QThread::finished, idleProbe, &QObject::deleteLater);
    idleThread.start();
    // The window on screen first: its first layout and paint are not the ports' work.
    QEventLoop shown;
    QTimer::singleShot(SettleMs, &shown, &QEventLoop::quit);
    shown.exec();
    windowProbe.start();
    QMetaObject::invokeMethod(idleProbe, &LatenessProbe::start);

    QEventLoop loop;
    QObject::connect(&station, &Station::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(RunLimitMs, &loop, &QEventLoop::quit);
    ports.start();
    loop.exec();
    windowProbe.stop();
    QMetaObject::invokeMethod(idleProbe, &LatenessProbe::stop, Qt::BlockingQueuedConnection);
    ports.stop();
    const std::vector<LatenessProbe::Sample> idleSamples = idleProbe->samples();
    idleThread.quit();
    idleThread.wait();
    if (!presenter.finished() || int(run.unitSeconds.size()) != int(sims.size()) * UnitsPerPort) {
        std::fprintf(stderr, "the window's station did not finish its batch\n");
        return false;
    }
    const auto lates = [](const std::vector<LatenessProbe::Sample> &samples) {
        std::vector<double> values;
        for (const auto &sample : samples)
            values.push_back(sample.lateMs);
        return values;
    };
    run.loop = latenessOf(lates(windowProbe.samples()));
    run.idleThread = latenessOf(lates(idleSamples));
    run.windowsOwn = latenessOf(lateBeyond(windowProbe.samples(), idleSamples));
    return true;
}

// A second window station that waits for RESET on every port: the CPU of this process meanwhile.
bool measureWindowIdle(const std::vector<std::unique_ptr<K7SimProcess>> &sims,
                       const QString &imagePath, const QString &journalPath, double &share)
{
    const StationPlan plan = benchPlan(sims, imagePath);
    if (plan.image.isEmpty())
        return false;
    StationThread ports(
        stationRequests(plan), [] { return std::make_unique<QSerialPortLink>(); },
        Journal(journalPath));
    StationPresenter presenter(ports.station(), journalPath, 0);
    StationSound sound(false);
    StationWindow window(presenter, plan, sound);
    window.show();
    ports.start();
    QEventLoop settle;
    QTimer::singleShot(2 * SettleMs, &settle, &QEventLoop::quit);
    settle.exec();
    const double before = cpuSeconds(QCoreApplication::applicationPid());
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(IdleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds(QCoreApplication::applicationPid()) - before;
    share = used / (clock.nsecsElapsed() / 1e9);
    ports.stop();
    return before >= 0 && used >= 0;
}

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The events the window handled slowest: where a late event loop spent its time.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // The window's thread only: the station's events are its own thread's business.
        if (!m_timing || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        QString name = QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ') +
                       receiver->objectName();
        if (const auto *asTimer = qobject_cast<QTimer *>(receiver))
            name += QStringLiteral(" every %1 ms").arg(asTimer->interval());
        if (QObject *parent = receiver->parent())
            name += QStringLiteral(" in ") +
                    QString::fromLatin1(parent->metaObject()->className()) + QLatin1Char(' ') +
                    parent->objectName();
        const int type = int(event->type());
        const bool handled = QApplication::notify(receiver, event);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (ms >= SlowEventMs)
            m_slow.append(QStringLiteral("at %5 s, %1 ms (%2 ms on the CPU): %3, event %4")
                              .arg(ms, 0, 'f', 1)
                              .arg(threadCpuMs() - cpuBefore, 0, 'f', 1)
                              .arg(name)
                              .arg(type)
                              .arg(double(m_since.elapsed()) / 1000, 0, 'f', 2));
        return handled;
    }
    void setTiming(bool timing)
    {
        m_timing = timing;
        m_since.start();
    }
    QStringList takeSlowEvents() { return std::exchange(m_slow, {}); }

private:
    static constexpr double SlowEventMs = 20;
    bool m_timing = false;
    QElapsedTimer m_since;
    QStringList m_slow;
};

// The 4-port station without and with forwarding to the database, in turns, ForwardingRuns each.
bool compareForwarding(const QString &imagePath, const QString &database)
{
    std::vector<double> without, with;
    for (int run = 0; run < 2 * ForwardingRuns; ++run) {
        const bool forwarding = run % 2 == 1;
        CliBatch batch;
        const auto sims = startReceivers(StationPorts);
        if (sims.empty() ||
            !runBatch(sims, imagePath, batch, {},
                      forwarding ? QStringList{QStringLiteral("--database"), database}
                                 : QStringList{}))
            return false;
        const double unit = mean(batch.unitSeconds);
        (forwarding ? with : without).push_back(unit);
        std::printf("  %d ports %s: %.3f s a unit\n", StationPorts,
                    forwarding ? "forwarding to the database" : "journal only             ", unit);
    }
    std::printf("  forwarding / journal only: %.3f (goal: at most %.2f)\n",
                mean(with) / mean(without), AllowedForwardingRatio);
    return true;
}

bool runWindowFigures(TimedApplication &app, const QString &imagePath, const QTemporaryDir &folder,
                      double stationUnit, bool withIdle, double &windowUnit)
{
    std::printf("station window (k7programmer --station, in this process, platform %s), %d ports\n",
                qPrintable(QGuiApplication::platformName()), StationPorts);
    WindowRun window;
    {
        const auto sims = startReceivers(StationPorts);
        app.setTiming(true);
        if (sims.empty() ||
            !runWindow(sims, imagePath, folder.filePath(QStringLiteral("window.csv")), window))
            return false;
    }
    windowUnit = mean(window.unitSeconds);
    std::printf("  window:     %.3f s a unit; window / k7cli with %d ports: %.3f (goal: at most "
                "%.2f)\n",
                windowUnit, StationPorts, windowUnit / stationUnit, AllowedWindowRatio);
    std::printf("  event loop while %d ports work: worst %.1f ms late, 99th percentile %.1f ms\n",
                StationPorts, window.loop.worstMs, window.loop.p99Ms);
    std::printf(
        "    a thread doing nothing meanwhile: worst %.1f ms late, 99th percentile %.1f ms\n",
        window.idleThread.worstMs, window.idleThread.p99Ms);
    std::printf("    the window's own, beyond that thread's at the same moment: worst %.1f ms, "
                "99th percentile %.1f ms (goal: under %.0f ms)\n",
                window.windowsOwn.worstMs, window.windowsOwn.p99Ms, AllowedLoopDelayMs);
    app.setTiming(false);
    for (const QString &slow : app.takeSlowEvents())
        std::printf("    slow event: %s\n", qPrintable(slow));
    if (!withIdle)
        return true;
    {
        const auto sims = startReceivers(StationPorts);
        if (sims.empty() ||
            !measureWindowIdle(sims, imagePath, folder.filePath(QStringLiteral("idle.csv")),
                               window.idleShare))
            return false;
    }
    std::printf("  window waiting for RESET on %d ports for %d s: %.3f%% of a core (goal: under "
                "%.1f%%)\n",
                StationPorts, IdleSeconds, 100.0 * window.idleShare,
                100.0 * AllowedWindowIdleShare);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    // --window: the station window's figures alone, against the k7cli station of as many ports.
    const bool windowOnly = app.arguments().contains(QStringLiteral("--window"));
    // --turns N: as many turns of k7cli then the window, for a ratio less at the mercy of one run.
    const qsizetype turnsAt = app.arguments().indexOf(QStringLiteral("--turns"));
    const int windowTurns =
        turnsAt > 0 ? qMax(1, app.arguments().value(turnsAt + 1).toInt()) : DefaultWindowTurns;
    // --database URL: the k7cli station forwarding its journal there, against the same without.
    const qsizetype databaseAt = app.arguments().indexOf(QStringLiteral("--database"));
    const QString database = databaseAt > 0 ? app.arguments().value(databaseAt + 1) : QString();
    TempSettings settings;
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    const QString imagePath = folder.filePath(QStringLiteral("image.bin"));
    {
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly))
            return 1;
        image.write(QByteArray(63, '\x11') + 'Z');
    }

    std::printf("k7stationbench: k7cli write --repeat (verify on) against k7sim at 2400 bit/s, "
                "%d units a port\n",
                UnitsPerPort);
    if (!database.isEmpty())
        return compareForwarding(imagePath, database) ? 0 : 1;
    CliBatch single;
    CliBatch station;
    {
        const auto sims = startReceivers(StationPorts);
        if (sims.empty() || !runBatch(sims, imagePath, station))
            return 1;
    }
    if (windowOnly) {
        // Runs of a few units vary by several percent: the ratio is taken over turns.
        std::vector<double> cliUnits{mean(station.unitSeconds)};
        std::vector<double> windowUnits;
        for (int turn = 0; turn < windowTurns; ++turn) {
            if (turn > 0) {
                CliBatch again;
                const auto sims = startReceivers(StationPorts);
                if (sims.empty() || !runBatch(sims, imagePath, again))
                    return 1;
                cliUnits.push_back(mean(again.unitSeconds));
            }
            std::printf("  %d ports:    %.3f s a unit\n", StationPorts, cliUnits.back());
            double windowUnit = 0;
            if (!runWindowFigures(app, imagePath, folder, cliUnits.back(), turn == 0, windowUnit))
                return 1;
            windowUnits.push_back(windowUnit);
        }
        std::printf("  window / k7cli over %d turns: %.3f (goal: at most %.2f)\n", windowTurns,
                    mean(windowUnits) / mean(cliUnits), AllowedWindowRatio);
        return 0;
    }
    {
        const auto sims = startReceivers(1);
        if (sims.empty() || !runBatch(sims, imagePath, single))
            return 1;
    }
    CliBatch locked;
    {
        const auto sims = startReceivers(StationPorts);
        const QString journal = folder.filePath(QStringLiteral("data/RicevitoreK7/journal.csv"));
        if (sims.empty() || !runBatch(sims, imagePath, locked, journal))
            return 1;
    }
    const double singleUnit = mean(single.unitSeconds);
    const double stationUnit = mean(station.unitSeconds);
    std::printf("  one port:   %.3f s a unit from the ready stream to the end (%.2f s of batch "
                "per unit, RESET pressed when asked)\n",
                singleUnit, single.wallSeconds / UnitsPerPort);
    std::printf("  %d ports:    %.3f s a unit (%.2f s of batch per unit and port)\n", StationPorts,
                stationUnit, station.wallSeconds / UnitsPerPort);
    std::printf("  wire time of a unit: %.3f s\n", UnitWireSeconds);
    std::printf("  station / one port: %.3f (%+.1f%%; goal: at most %+.0f%%)\n",
                stationUnit / singleUnit, 100.0 * (stationUnit / singleUnit - 1),
                100.0 * AllowedSlowdown);

    std::printf("  %d ports, journal locked by another process for %.0f s from the first RESET: "
                "%.3f s a unit (%+.1f%% against the free journal), %.2f s of batch per unit and "
                "port (the port whose own line waits loses that wait, no other)\n",
                StationPorts, JournalLockMs / 1000.0, mean(locked.unitSeconds),
                100.0 * (mean(locked.unitSeconds) / stationUnit - 1),
                locked.wallSeconds / UnitsPerPort);

    double idleShare = 0;
    {
        const auto sims = startReceivers(StationPorts);
        if (sims.empty() || !measureIdle(sims, imagePath, idleShare))
            return 1;
    }
    std::printf("  waiting for RESET on %d ports for %d s: %.5f%% of a core per port (goal: under "
                "%.1f%%)\n",
                StationPorts, IdleSeconds, 100.0 * idleShare, 100.0 * AllowedIdleShare);

    double windowUnit = 0;
    return runWindowFigures(app, imagePath, folder, stationUnit, true, windowUnit) ? 0 : 1;
}
