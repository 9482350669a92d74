// Times the receiver exchange against k7sim over a pseudo-terminal, through the real link.
#include "forwardinglink.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receiverexchange.h"
#include "tempsettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// measureReadyWait runs its window for this long while k7sim holds its ready stream back for 60 s
// more, so the whole window is spent waiting.
constexpr auto ReadyWait = 5s;
// runUntilEnded gives up after this long, prints why on stderr and reports failure.
constexpr auto ExchangeLimit = 30s;
// A read is "R" + address out and one byte back, a write "W" + address + data out and one byte
// back, then the "U" before the first "R"; 10 bits a byte.
constexpr double ReadWireSeconds = ReceiverMemorySize * 3 * 10 / 2400.0;
// Each address costs 4 bytes on the wire for a write and 3 for a read; with 64 addresses that is
// 64 × 4 × 10 / 2400 ≈ 1.067 s, against 0.8 s for a read.
constexpr double WriteWireSeconds = ReceiverMemorySize * 4 * 10 / 2400.0;
// The single "U" sent before the first "R" is 10 bits, about 4.2 ms; only read times add it.
constexpr double OpenReadWireSeconds = 10 / 2400.0;

// Passes everything to the real link and notes when answers come in and requests go out.
class TimedLink : public ForwardingLink {
public:
    // Only differences of this clock are used, so starting it at construction is enough.
    explicit TimedLink(SerialLink &inner)
        : ForwardingLink(inner)
    {
        m_clock.start();
    }

    // The sample is taken after the forwarded write returns, so it includes the write call itself.
    // Resetting m_arrival to -1 means a write with no answer since the last one, such as the first
    // request, adds no sample.
    bool write(const QByteArray &bytes) override
    {
        const bool written = ForwardingLink::write(bytes);
        if (m_arrival >= 0)
            m_turnarounds.push_back(double(m_clock.nsecsElapsed() - m_arrival) / 1e6);
        m_arrival = -1;
        return written;
    }

    // Leaves an empty vector behind, so a later call returns only newer samples.
    std::vector<double> takeTurnarounds() { return std::exchange(m_turnarounds, {}); }

protected:
    // The time is noted before the data is passed on, so a turnaround covers the exchange's whole
    // handling of the answer. If an answer comes in several pieces, the last piece sets the time.
    void innerDataArrived() override
    {
        m_arrival = m_clock.nsecsElapsed();
        ForwardingLink::innerDataArrived();
    }

private:
    QElapsedTimer m_clock;
    qint64 m_arrival = -1;
    std::vector<double> m_turnarounds;
};

// User and system time of the whole process; seconds and microseconds are summed separately and
// then combined.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until the exchange ends; true on success.
bool runUntilEnded(ReceiverExchange &exchange)
{
    // Each outcome quits this local loop: success, failure or the time limit.
    QEventLoop loop;
    bool succeeded = false;
    const auto succeed = [&] {
        succeeded = true;
        loop.quit();
    };
    // The connections are kept so all three can be dropped once the loop ends. Otherwise a later
    // exchange on the same object would call lambdas that refer to this dead loop and its locals.
    const auto connections = {
        QObject::connect(&exchange, &ReceiverExchange::loadSucceeded, &loop, succeed),
        QObject::connect(&exchange, &ReceiverExchange::saveSucceeded, &loop, succeed),
        QObject::connect(&exchange, &ReceiverExchange::failed, &loop,
                         [&](const ExchangeFailure &failure) {
                             std::fprintf(stderr, "exchange failed at address %d: %s\n",
                                          failure.address, qPrintable(failure.detail));
                             loop.quit();
                         }),
    };
    // The loop is the context object, so the timer's call is dropped with the loop when the
    // exchange ends first.
    QTimer::singleShot(ExchangeLimit, &loop, [&] {
        std::fprintf(stderr, "exchange did not end within %lld s\n",
                     static_cast<long long>(ExchangeLimit.count()));
        loop.quit();
    });
    loop.exec();
    for (const auto &connection : connections)
        QObject::disconnect(connection);
    return succeeded;
}

// Members are built in declaration order: settings, sim, link, timedLink, exchange. The wrapper
// therefore wraps a finished link, and the exchange talks only through the wrapper. k7sim always
// gets "--quiet" ahead of the caller's options.
struct Session {
    explicit Session(const QStringList &simArguments)
        : sim(QStringList{"--quiet"} + simArguments)
        , timedLink(link)
        , exchange(timedLink)
    {
    }

    // Each step is tried only if the one before it worked: start k7sim, point port 1 at its device
    // path, open that port through the timed link. On the first failure it prints the reason on
    // stderr and returns false.
    bool start()
    {
        if (!sim.start()) {
            std::fprintf(stderr, "k7sim: %s\n", qPrintable(sim.errorString()));
            return false;
        }
        settings.setPortPath(1, sim.devicePath());
        if (openForReceiver(timedLink, 1) != LinkError::None) {
            std::fprintf(stderr, "open: %s\n", qPrintable(link.lastErrorString()));
            return false;
        }
        return true;
    }

    TempSettings settings;
    K7SimProcess sim;
    QSerialPortLink link;
    TimedLink timedLink;
    ReceiverExchange exchange;
};

// Takes the samples by value so it can sort them. With an even count the median is the upper
// middle: 64 samples give index 32.
void printTurnarounds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    std::printf("  turnaround, answer in -> next request out (%zu exchanges): median %.3f ms, "
                "worst %.3f ms (goal: median < 1 ms)\n",
                samples.size(), median, samples.back());
}

// Measures the CPU that waiting for the ready stream costs, with pacing off. It passes only if the
// exchange is still in WaitingForReady at the end, which shows the ready stream never came. For
// example, 5 ms of CPU in 5.0 s is 0.1% of a core.
bool measureReadyWait()
{
    const auto delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(ReadyWait).count();
    Session session({"--no-pacing", "--ready-delay", QString::number(delayMs + 60000)});
    if (!session.start())
        return false;
    session.exchange.startLoad();
    QEventLoop loop;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // PreciseTimer keeps the window close to ReadyWait, so wall time and CPU are measured over the
    // same span.
    QTimer::singleShot(ReadyWait, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = clock.nsecsElapsed() / 1e9;
    std::printf("Waiting for the ready stream:\n  %.2f ms of CPU in %.3f s = %.4f%% of a core "
                "(goal: < 1%%)\n",
                cpu * 1e3, wall, 100.0 * cpu / wall);
    return session.exchange.phase() == ReceiverExchange::Phase::WaitingForReady;
}

// One read and one write against k7sim started with the given options; their times in seconds.
struct Transfer {
    double read = 0;
    double write = 0;
};

// The read clock starts at readyReceived, so opening the port and k7sim's 100 ms ready delay are
// not counted. The write clock starts just before startSave. Turnarounds cover both the read and
// the write.
std::optional<Transfer> timeReadAndWrite(const QStringList &simArguments, bool showTurnarounds)
{
    Session session(QStringList{"--ready-delay", "100"} + simArguments);
    if (!session.start())
        return std::nullopt;
    QElapsedTimer clock;
    QObject::connect(&session.exchange, &ReceiverExchange::readyReceived, [&] { clock.start(); });
    session.exchange.startLoad();
    if (!runUntilEnded(session.exchange))
        return std::nullopt;
    Transfer transfer;
    transfer.read = clock.nsecsElapsed() / 1e9;
    clock.start();
    // The write sends one byte value to every address.
    session.exchange.startSave(QByteArray(ReceiverMemorySize, '\x5a'));
    if (!runUntilEnded(session.exchange))
        return std::nullopt;
    transfer.write = clock.nsecsElapsed() / 1e9;
    if (showTurnarounds)
        printTurnarounds(session.timedLink.takeTurnarounds());
    return transfer;
}

// 64 requests and their answers, 10 bits a byte at 2400 bit/s.
constexpr double wireSeconds(int requestBytes, int answerBytes)
{
    // With tails, a read is 2 bytes out and 3 back: 64 × 5 × 10 / 2400 ≈ 1.333 s. A write is 3 out
    // and 4 back ("OK\r\n"): 64 × 7 × 10 / 2400 ≈ 1.867 s.
    return ReceiverMemorySize * (requestBytes + answerBytes) * 10 / 2400.0;
}

bool measurePaced()
{
    // Only this plain run prints its turnarounds.
    const auto plain = timeReadAndWrite({}, true);
    if (!plain)
        return false;
    const double readSeconds = plain->read;
    const double writeSeconds = plain->write;
    std::printf("Paced at 2400 bit/s (goal: within 2%% of the wire time):\n");
    std::printf("  read  %.3f s, wire time %.3f s (%+.1f%%); with the \"U\" before it %.3f s "
                "(%+.1f%%)\n",
                readSeconds, ReadWireSeconds, 100.0 * (readSeconds / ReadWireSeconds - 1),
                ReadWireSeconds + OpenReadWireSeconds,
                100.0 * (readSeconds / (ReadWireSeconds + OpenReadWireSeconds) - 1));
    std::printf("  write %.3f s, wire time %.3f s (%+.1f%%)\n", writeSeconds, WriteWireSeconds,
                100.0 * (writeSeconds / WriteWireSeconds - 1));

    // A receiver whose answers carry a tail is programmed at its own wire pace.
    const auto tails =
        timeReadAndWrite({"--write-answer", "OK\\r\\n", "--read-tail", "\\r\\n"}, false);
    if (!tails)
        return false;
    const double tailRead = wireSeconds(2, 3) + OpenReadWireSeconds;
    const double tailWrite = wireSeconds(3, 4);
    std::printf("Answers with tails, \"OK\\r\\n\" to writes, \"\\r\\n\" after reads (goal: within "
                "5%% of their wire time):\n");
    std::printf("  read  %.3f s, wire time with the \"U\" %.3f s (%+.1f%%)\n", tails->read,
                tailRead, 100.0 * (tails->read / tailRead - 1));
    std::printf("  write %.3f s, wire time %.3f s (%+.1f%%)\n", tails->write, tailWrite,
                100.0 * (tails->write / tailWrite - 1));

    // A USB chip that hands bytes over every 16 ms delays each answer by up to that much.
    std::printf(
        "Bytes handed over in 16 ms bursts (k7sim --latency 16; the bursts alone cost up to "
        "64 x 16 ms = 1.024 s a transfer):\n");
    // The 16 ms burst setting is run once with one-byte answers and once with tails. It reports
    // the excess in seconds, since the bursts alone can add up to 1.024 s.
    for (const bool withTails : {false, true}) {
        QStringList arguments{"--latency", "16"};
        if (withTails)
            arguments += {"--write-answer", "OK\\r\\n", "--read-tail", "\\r\\n"};
        const auto burst = timeReadAndWrite(arguments, false);
        if (!burst)
            return false;
        const double read = withTails ? tailRead : ReadWireSeconds + OpenReadWireSeconds;
        const double write = withTails ? tailWrite : WriteWireSeconds;
        std::printf("  %s: read %.3f s (wire %.3f s, %+.3f s), write %.3f s (wire %.3f s, "
                    "%+.3f s)\n",
                    withTails ? "with tails  " : "one-byte answers", burst->read, read,
                    burst->read - read, burst->write, write, burst->write - write);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("k7bench: exchange with k7sim over a pseudo-terminal\n");
    // measurePaced runs only if the ready wait passed; any failure gives exit code 1.
    const bool ok = measureReadyWait() && measurePaced();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
