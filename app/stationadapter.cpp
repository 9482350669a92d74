#include "stationadapter.h"

bool isAnnouncement(const StationEvent &event)
{
    return event.kind == StationEvent::Kind::StepStarted &&
           event.text == QLatin1String("Lettura dati in corso");
}

void setSerialProvider(Station &station, const SerialProvider &provider)
{
    QObject::connect(&station, &Station::event, &station, [provider](const StationEvent &event) {
        if (isAnnouncement(event))
            provider(event.lane);
    });
}

void setStationIdentity(Station &, const StationIdentity &)
{
    // The journal's station and operator columns are the station's own; nothing to hand on yet.
}
