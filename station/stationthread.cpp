/*
 * Hosts a Station on its own QThread. A context object living there receives blocking calls that
 * build the station and later destroy it, while start() is only queued to it.
 */
#include "stationthread.h"

StationThread::StationThread(const QList<PortLine::Request> &requests, Station::LinkMaker makeLink,
                             std::optional<Journal> journal)
{
    m_thread.setObjectName(QStringLiteral("k7-station"));
    m_context = std::make_unique<QObject>();
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // Blocking: the lambda captures the constructor's arguments by reference, and m_station must
    // exist before the constructor returns.
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            m_station =
                std::make_unique<Station>(requests, std::move(makeLink), std::move(journal));
        },
        Qt::BlockingQueuedConnection);
}

StationThread::~StationThread()
{
    stop();
}

void StationThread::start()
{
    QMetaObject::invokeMethod(m_station.get(), &Station::start, Qt::QueuedConnection);
}

void StationThread::stop()
{
    // A second call returns here, such as the destructor's after an explicit stop().
    if (!m_thread.isRunning())
        return;
    // Its ports, timers and links end on the thread they belong to.
    QMetaObject::invokeMethod(
        m_context.get(), [this] { m_station.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}
