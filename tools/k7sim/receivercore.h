// The emulated K7 receiver's behaviour on the line: bytes and times in, timed bytes and events
// out. No device, no file, no clock of its own, so that a test can drive it by hand.
#pragma once

#include "pacedline.h"

#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace k7sim {

// Stated here apart from the program's own constant, so that the emulator checks the program.
constexpr int MemorySize = 64;
using Memory = std::array<unsigned char, MemorySize>;

// Paced, every byte is an arrival of its own: only the last byte of each may be a "K".
constexpr std::string_view ReadyStream = "\r\nRX-2.1 RESET\r\nMEM 64 OK";
constexpr std::string_view NoiseBytes{"\x00\xff\x13k\x11~\r\n\x8a"
                                      "k7?",
                                      12};
constexpr char WriteAcknowledgement = 'A';
constexpr char ExtraByte = '!';
constexpr char CarriageReturn = '\r';

// A plausible receiver: alarm 30 s, strips 1 to 4096, high tones, end marker "Z".
Memory defaultMemory();

enum class Fault {
    None,
    Noise,            // noise before every ready stream
    SilentAfterReady, // no answer to any request
    SilentOnWrite,    // writes stored but not acknowledged
    DoubleAnswer,     // every read answer followed by ExtraByte
    TrailingCr,       // every read answer followed by CarriageReturn
    LateExtra,        // ExtraByte a byte time of silence after every read answer
    RepeatReady,      // every ready stream twice
    Garbage           // every answer 1 to 4 random bytes
};

struct ReceiverSettings {
    bool pacing = true; // 2400 bit/s in both directions; off, everything crosses at once
    bool autoReady = true;
    std::chrono::milliseconds readyDelay{200};
    std::chrono::milliseconds answerDelay{0};
    std::chrono::milliseconds readyInterval{0}; // repeats until a request; 0: none
    Fault fault = Fault::None;
    int hangUpAfter = -1; // requests answered before the line drops; -1: never
    // Every write is acknowledged with these bytes, and every read answer followed by readTail.
    std::string writeAnswer{WriteAcknowledgement};
    std::string readTail;
    // A USB-serial chip's latency timer: bytes are held and handed over together every so often.
    std::chrono::milliseconds latency{0};
};

struct ReceiverEvent {
    enum class Kind {
        PortOpened,
        PortClosed,
        Announced,  // a ready stream was queued
        OpenRead,   // "U"
        Read,       // address, value: the byte answered
        Written,    // address, value: the byte stored
        OutOfRange, // command 'R' or 'W', address: ignored
        StrayByte,  // value
        HungUp      // the line dropped on the request limit
    };
    Kind kind;
    char command = 0;
    int address = -1;
    int value = -1;

    friend bool operator==(const ReceiverEvent &, const ReceiverEvent &) = default;
};

class Receiver {
public:
    explicit Receiver(const ReceiverSettings &settings, const Memory &memory = defaultMemory());

    // Each open is taken as LOAD followed by RESET after the ready delay; what is still queued
    // goes out regardless.
    void portOpened(TimePoint now);
    // A closed port loses what was half sent to it.
    void portClosed();
    // RESET: whatever the receiver was doing is dropped and it announces itself.
    void reset(TimePoint now);
    // Bytes the program wrote at `now`. False once the line has dropped.
    bool receive(std::string_view bytes, TimePoint now);

    // The bytes due to leave by `now`, taken off the queue; those due together leave as one.
    // With a latency, they leave only on its ticks, as one burst.
    std::string takeDue(TimePoint now);
    // When takeDue() next has something to do.
    std::optional<TimePoint> nextDue() const;

    const Memory &memory() const { return m_memory; }
    bool hungUp() const { return m_hungUp; }
    // What happened since the last call, in order.
    std::vector<ReceiverEvent> takeEvents();

private:
    void announce(TimePoint at);
    void handle(const Request &request);
    void answer(std::string_view bytes, TimePoint at) { m_output.push(bytes, at); }
    bool countRequest();
    std::string garbage();
    // The latency tick at or before `time`, and the one at or after it.
    TimePoint tickBefore(TimePoint time) const;
    TimePoint tickAfter(TimePoint time) const;
    void record(ReceiverEvent event) { m_events.push_back(event); }

    ReceiverSettings m_settings;
    Memory m_memory;
    PacedOutput m_output;
    RequestParser m_parser;
    std::optional<TimePoint> m_nextReadyRepeat;
    std::vector<ReceiverEvent> m_events;
    int m_requests = 0;
    bool m_hungUp = false;
    std::mt19937 m_random{7};
    TimePoint m_tickOrigin{};
};

} // namespace k7sim
