/*
 * Thin forwarders to Station, plus the single test that tells which step event marks a receiver
 * announcing itself and being read.
 */
#include "stationadapter.h"

bool isAnnouncement(const StationEvent &event)
{
    return event.kind == StationEvent::Kind::StepStarted &&
           event.text == QLatin1String("Lettura dati in corso");
}

void setSerialProvider(Station &station, const Station::SerialProvider &provider)
{
    station.setSerialProvider(provider);
}

void setStationIdentity(Station &station, const StationIdentity &identity)
{
    station.setIdentity(identity);
}
