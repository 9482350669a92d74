// Drives the receiver exchange with arbitrary timed byte streams from the receiver's side, on a
// hand-moved clock, and checks its promises: it never crashes, it ends within its time-outs, and
// it reports success only when each of the 64 requests had an answer that came after it.
#include "manualclock.h"
#include "memorylink.h"
#include "receiverexchange.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// Input: one byte choosing the start (load, read, save, announced save) and the answer time-out,
// then pairs (operation, byte):
//   0x00-0x7E  wait that many tenths of a byte time, then the byte arrives
//   0x7F       the byte arrives as the answer to the last request, on wire time
//   0x80       wait 20 byte times; nothing arrives
//   0x81-0xBF  wait (operation & 0x3F) x 50 ms, then the byte arrives
//   0xC0-0xFF  the byte arrives (operation & 0x3F) times, a byte time apart
enum class Start { Load, Read, Save, AnnouncedSave };

struct Arrival {
    nanoseconds at;
    char byte;
};

struct Request {
    nanoseconds at;
    QByteArray message;
};

[[noreturn]] void broken(const char *promise)
{
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

QByteArray imageToWrite()
{
    QByteArray image(64, '\0');
    for (int address = 0; address < 64; ++address)
        image[address] = char(address * 7 + 3);
    return image;
}

class Run {
public:
    Run()
        : m_exchange(m_link)
    {
        m_exchange.setClock(&m_clock);
        m_byteTime = ::byteTime(m_link.line());
        m_link.onWrite = [this](const QByteArray &bytes) {
            m_requests.push_back({m_clock.now(), bytes});
        };
        QObject::connect(&m_exchange, &ReceiverExchange::loadSucceeded,
                         [this](const QByteArray &m) {
                             m_loaded = m;
                             end(true);
                         });
        QObject::connect(&m_exchange, &ReceiverExchange::saveSucceeded, [this] { end(true); });
        QObject::connect(&m_exchange, &ReceiverExchange::failed, [this] { end(false); });
    }

    void start(Start start, std::chrono::milliseconds timeout)
    {
        m_start = start;
        m_exchange.setAnswerTimeout(timeout);
        switch (start) {
        case Start::Load:
            m_exchange.startLoad();
            break;
        case Start::Read:
            m_exchange.startRead();
            break;
        case Start::Save:
            m_exchange.startSave(imageToWrite());
            break;
        case Start::AnnouncedSave:
            m_exchange.startAnnouncedSave(imageToWrite());
            break;
        }
        if (m_ends != 0)
            broken("no signal before the start returns");
        QCoreApplication::sendPostedEvents();
    }

    void wait(nanoseconds time)
    {
        m_clock.advanceBy(time);
        QCoreApplication::sendPostedEvents();
    }

    void arrive(char byte)
    {
        m_arrivals.push_back({m_clock.now(), byte});
        m_link.deliver(QByteArray(1, byte));
        QCoreApplication::sendPostedEvents();
    }

    void answerLastRequest(char byte)
    {
        if (!m_requests.empty()) {
            const Request &last = m_requests.back();
            m_clock.advanceTo(last.at + m_byteTime * (last.message.size() + 1));
        }
        arrive(byte);
    }

    nanoseconds byteTime() const { return m_byteTime; }
    bool ended() const { return m_ends > 0; }

    // With the receiver silent from now on, the exchange ends within its time-outs, unless it
    // is still waiting for the ready stream, which has no time-out.
    void finish()
    {
        for (int step = 0; step < 200 && !ended(); ++step) {
            if (m_exchange.phase() == ReceiverExchange::Phase::WaitingForReady &&
                !m_clock.pendingWake())
                return;
            wait(100ms);
        }
        if (!ended())
            broken("the exchange ends within its time-outs");
    }

private:
    void end(bool success)
    {
        if (std::getenv("K7_FUZZ_VERBOSE"))
            std::fprintf(stderr, "ended: %s after %zu requests\n", success ? "success" : "failure",
                         m_requests.size());
        if (++m_ends > 1)
            broken("one end per start");
        if (m_exchange.isBusy())
            broken("idle once ended");
        if (success)
            checkAnswers();
    }

    // Each of the 64 requests of the last round had a byte arriving after it and its answer had
    // crossed the wire, and before the next request; a read stores one of those bytes.
    void checkAnswers()
    {
        const bool reading = m_start == Start::Load || m_start == Start::Read;
        const char command = reading ? 'R' : 'W';
        std::vector<int> last(64, -1);
        int found = 0;
        for (int i = int(m_requests.size()) - 1; i >= 0 && found < 64; --i) {
            const QByteArray &message = m_requests[size_t(i)].message;
            if (message.at(0) != command)
                break; // the "U" of the round, or the read before an announced save's writes
            const int address = quint8(message.at(1));
            if (last[size_t(address)] < 0) {
                last[size_t(address)] = i;
                ++found;
            }
        }
        if (found != 64)
            broken("success only after 64 requests");
        const QByteArray image = imageToWrite();
        for (int address = 0; address < 64; ++address) {
            const size_t index = size_t(last[size_t(address)]);
            const Request &request = m_requests[index];
            if (!reading && request.message.at(2) != image.at(address))
                broken("each address written with its own byte");
            const nanoseconds from =
                request.at + m_byteTime * (request.message.size() + 1) * WireTimeGuardPercent / 100;
            const nanoseconds until =
                index + 1 < m_requests.size() ? m_requests[index + 1].at : m_clock.now();
            bool answered = false;
            for (const Arrival &arrival : m_arrivals) {
                if (arrival.at < from || arrival.at > until)
                    continue;
                if (!reading || arrival.byte == m_loaded.at(address))
                    answered = true;
            }
            if (!answered)
                broken("every answer came after its own request");
        }
    }

    MemoryLink m_link;
    ManualClock m_clock;
    ReceiverExchange m_exchange;
    nanoseconds m_byteTime{};
    Start m_start = Start::Load;
    std::vector<Request> m_requests;
    std::vector<Arrival> m_arrivals;
    QByteArray m_loaded;
    int m_ends = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Run run;
    const uint8_t choice = data[0];
    run.start(Start(choice & 3), (choice & 4) ? 50ms : ReceiverAnswerTimeout);
    for (size_t i = 1; i + 1 < size && !run.ended(); i += 2) {
        const uint8_t operation = data[i];
        const char byte = char(data[i + 1]);
        if (operation == 0x7F) {
            run.answerLastRequest(byte);
        } else if (operation < 0x80) {
            run.wait(run.byteTime() * operation / 10);
            run.arrive(byte);
        } else if (operation == 0x80) {
            run.wait(run.byteTime() * 20);
        } else if (operation < 0xC0) {
            run.wait(50ms * (operation & 0x3F));
            run.arrive(byte);
        } else {
            for (int repeat = 0; repeat < (operation & 0x3F) && !run.ended(); ++repeat) {
                run.wait(run.byteTime());
                run.arrive(byte);
            }
        }
    }
    run.finish();
    return 0;
}
