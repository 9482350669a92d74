// Times `k7cli write --verify` against k7sim at 2400 bit/s, from the ready stream to the end.
#include "exchangewait.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receiverexchange.h"
#include "tempsettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Each run starts a fresh k7sim and k7cli, and the median reported below is the middle of the five
// sorted runs (index 2).
constexpr int Runs = 5;
constexpr int RunLimitMs = 30000;
// A read is "R" + address out and one byte back, a write "W" + address + data out and one back.
constexpr double ReadWireSeconds = ReceiverMemorySize * 3 * 10 / 2400.0;
// Each byte of receiver memory costs 4 bytes of 10 bits on the wire, 40 bits, or about 16.7 ms at
// 2400 bit/s.
constexpr double WriteWireSeconds = ReceiverMemorySize * 4 * 10 / 2400.0;
// The cycle is read before, write, then read back for the verify: per memory byte 30 + 40 + 30 =
// 100 bits, about 41.7 ms at 2400 bit/s.
constexpr double CycleWireSeconds = ReadWireSeconds + WriteWireSeconds + ReadWireSeconds;
// Only printed as the goal (+3%); a median above it does not change the exit code.
constexpr double AllowedOverhead = 0.03;

// One run's timings in seconds: total, read, write and verify are parsed from k7cli's JSON, and
// toExit is measured here.
struct Figures {
    double total = 0; // k7cli's own count: ready mark in to last answer in
    double read = 0;  // the parts of it
    double write = 0;
    double verify = 0;
    double toExit = 0; // RESET pressed to the process gone, as an operator sees it
};

// Returns false, with a message on standard error, when the simulator or k7cli fails, times out,
// or reports no positive total.
bool runOnce(const QString &imagePath, Figures &figures)
{
    // With --no-auto-ready, the simulator's side of the exchange is started by the pressReset call
    // below, after k7cli has asked for it.
    K7SimProcess sim({"--quiet", "--no-auto-ready"});
    if (!sim.start()) {
        std::fprintf(stderr, "k7sim: %s\n", qPrintable(sim.errorString()));
        return false;
    }
    QProcess cli;
    cli.start(QStringLiteral(K7CLI_PATH),
              {"write", "-p", sim.devicePath(), "-i", imagePath, "--verify", "--json"});
    cli.setReadChannel(QProcess::StandardError); // the RESET prompt comes on standard error
    QByteArray prompt;
    // The prompt may arrive in pieces, so standard error is accumulated until "RESET" appears; a
    // timeout while k7cli still runs only retries.
    while (!prompt.contains("RESET")) {
        if (!cli.waitForReadyRead(RunLimitMs) && cli.state() != QProcess::Running) {
            std::fprintf(stderr, "k7cli ended before asking for RESET\n");
            return false;
        }
        prompt += cli.readAllStandardError();
    }
    QElapsedTimer clock;
    // The clock starts just before RESET, so toExit covers the whole cycle plus k7cli's shutdown.
    clock.start();
    sim.pressReset();
    if (!cli.waitForFinished(RunLimitMs) || cli.exitCode() != 0) {
        std::fprintf(stderr, "k7cli failed: %s\n", cli.readAllStandardError().constData());
        return false;
    }
    figures.toExit = clock.nsecsElapsed() / 1e9;
    const QJsonObject seconds = QJsonDocument::fromJson(cli.readAllStandardOutput())
                                    .object()
                                    .value(QStringLiteral("seconds"))
                                    .toObject();
    figures.total = seconds.value(QStringLiteral("total")).toDouble();
    figures.read = seconds.value(QStringLiteral("read")).toDouble();
    figures.write = seconds.value(QStringLiteral("write")).toDouble();
    figures.verify = seconds.value(QStringLiteral("verify")).toDouble();
    return figures.total > 0;
}

// The same cycle through the libraries alone, in this process: what k7cli adds is the difference.
bool runLibraryOnce(const QByteArray &image, double &total)
{
    K7SimProcess sim({"--quiet", "--no-auto-ready"});
    if (!sim.start())
        return false;
    QSerialPortLink link;
    link.selectDevicePath(sim.devicePath());
    link.setLine(deviceLineSettings());
    if (!link.open())
        return false;
    // The clock starts on readyReceived, the same point k7cli counts from, so the two totals
    // compare the same span.
    ReceiverExchange exchange(link);
    QElapsedTimer clock;
    QObject::connect(&exchange, &ReceiverExchange::readyReceived, [&] { clock.start(); });
    // The spy keeps every failure from the load, save and read steps, so a failure in any earlier
    // step also fails each later check.
    QSignalSpy failures(&exchange, &ReceiverExchange::failed);
    exchange.startLoad();
    sim.pressReset();
    if (!waitForExchangeEnd(exchange) || !failures.isEmpty())
        return false;
    exchange.startSave(image);
    if (!waitForExchangeEnd(exchange) || !failures.isEmpty())
        return false;
    exchange.startRead();
    if (!waitForExchangeEnd(exchange) || !failures.isEmpty())
        return false;
    total = clock.nsecsElapsed() / 1e9;
    return true;
}

// Sorts a copy, leaving the caller's order intact; for an even count it takes the upper of the two
// middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TempSettings settings;
    QTemporaryDir folder;
    // The k7cli processes started later inherit this, so anything they keep under the data home
    // lands in the temporary folder.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    const QString imagePath = folder.filePath(QStringLiteral("image.bin"));
    {
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly))
            return 1;
        image.write(QByteArray(63, '\x11') + 'Z');
    }

    std::printf("k7clibench: k7cli write --verify against k7sim at 2400 bit/s, %d runs\n", Runs);
    std::vector<Figures> runs;
    std::vector<double> libraryRuns;
    for (int i = 0; i < Runs; ++i) {
        Figures figures;
        if (!runOnce(imagePath, figures))
            return 1;
        double libraryTotal = 0;
        if (!runLibraryOnce(QByteArray(63, '\x11') + 'Z', libraryTotal)) {
            std::fprintf(stderr, "the exchange alone failed\n");
            return 1;
        }
        libraryRuns.push_back(libraryTotal);
        std::printf("  run %d: %.3f s from the ready stream (read %.3f, write %.3f, verify %.3f); "
                    "%.3f s from RESET to exit; the exchange alone %.3f s\n",
                    i + 1, figures.total, figures.read, figures.write, figures.verify,
                    figures.toExit, libraryTotal);
        runs.push_back(figures);
    }
    // After sorting by total, the middle entry is the median run, front the best and back the
    // worst.
    std::sort(runs.begin(), runs.end(),
              [](const Figures &a, const Figures &b) { return a.total < b.total; });
    const Figures &middle = runs[runs.size() / 2];
    // For example, a median of 2.06 s against 2.00 s of wire time prints +3.0%.
    std::printf("  median %.3f s against %.3f s of wire time (%+.1f%%; goal: at most %+.0f%%), "
                "best %.3f s, worst %.3f s\n",
                middle.total, CycleWireSeconds, 100.0 * (middle.total / CycleWireSeconds - 1),
                100.0 * AllowedOverhead, runs.front().total, runs.back().total);
    const double library = median(libraryRuns);
    std::printf("  the same cycle through the exchange alone, in the same minutes: median %.3f s "
                "(%+.1f%%); k7cli adds %+.3f s\n",
                library, 100.0 * (library / CycleWireSeconds - 1), middle.total - library);
    return 0;
}
