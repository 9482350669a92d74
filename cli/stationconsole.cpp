/*
 * Turns a station's events into console output. The constructor makes one PortConsole lane per
 * port, with the port label as a prefix only when there are several. show sends each event either
 * to the whole console or to its own lane. For some kinds it writes only in text mode or only in
 * JSON mode.
 */
#include "stationconsole.h"

#include "station.h"

StationConsole::StationConsole(Station &station, Console &console, QObject *parent)
    : QObject(parent)
    , m_console(console)
{
    const int count = station.portCount();
    m_console.setLanes(count);
    for (int lane = 0; lane < count; ++lane)
        m_lanes.push_back(std::make_unique<PortConsole>(
            m_console, lane,
            count > 1 ? station.portLabel(lane) + QStringLiteral(": ") : QString()));
    connect(&station, &Station::event, this, &StationConsole::show);
}

StationConsole::~StationConsole() = default;

void StationConsole::show(const StationEvent &event)
{
    using Kind = StationEvent::Kind;
    // A negative lane marks a station-wide event. A summary first returns the console to one lane,
    // then prints its lines and, in JSON mode, its record if that is not empty. Any other kind
    // prints its text.
    if (event.lane < 0) {
        switch (event.kind) {
        case Kind::Summary:
            m_console.setLanes(1);
            for (const QString &line : event.lines)
                m_console.say(line);
            if (m_console.json() && !event.record.isEmpty())
                m_console.result(event.record);
            return;
        default:
            m_console.say(event.text);
            return;
        }
    }
    // at() throws for a lane beyond those made in the constructor.
    PortConsole &lane = *m_lanes.at(size_t(event.lane));
    switch (event.kind) {
    case Kind::Failure:
        lane.sayMessage(event.message);
        return;
    case Kind::StepStarted:
        lane.beginProgress(event.text);
        return;
    case Kind::Progress:
        lane.progress(event.done, event.total);
        return;
    case Kind::StepEnded:
        lane.endProgress();
        return;
    // Parameter lines appear only in text mode and unit records only in JSON mode, so each format
    // gets one of the two.
    case Kind::ParametersRead:
        if (!m_console.json())
            lane.resultLines(event.lines);
        return;
    case Kind::UnitRecorded:
        if (m_console.json())
            lane.result(event.record);
        return;
    case Kind::Verdict:
        // The verdict names its port itself, and a failure is heard.
        m_console.say(event.text);
        if (event.failed())
            m_console.bell();
        return;
    case Kind::UnitIdentified:
        if (!event.unit.serial.isEmpty() && !m_console.json())
            lane.say(QStringLiteral("Numero di serie: %1").arg(event.unit.serial));
        return;
    case Kind::UnitStarted:
    case Kind::Notice:
    case Kind::AdapterWaiting:
    case Kind::AdapterBack:
    case Kind::Tally:
    case Kind::JournalProblem:
    case Kind::Summary:
        lane.say(event.text);
        return;
    }
}
