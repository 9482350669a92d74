#include "exchangeclock.h"

ExchangeClock::ExchangeClock(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ExchangeClock::woken);
}

std::chrono::nanoseconds ExchangeClock::now() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

void ExchangeClock::wakeAt(std::chrono::nanoseconds deadline)
{
    using namespace std::chrono;
    // Timers count whole milliseconds: round up, so that the deadline has passed on waking.
    const auto wait = ceil<milliseconds>(std::max(deadline - now(), nanoseconds(0)));
    m_timer.start(wait);
}

void ExchangeClock::cancelWake()
{
    m_timer.stop();
}
