// What the window needs of the station beyond its events, in one place: the station's identity and
// the serial number each unit takes when its receiver announces itself.
#pragma once

#include "station.h"

// The caption a line shows when its receiver has announced itself and is being read.
bool isAnnouncement(const StationEvent &event);

// Asks provider for a serial each time a lane's receiver announces itself.
void setSerialProvider(Station &station, const Station::SerialProvider &provider);
void setStationIdentity(Station &station, const StationIdentity &identity);
