// A station on a thread of its own, as the window runs it: the window's painting never delays a
// port's exchange, and a port's reads, backups and journal never delay the window. What the station
// says reaches the window's objects queued, in the order it was said.
#pragma once

#include "station.h"

#include <QThread>

#include <memory>

class StationThread {
public:
    // The station and its links are made on the new thread, which they belong to from then on.
    StationThread(const QList<PortLine::Request> &requests, Station::LinkMaker makeLink,
                  std::optional<Journal> journal);
    ~StationThread();
    StationThread(const StationThread &) = delete;
    StationThread &operator=(const StationThread &) = delete;

    // Set it up before start(); connect to its signals from the window's thread.
    Station &station() { return *m_station; }
    void start();
    // The station is destroyed on its thread and the thread ends; called before anything the
    // station asks for (its serial provider) is gone.
    void stop();

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread: what runs there is sent to it
    std::unique_ptr<Station> m_station;
};
