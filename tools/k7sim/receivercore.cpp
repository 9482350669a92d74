/*
 * Plays the receiver's side of the serial line. Bytes the program writes go through a
 * RequestParser into handle(), which records an event and queues any answer on a PacedOutput with
 * the time it should cross. The caller pulls those bytes with takeDue() and asks nextDue() when to
 * call again, so time moves only when the caller passes it in. announce() queues ready streams at
 * open, on reset and, with a ready interval, again until the first valid command. The fault
 * setting bends the answers, and a latency rounds departures to ticks counted from the last port
 * open.
 */
#include "receivercore.h"

#include <algorithm>
#include <utility>

namespace k7sim {

namespace {

std::chrono::nanoseconds byteTime(const ReceiverSettings &settings)
{
    return settings.pacing ? ByteTimeAt2400 : std::chrono::nanoseconds(0);
}

} // namespace

Memory defaultMemory()
{
    // Every byte not set below stays zero.
    Memory memory{};
    memory[0] = 30;
    memory[5] = 0x01;
    memory[6] = 0x10;
    memory[8] = 1;
    memory[63] = 'Z';
    return memory;
}

Receiver::Receiver(const ReceiverSettings &settings, const Memory &memory)
    : m_settings(settings)
    , m_memory(memory)
    , m_output(byteTime(settings))
    , m_parser(byteTime(settings))
{
}

void Receiver::portOpened(TimePoint now)
{
    record({ReceiverEvent::Kind::PortOpened});
    // Latency ticks are counted from this moment, so each open restarts their grid.
    m_tickOrigin = now;
    if (m_settings.autoReady)
        announce(now + m_settings.readyDelay);
}

void Receiver::portClosed()
{
    record({ReceiverEvent::Kind::PortClosed});
    // Only the half-received request and the ready repeats are dropped; queued output still
    // leaves.
    m_parser.clear();
    m_nextReadyRepeat.reset();
}

void Receiver::reset(TimePoint now)
{
    m_parser.clear();
    m_output.clear();
    announce(now);
}

bool Receiver::receive(std::string_view bytes, TimePoint now)
{
    for (const Request &request : m_parser.feed(bytes, now)) {
        // Requests after the one that dropped the line are ignored, even when the same write
        // completed them.
        if (m_hungUp)
            break;
        handle(request);
    }
    return !m_hungUp;
}

std::string Receiver::takeDue(TimePoint now)
{
    // A repeat that falls due while bytes are still queued is put off by one interval rather than
    // stacked on them; announce() schedules the next repeat itself.
    if (m_nextReadyRepeat && *m_nextReadyRepeat <= now) {
        if (m_output.empty())
            announce(now);
        else
            m_nextReadyRepeat = now + m_settings.readyInterval;
    }
    return m_output.takeDue(m_settings.latency.count() > 0 ? tickBefore(now) : now);
}

TimePoint Receiver::tickBefore(TimePoint time) const
{
    const auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(m_settings.latency);
    // Dividing durations gives a whole count of ticks: origin T, latency 16 ms, time T+40 ms gives
    // 2 ticks, so T+32 ms.
    return m_tickOrigin + (time - m_tickOrigin) / latency * latency;
}

TimePoint Receiver::tickAfter(TimePoint time) const
{
    const TimePoint before = tickBefore(time);
    // T+40 ms rounds up to T+48 ms, and a time exactly on a tick stays.
    return before == time ? time : before + m_settings.latency;
}

std::optional<TimePoint> Receiver::nextDue() const
{
    std::optional<TimePoint> output = m_output.nextDue();
    // Queued bytes leave only on a tick, so their time is rounded up just as takeDue() rounds now
    // down.
    if (output && m_settings.latency.count() > 0)
        output = tickAfter(*output);
    if (!output)
        return m_nextReadyRepeat;
    if (!m_nextReadyRepeat)
        return output;
    return std::min(*output, *m_nextReadyRepeat);
}

std::vector<ReceiverEvent> Receiver::takeEvents()
{
    return std::exchange(m_events, {});
}

void Receiver::announce(TimePoint at)
{
    if (m_settings.fault == Fault::Noise)
        m_output.push(NoiseBytes, at);
    m_output.push(ReadyStream, at);
    if (m_settings.fault == Fault::RepeatReady)
        m_output.push(ReadyStream, at);
    record({ReceiverEvent::Kind::Announced});
    // With no interval the ready stream is sent once.
    if (m_settings.readyInterval.count() > 0)
        m_nextReadyRepeat = at + m_settings.readyInterval;
}

void Receiver::handle(const Request &request)
{
    using Kind = ReceiverEvent::Kind;
    const char command = request.command();
    if (command != 'U' && command != 'R' && command != 'W') {
        record({Kind::StrayByte, 0, -1, static_cast<unsigned char>(command)});
        return;
    }
    m_nextReadyRepeat.reset(); // the program has heard the receiver
    if (command == 'U') {
        // 'U' gets no answer and, like an out-of-range address, does not count towards the hang-up
        // limit.
        record({Kind::OpenRead, command});
        return;
    }
    const int address = request.address();
    if (address >= MemorySize) {
        record({Kind::OutOfRange, command, address});
        return;
    }
    if (!countRequest())
        return;
    const TimePoint answerAt = request.heardAt + m_settings.answerDelay;
    const Fault fault = m_settings.fault;
    if (command == 'R') {
        const auto value = static_cast<char>(m_memory[address]);
        record({Kind::Read, command, address, m_memory[address]});
        switch (fault) {
        case Fault::SilentAfterReady:
            return;
        case Fault::DoubleAnswer:
            answer(std::string{value, ExtraByte}, answerAt);
            return;
        case Fault::TrailingCr:
            answer(std::string{value, CarriageReturn}, answerAt);
            return;
        case Fault::Garbage:
            answer(garbage(), answerAt);
            return;
        case Fault::LateExtra:
            answer({&value, 1}, answerAt);
            // PacedOutput adds a byte time after notBefore, so ExtraByte crosses two byte times
            // after the answer's last byte. That leaves one byte time of silence, and this uses
            // the 2400 byte time even with pacing off.
            answer({&ExtraByte, 1}, m_output.lastDue() + ByteTimeAt2400);
            return;
        default:
            answer(std::string{value} + m_settings.readTail, answerAt);
            return;
        }
    }
    m_memory[address] = static_cast<unsigned char>(request.data());
    record({Kind::Written, command, address, request.data()});
    if (fault == Fault::SilentAfterReady || fault == Fault::SilentOnWrite)
        return;
    if (fault == Fault::Garbage)
        answer(garbage(), answerAt);
    else
        answer(m_settings.writeAnswer, answerAt);
}

bool Receiver::countRequest()
{
    // With hangUpAfter 2, the first two in-range reads or writes are answered, and the third drops
    // the line and discards what is still queued.
    if (m_settings.hangUpAfter >= 0 && m_requests >= m_settings.hangUpAfter) {
        m_hungUp = true;
        m_output.clear();
        record({ReceiverEvent::Kind::HungUp});
        return false;
    }
    ++m_requests;
    return true;
}

std::string Receiver::garbage()
{
    std::uniform_int_distribution<int> length(1, 4);
    std::uniform_int_distribution<int> value(0, 255);
    // The generator's seed is fixed, so on a given standard library each new Receiver produces the
    // same sequence of garbage.
    std::string bytes(static_cast<std::size_t>(length(m_random)), '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(value(m_random));
    return bytes;
}

} // namespace k7sim
