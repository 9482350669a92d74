/*
 * Turns the station's events into per-port tile states and run and day counts for the window, and
 * hands queued serial numbers to the station. The constructor reads the journal's serial numbers,
 * which later mark retests, and starts the day's count on a one-thread pool. It then builds one
 * tile and one empty pending serial per port, makes takeSerial the station's serial provider, and
 * connects the station's event and finished signals. show() takes every event: a UnitIdentified
 * stores a pending serial that the next announcement copies into the tile, and a Verdict records
 * the try and may let a requested close go ahead. The serial queue is under a mutex because the
 * window's thread fills it and the station's thread may empty it.
 */
#include "stationpresenter.h"

#include "journaltries.h"
#include "nativepath.h"
#include "station.h"

#include <QTimer>

#include <algorithm>

// Builds the text that the tile's verdict area shows.
QString TileState::verdictText() const
{
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("OK");
    // For example, reason "verifica fallita" and address 42 give "ERRORE verifica fallita
    // (indirizzo 42)". The address is left out when it is -1, or when the reason already contains
    // "indirizzo 42".
    case Verdict::Error: {
        QString text = QStringLiteral("ERRORE");
        if (!reason.isEmpty())
            text += QLatin1Char(' ') + reason;
        const QString where = QStringLiteral("indirizzo %1").arg(address);
        if (address >= 0 && !reason.contains(where))
            text += QStringLiteral(" (%1)").arg(where);
        return text;
    }
    case Verdict::None:
        break;
    }
    // Reached by Verdict::None, which shows "-".
    return QStringLiteral("-");
}

StationPresenter::StationPresenter(Station &station, const QString &journalPath, int count,
                                   QObject *parent)
    : QObject(parent)
    , m_station(station)
    , m_journalPath(journalPath)
    , m_count(count)
{
    // Only non-empty serials go into the set, so a unit without a serial is never a retest through
    // the journal.
    for (const UnitTry &each : readJournalTries(journalPath).tries)
        if (!each.serial.isEmpty())
            m_journalSerials.insert(each.serial);
    // One thread, so day counts run one after another. The m_todayCounting and m_todayStale flags
    // in countToday assume at most one count under way.
    m_counter.setMaxThreadCount(1);
    // Counted before any unit ends, so the day's tries already in the journal show from the start.
    countToday();
    // Lane i indexes both m_tiles and m_pendingSerial, and show() relies on that.
    for (int lane = 0; lane < station.portCount(); ++lane) {
        TileState tile;
        tile.title = tileTitle(station.portLabel(lane));
        tile.state = WaitingForReset;
        m_tiles.append(tile);
        m_pendingSerial.append(QString());
    }
    // The lane is ignored: the oldest queued number goes to whichever port asks first.
    setSerialProvider(station, [this](int) { return takeSerial(); });
    connect(&station, &Station::event, this, &StationPresenter::show);
    // After finished, every tile reads "Fermo" and none is in flight, and requestClose answers
    // CloseNow.
    connect(&station, &Station::finished, this, [this] {
        m_finished = true;
        for (int lane = 0; lane < m_tiles.size(); ++lane) {
            m_tiles[lane].state = StationEnded;
            m_tiles[lane].inFlight = false;
            emit tileChanged(lane);
        }
        emit stationFinished();
    });
}

QString StationPresenter::tileTitle(const QString &portLabel)
{
    // For "COM1 (/dev/ttyUSB0)", indexOf gives 4, so the title is left(4), "COM1". A label without
    // the COM prefix, or without " (", gets the file name part of the label instead.
    const qsizetype space = portLabel.indexOf(QStringLiteral(" ("));
    if (portLabel.startsWith(QLatin1String("COM")) && space > 0)
        return portLabel.left(space);
    return NativePath::fileNameOf(portLabel);
}

// Counts today's journal lines on m_counter and posts the result back to the presenter's thread. A
// request made while a count runs only marks the count as stale. The handler then counts once
// more, so several verdicts during one count lead to a single recount.
void StationPresenter::countToday()
{
    if (m_journalPath.isEmpty())
        return;
    if (m_todayCounting) {
        m_todayStale = true; // a unit ended meanwhile: counted again once this count is in
        return;
    }
    m_todayCounting = true;
    m_todayStale = false;
    // The path is captured by value, so the pool thread never reads the member.
    m_counter.start([this, path = m_journalPath] {
        ReportQuery today;
        today.from = today.to = QDate::currentDate();
        auto report = LineReports::fromJournal(path, today);
        // Queued, so m_today and the flags change only on the presenter's thread.
        QMetaObject::invokeMethod(
            this,
            [this, report = std::move(report)] {
                // Cleared before the stale check, so the countToday call below can start a new
                // count instead of only marking it stale again.
                m_todayCounting = false;
                // A journal that cannot be read leaves the last counts on screen.
                if (const auto *counted = std::get_if<LineReport>(&report)) {
                    m_today = counted->total;
                    emit countsChanged();
                }
                if (m_todayStale)
                    countToday();
            },
            Qt::QueuedConnection);
    });
}

int StationPresenter::unitsInFlight() const
{
    return int(std::count_if(m_tiles.begin(), m_tiles.end(),
                             [](const TileState &tile) { return tile.inFlight; }));
}

// The checks run in order: empty, longer than MaxSerialLength (64), then any character that cannot
// be printed. The first failing check returns its refusal text, and an empty return means the
// serial was queued. A tab, for example, is reported as U+0009: 9 in hex is "9", which is padded
// to four digits.
QString StationPresenter::enqueueSerial(const QString &serial)
{
    if (serial.isEmpty())
        return QStringLiteral("Numero di serie vuoto.");
    if (serial.size() > MaxSerialLength)
        return QStringLiteral("Numero di serie troppo lungo: al massimo %1 caratteri.")
            .arg(MaxSerialLength);
    const auto unprintable =
        std::find_if(serial.begin(), serial.end(), [](QChar c) { return !c.isPrint(); });
    if (unprintable != serial.end())
        return QStringLiteral("Numero di serie rifiutato: contiene un carattere non stampabile "
                              "(U+%1).")
            .arg(QString::number(unprintable->unicode(), 16).toUpper().rightJustified(4, u'0'));
    {
        const QMutexLocker lock(&m_queueMutex);
        m_queue.append(serial);
    }
    // Emitted after the lock is released: a slot that calls queuedSerials would otherwise block on
    // the same non-recursive mutex.
    emit queueChanged();
    return {};
}

QStringList StationPresenter::queuedSerials() const
{
    const QMutexLocker lock(&m_queueMutex);
    return m_queue;
}

// Hands out serials first in, first out. An empty queue gives an empty string, and the unit then
// has no serial.
QString StationPresenter::takeSerial()
{
    QString serial;
    {
        const QMutexLocker lock(&m_queueMutex);
        if (!m_queue.isEmpty())
            serial = m_queue.takeFirst();
    }
    if (!serial.isEmpty()) // queued when asked from the station's own thread
        QMetaObject::invokeMethod(this, &StationPresenter::queueChanged);
    return serial;
}

// After the station has finished, the window closes at once. On a first request with units in
// flight, the station is left running, and stopWhenIdle interrupts it after the last verdict. Any
// other request interrupts at once, and a second time when units are still in flight.
StationPresenter::CloseAnswer StationPresenter::requestClose()
{
    if (m_finished)
        return CloseAnswer::CloseNow;
    ++m_closeRequests;
    if (m_closeRequests == 1 && unitsInFlight() > 0)
        return CloseAnswer::WaitForUnits;
    // A write stops at once only on a second interrupt, after the address in flight.
    interruptStation();
    // The first interrupt is queued when the station runs on another thread, so units counted in
    // flight here have not yet stopped.
    if (unitsInFlight() > 0)
        interruptStation();
    return CloseAnswer::Interrupted;
}

// Called after each verdict. It interrupts only when a close was requested and nothing is in
// flight any more.
void StationPresenter::stopWhenIdle()
{
    if (m_closeRequests == 0 || m_finished || unitsInFlight() > 0)
        return;
    // From the event loop: the line that gave the verdict is still inside its own call.
    QTimer::singleShot(0, this, [this] {
        // Checked again because a new unit may have been announced, or the station may have
        // finished, before the timer fired.
        if (!m_finished && unitsInFlight() == 0)
            interruptStation();
    });
}

void StationPresenter::interruptStation()
{
    // Queued when the station runs on a thread of its own.
    QMetaObject::invokeMethod(&m_station, &Station::interrupt);
}

void StationPresenter::show(const StationEvent &event)
{
    using Kind = StationEvent::Kind;
    // An event for a lane without a tile is dropped.
    if (event.lane < 0 || event.lane >= m_tiles.size())
        return;
    TileState &tile = m_tiles[event.lane];
    switch (event.kind) {
    case Kind::UnitStarted:
        tile.state = WaitingForReset;
        tile.done = tile.total = 0;
        break;
    case Kind::StepStarted:
        // An announcement starts the tile's next unit. It clears the last verdict, marks the unit
        // in flight, raises its unit number and takes the serial from the UnitIdentified that came
        // before it.
        if (isAnnouncement(event)) {
            // The verdict stays until the port's next receiver announces itself.
            tile.verdict = TileState::Verdict::None;
            tile.reason.clear();
            tile.address = -1;
            tile.inFlight = true;
            ++tile.unit;
            tile.serial = m_pendingSerial.value(event.lane);
            // A retest is a non-empty serial found in the journal at start-up or in any try of
            // this run.
            tile.retest =
                !tile.serial.isEmpty() &&
                (m_journalSerials.contains(tile.serial) ||
                 std::any_of(m_runTries.begin(), m_runTries.end(), [&tile](const ReportTry &each) {
                     return each.serial == tile.serial;
                 }));
            tile.state = QStringLiteral("Lettura");
        } else if (event.text.startsWith(QLatin1String("Verifica"))) {
            tile.state = QStringLiteral("Verifica");
        } else {
            tile.state = QStringLiteral("Scrittura");
        }
        // Each step starts its bar empty.
        tile.done = 0;
        tile.total = 0;
        break;
    case Kind::Progress:
        // Only progressChanged is emitted, which the window batches, and not tileChanged.
        tile.done = event.done;
        tile.total = event.total;
        emit progressChanged(event.lane);
        return;
    case Kind::AdapterWaiting:
        tile.state = AdapterUnplugged;
        break;
    case Kind::AdapterBack:
        tile.state = WaitingForReset;
        break;
    case Kind::Verdict: {
        const bool ok = !event.failed();
        tile.inFlight = false;
        // The maximum keeps the unit number from going back when the event's number is lower than
        // the tile's.
        tile.unit = qMax(tile.unit, event.unit.unit);
        // An interrupted unit is shown as ERRORE but is not counted. It is not added to the run's
        // tries, has no unitEnded and so no tone, and its pending serial stays.
        if (event.unit.result == UnitRecord::Result::Interrupted) {
            tile.verdict = TileState::Verdict::Error;
            tile.reason = event.unit.verdict;
            tile.address = event.unit.address;
            emit tileChanged(event.lane);
            stopWhenIdle();
            return;
        }
        tile.verdict = ok ? TileState::Verdict::Ok : TileState::Verdict::Error;
        tile.reason = ok ? QString() : event.unit.verdict;
        tile.address = ok ? -1 : event.unit.address;
        // Every finished try counts for the run's counts, and only OK ones count towards left().
        // With --count 10 and 3 OK, left() is 7.
        m_runTries.append(ReportTry{QDateTime::currentSecsSinceEpoch(), tile.serial, ok});
        if (ok)
            ++m_programmedTries;
        // Cleared so a next unit with no UnitIdentified of its own starts without a serial.
        m_pendingSerial[event.lane].clear();
        emit tileChanged(event.lane);
        emit countsChanged();
        countToday();
        emit unitEnded(event.lane, ok);
        stopWhenIdle();
        return;
    }
    case Kind::UnitIdentified: // just before the announcement, which shows its serial
        m_pendingSerial[event.lane] = event.unit.serial;
        return;
    case Kind::Notice:
    case Kind::Failure:
    case Kind::StepEnded:
    case Kind::ParametersRead:
    case Kind::UnitRecorded:
    case Kind::Tally:
    case Kind::JournalProblem:
    case Kind::Summary:
        return;
    }
    // Reached only by the kinds that break out of the switch.
    emit tileChanged(event.lane);
}
