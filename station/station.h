// Several ports in one process, each its own line of receivers: the verdict of every unit, the
// journal, the count over the whole batch and its summary. It shows nothing itself: a presenter
// connects to event() and shows what it is told.
#pragma once

#include "batch.h"
#include "journal.h"
#include "portline.h"
#include "stationevents.h"
#include "unitrecord.h"

#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Who runs the station, as the journal names it on every line.
struct StationIdentity {
    QString name; // the station's name; the host name when empty
    QString operatorName;
};

class RecordForwarder;

class Station : public QObject {
    Q_OBJECT
public:
    // The link of each port; the program chooses it, tests give links of their own.
    using LinkMaker = std::function<std::unique_ptr<SerialLink>()>;
    // Asked, on the station's thread, when a receiver announces itself on the port of that lane;
    // the answer is the unit's serial number (empty for none), carried in its UnitIdentified
    // event, its Verdict's UnitRecord, its JSON line and its journal line.
    using SerialProvider = std::function<QString(int lane)>;
    // A journal line that could not be written is tried again this often.
    static constexpr std::chrono::milliseconds JournalRetryInterval{2000};

    // One request per port; journal empty when none is kept.
    Station(const QList<PortLine::Request> &requests, LinkMaker makeLink,
            std::optional<Journal> journal, QObject *parent = nullptr);
    ~Station() override;

    int portCount() const { return int(m_ports.size()); }
    // How the port is named on the lines the station shows: "COM1 (/dev/ttyUSB0)" or the path.
    QString portLabel(int index) const { return m_ports.at(size_t(index))->label; }
    // Set by the front-end before start().
    void setIdentity(const StationIdentity &identity);
    StationIdentity identity() const { return m_identity; }
    void setSerialProvider(SerialProvider provider) { m_serialProvider = std::move(provider); }
    // The shared record that each journaled line is forwarded to (not owned); none by default.
    void setRecordForwarder(RecordForwarder *forwarder) { m_forwarder = forwarder; }
    void setJournalRetryInterval(std::chrono::milliseconds interval);
    void start();
    // Ctrl+C: every port ends as a lone port would; the summary follows when all have.
    void interrupt();

signals:
    // Everything the operator is shown, in order; connect directly to keep that order.
    void event(const StationEvent &event);
    void finished(int exitCode);

private:
    struct Port {
        int index = 0;
        std::unique_ptr<PortLine> line;
        QString label;
        int done = 0;
        int failed = 0;
        int interrupted = 0;
        int notJournaled = 0;
        int exitCode = -1; // -1: still running
        // The unit whose journal line is being written, or waits to be written again.
        std::optional<UnitRecord> pending;
        JournalEntry pendingEntry;
        bool verdictShown = false;
        QTimer retry;
    };

    void onUnitEnded(Port &port, const UnitRecord &unit);
    JournalEntry journalEntry(const Port &port, const UnitRecord &unit) const;
    void appendInBackground(Port &port);
    void onAppended(Port &port, const QString &error, const QString &mended);
    void showVerdict(const Port &port, const UnitRecord &unit);
    void showTally();
    void onPortFinished(Port &port, int exitCode);
    void summarize();
    void show(StationEvent::Kind kind, const QString &text);
    bool batchRun() const;
    QString doneWord() const;
    QString doneKey() const;

    std::optional<Journal> m_journal;
    RecordForwarder *m_forwarder = nullptr;
    Batch m_batch;
    QList<PortLine::Request> m_requests;
    std::vector<std::unique_ptr<Port>> m_ports;
    bool m_interrupted = false;
    StationIdentity m_identity;
    SerialProvider m_serialProvider;
    // Appends wait for the journal's lock there, never on the ports' thread.
    QThread m_journalThread;
    std::unique_ptr<QObject> m_journalContext;
};
