/*
 * Models timing on a serial line. PacedOutput gives each outgoing byte a due time one byte time
 * after the later of its earliest start and the previous byte, and takeDue hands back those whose
 * time has come. RequestParser stamps incoming bytes the same way and groups them into requests.
 */
#include "pacedline.h"

#include <algorithm>
#include <utility>

namespace k7sim {

void PacedOutput::push(std::string_view bytes, TimePoint notBefore)
{
    for (const char byte : bytes) {
        // Example at 4 ms per byte: pushing two bytes at t=0 on an idle line gives due times 4 and
        // 8 ms; a push at t=5 then queues its byte after them, due at 12 ms.
        m_lastDue = std::max(notBefore, m_lastDue) + m_byteTime;
        m_bytes.push_back({m_lastDue, byte});
    }
}

std::string PacedOutput::takeDue(TimePoint now)
{
    std::string due;
    while (!m_bytes.empty() && m_bytes.front().due <= now) {
        due += m_bytes.front().byte;
        m_bytes.pop_front();
    }
    return due;
}

std::optional<TimePoint> PacedOutput::nextDue() const
{
    if (m_bytes.empty())
        return std::nullopt;
    return m_bytes.front().due;
}

void PacedOutput::clear()
{
    m_bytes.clear();
    m_lastDue = {};
}

std::vector<Request> RequestParser::feed(std::string_view bytes, TimePoint now)
{
    std::vector<Request> requests;
    for (const char byte : bytes) {
        m_freeAt = std::max(now, m_freeAt) + m_byteTime;
        m_partial += byte;
        // The first byte sets the length: R takes 2 bytes, W takes 3, any other byte is a request
        // by itself. Each request carries the time its last byte finished crossing.
        if (m_partial.size() == requestLength(m_partial.front()))
            requests.push_back({std::exchange(m_partial, {}), m_freeAt});
    }
    return requests;
}

std::size_t RequestParser::requestLength(char command)
{
    switch (command) {
    case 'R':
        return 2;
    case 'W':
        return 3;
    default:
        return 1;
    }
}

} // namespace k7sim
