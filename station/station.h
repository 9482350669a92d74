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

#include <functional>
#include <memory>
#include <optional>

class Station : public QObject {
    Q_OBJECT
public:
    // The link of each port; the program chooses it, tests give links of their own.
    using LinkMaker = std::function<std::unique_ptr<SerialLink>()>;

    // One request per port; journal empty when none is kept.
    Station(const QList<PortLine::Request> &requests, LinkMaker makeLink,
            std::optional<Journal> journal, QObject *parent = nullptr);
    ~Station() override;

    int portCount() const { return int(m_ports.size()); }
    // How the port is named on the lines the station shows: "COM1 (/dev/ttyUSB0)" or the path.
    QString portLabel(int index) const { return m_ports.at(size_t(index))->label; }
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
        int exitCode = -1; // -1: still running
    };

    void onUnitEnded(Port &port, const UnitRecord &unit);
    void onPortFinished(Port &port, int exitCode);
    void summarize();
    void show(StationEvent::Kind kind, const QString &text);
    bool batchRun() const;
    QString doneWord() const;
    QString doneKey() const;

    std::optional<Journal> m_journal;
    Batch m_batch;
    QList<PortLine::Request> m_requests;
    std::vector<std::unique_ptr<Port>> m_ports;
    bool m_interrupted = false;
};
