// The station window's logic without widgets: one tile per port, the counts of the run and of the
// day, the queue of serial numbers scanned, and closing with units in flight.
#pragma once

#include "stationadapter.h"
#include "stationcounts.h"

#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QThreadPool>

#include <optional>

class Station;

struct TileState {
    enum class Verdict { None, Ok, Error };
    QString title; // COM1, or the device path's last part
    QString state; // "In attesa del RESET", "Lettura", ...
    int done = 0;  // progress of the transfer under way
    int total = 0;
    int unit = 0;          // the port's unit number; 0 before the first
    QString serial;        // the unit's serial number; empty without one
    bool retest = false;   // the serial was tried before
    bool inFlight = false; // announced and not yet at its verdict
    Verdict verdict = Verdict::None;
    QString reason;              // with ERRORE: what failed
    int address = -1;            // with ERRORE: where, -1 for none
    QString verdictText() const; // "OK", "ERRORE <reason> (indirizzo N)", "-"
};

inline const QString WaitingForReset = QStringLiteral("In attesa del RESET");
inline const QString AdapterUnplugged =
    QStringLiteral("Adattatore scollegato: in attesa che torni");
inline const QString StationEnded = QStringLiteral("Fermo");
constexpr int MaxSerialLength = 64;

class StationPresenter : public QObject {
    Q_OBJECT
public:
    // journalPath: the journal the station writes, whose serial numbers mark retests and whose
    // lines of today give the day's counts; count: --count, 0 for none.
    StationPresenter(Station &station, const QString &journalPath, int count,
                     QObject *parent = nullptr);

    int tileCount() const { return int(m_tiles.size()); }
    const TileState &tile(int lane) const { return m_tiles.at(lane); }
    ReportGroup runCounts() const { return LineReports::totalOf(m_runTries); }
    // The journal's report for today, counted again after each unit away from the window's thread.
    const ReportGroup &todayCounts() const { return m_today; }
    int count() const { return m_count; }
    int left() const { return m_count > 0 ? qMax(0, m_count - m_programmedTries) : -1; }
    QStringList queuedSerials() const;
    bool finished() const { return m_finished; }
    int unitsInFlight() const;

    // The reason it is refused, empty when it is queued.
    QString enqueueSerial(const QString &serial);
    // The next unit to announce itself takes the oldest number scanned; asked on the station's
    // thread, which may be another than the presenter's.
    QString takeSerial();

    enum class CloseAnswer { CloseNow, WaitForUnits, Interrupted };
    // First request: the units in flight end before the station stops; the second ends them now.
    CloseAnswer requestClose();

    void show(const StationEvent &event);

    // The title of a port's tile from its label: "COM1 (/dev/ttyUSB0)" -> "COM1".
    static QString tileTitle(const QString &portLabel);

signals:
    void tileChanged(int lane);
    void progressChanged(int lane); // only the transfer's progress moved
    void countsChanged();
    void queueChanged();
    void unitEnded(int lane, bool ok);
    void stationFinished();

private:
    void stopWhenIdle();
    void interruptStation();
    void countToday();

    Station &m_station;
    QList<TileState> m_tiles;
    QList<QString> m_pendingSerial; // per lane: from UnitIdentified, shown with the announcement
    mutable QMutex m_queueMutex;
    QStringList m_queue;
    QString m_journalPath;
    QSet<QString> m_journalSerials;
    QList<ReportTry> m_runTries;
    int m_programmedTries = 0; // what --count counts, as the station's batch does
    ReportGroup m_today;
    bool m_todayCounting = false;
    bool m_todayStale = false;
    int m_count = 0;
    int m_closeRequests = 0;
    bool m_finished = false;
    QThreadPool m_counter; // last: waited for before anything it reports to is gone
};
