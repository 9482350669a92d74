// Runs the event loop until a receiver exchange ends, without QTest::qWait's 10 ms naps per step.
#pragma once

#include "qserialportlink.h"
#include "receiverexchange.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <optional>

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

// The real serial link with an exchange over it, and a record of everything the exchange said.
struct ExchangeUnderTest {
    explicit ExchangeUnderTest(std::chrono::milliseconds answerTimeout)
        : exchange(link, answerTimeout)
        , ready(&exchange, &ReceiverExchange::readyReceived)
        , loaded(&exchange, &ReceiverExchange::loadSucceeded)
        , saved(&exchange, &ReceiverExchange::saveSucceeded)
        , failures(&exchange, &ReceiverExchange::failed)
        , progress(&exchange, &ReceiverExchange::progress)
    {
    }

    // Opens the link as COM1, wherever the settings point it, with the receiver's line settings
    // or those of `line` when a test has set it.
    bool open()
    {
        if (!line)
            return openForReceiver(link, 1) == LinkError::None;
        link.close();
        link.selectPort(1);
        link.setLine(*line);
        return link.open();
    }
    qsizetype ends() const { return loaded.count() + saved.count() + failures.count(); }
    // Until the exchange has ended `count` times in all.
    bool waitForEnds(qsizetype count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        while (ends() < count)
            if (!waitForExchangeEnd(exchange, limit))
                return false;
        return true;
    }
    ExchangeFailure failure() const { return failures.at(0).at(0).value<ExchangeFailure>(); }

    std::optional<LineSettings> line;
    QSerialPortLink link;
    ReceiverExchange exchange;
    QSignalSpy ready;
    QSignalSpy loaded;
    QSignalSpy saved;
    QSignalSpy failures;
    QSignalSpy progress;
};
