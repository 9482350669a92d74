// A clock for the receiver exchange that only moves when told: runs are exact and repeatable.
#pragma once

#include "exchangeclock.h"

#include <chrono>
#include <optional>

class ManualClock : public ExchangeClock {
public:
    using ExchangeClock::ExchangeClock;

    std::chrono::nanoseconds now() const override { return m_now; }
    void wakeAt(std::chrono::nanoseconds deadline) override { m_wake = deadline; }
    void cancelWake() override { m_wake.reset(); }

    std::optional<std::chrono::nanoseconds> pendingWake() const { return m_wake; }
    // Moves time forward to `time`, waking the exchange on the way whenever a deadline passes.
    void advanceTo(std::chrono::nanoseconds time)
    {
        while (m_wake && *m_wake <= time) {
            m_now = std::max(m_now, *m_wake);
            m_wake.reset();
            emit woken();
        }
        m_now = std::max(m_now, time);
    }
    void advanceBy(std::chrono::nanoseconds step) { advanceTo(m_now + step); }

private:
    std::chrono::nanoseconds m_now{1'000'000'000};
    std::optional<std::chrono::nanoseconds> m_wake;
};
