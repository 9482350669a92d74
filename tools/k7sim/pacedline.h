// Both directions of a serial line at a fixed byte time, with no device behind them: the caller
// says what time it is, and reads back when each byte has crossed.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7sim {

using TimePoint = std::chrono::steady_clock::time_point;

// 10 bits a byte (start, 8 data, stop).
constexpr std::chrono::nanoseconds ByteTimeAt2400{10'000'000'000LL / 2400};

// Bytes going out: each one has crossed a byte time after the one before it, and no earlier than
// a byte time after the moment it was queued for. A byte time of zero sends them at once.
class PacedOutput {
public:
    explicit PacedOutput(std::chrono::nanoseconds byteTime)
        : m_byteTime(byteTime)
    {
    }
    // For the bytes queued from now on; those already queued keep their times.
    void setByteTime(std::chrono::nanoseconds byteTime) { m_byteTime = byteTime; }

    void push(std::string_view bytes, TimePoint notBefore);
    // The bytes due by `now`, in order, taken off the queue: one write, one arrival.
    std::string takeDue(TimePoint now);
    std::optional<TimePoint> nextDue() const;
    // When the last byte queued so far has crossed.
    TimePoint lastDue() const { return m_lastDue; }
    bool empty() const { return m_bytes.empty(); }
    // Drops what has not left yet; the line is free again.
    void clear();

private:
    struct TimedByte {
        TimePoint due;
        char byte;
    };

    std::chrono::nanoseconds m_byteTime;
    std::deque<TimedByte> m_bytes;
    TimePoint m_lastDue{};
};

// A complete message from the program: "U", "R" + address, "W" + address + data, or any other
// single byte; heard once its last byte has crossed the wire.
struct Request {
    std::string bytes;
    TimePoint heardAt;

    char command() const { return bytes.front(); }
    int address() const { return bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : -1; }
    int data() const { return bytes.size() > 2 ? static_cast<unsigned char>(bytes[2]) : -1; }
};

// Bytes coming in, split into requests. Bytes written together still cross one by one.
class RequestParser {
public:
    explicit RequestParser(std::chrono::nanoseconds byteTime)
        : m_byteTime(byteTime)
    {
    }
    void setByteTime(std::chrono::nanoseconds byteTime) { m_byteTime = byteTime; }

    // The requests that the bytes written at `now` complete, in order.
    std::vector<Request> feed(std::string_view bytes, TimePoint now);
    // Forgets a request begun but not finished.
    void clear() { m_partial.clear(); }

    static std::size_t requestLength(char command);

private:
    std::chrono::nanoseconds m_byteTime;
    std::string m_partial;
    TimePoint m_freeAt{};
};

} // namespace k7sim
