// Time as the receiver exchange sees it: a monotonic clock and one wake-up at a deadline.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class ExchangeClock : public QObject {
    Q_OBJECT
public:
    explicit ExchangeClock(QObject *parent = nullptr);

    // Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds now() const;
    // woken() follows once, at or after the deadline; a new call replaces the previous one.
    virtual void wakeAt(std::chrono::nanoseconds deadline);
    virtual void cancelWake();

signals:
    void woken();

private:
    QTimer m_timer;
};
