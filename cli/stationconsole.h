// k7cli's view of a station: its events as lines, progress bars and results on the console.
#pragma once

#include "console.h"
#include "stationevents.h"

#include <QObject>

#include <memory>
#include <vector>

class Station;

class StationConsole : public QObject {
    Q_OBJECT
public:
    StationConsole(Station &station, Console &console, QObject *parent = nullptr);
    ~StationConsole() override;

    void show(const StationEvent &event);

private:
    Console &m_console;
    std::vector<std::unique_ptr<PortConsole>> m_lanes;
};
