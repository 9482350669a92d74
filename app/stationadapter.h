// What the window needs of the station beyond its events, in one place: the station's identity and
// the serial number each unit takes when its receiver announces itself. Until the station takes a
// serial provider itself, the announcement is read from the line's events here.
#pragma once

#include "station.h"

#include <QString>

#include <functional>

struct StationIdentity {
    QString stationName; // the host name when none is given
    QString operatorName;
};

// The caption a line shows when its receiver has announced itself and is being read.
bool isAnnouncement(const StationEvent &event);

using SerialProvider = std::function<QString(int lane)>;

// Asks provider for a serial each time a lane's receiver announces itself.
void setSerialProvider(Station &station, const SerialProvider &provider);
void setStationIdentity(Station &station, const StationIdentity &identity);
