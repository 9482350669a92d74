// Runs the event loop until a receiver exchange ends, without QTest::qWait's 10 ms naps per step.
#pragma once

#include "receiverexchange.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

// True when loadSucceeded, saveSucceeded or failed came within the limit.
inline bool waitForExchangeEnd(ReceiverExchange &exchange,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    bool ended = false;
    const auto end = [&] {
        ended = true;
        loop.quit();
    };
    QObject::connect(&exchange, &ReceiverExchange::loadSucceeded, &loop, end);
    QObject::connect(&exchange, &ReceiverExchange::saveSucceeded, &loop, end);
    QObject::connect(&exchange, &ReceiverExchange::failed, &loop, end);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}
