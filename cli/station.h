// Several ports in one process, each its own line of receivers: the verdict of every unit, the
// journal, the count over the whole batch and its summary.
#pragma once

#include "batch.h"
#include "console.h"
#include "journal.h"
#include "receiverjob.h"
#include "unitrecord.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

class Station : public QObject {
    Q_OBJECT
public:
    // One request per port; journal empty with --no-journal.
    Station(const QList<ReceiverJob::Request> &requests, Console &console,
            std::optional<Journal> journal, QObject *parent = nullptr);
    ~Station() override;

    void start();
    // Ctrl+C: every port ends as a lone port would; the summary follows when all have.
    void interrupt();

signals:
    void finished(int exitCode);

private:
    struct Port {
        int index = 0;
        std::unique_ptr<PortConsole> console;
        std::unique_ptr<ReceiverJob> job;
        QString label;
        int done = 0;
        int failed = 0;
        int interrupted = 0;
        int exitCode = -1; // -1: still running
    };

    void onUnitEnded(Port &port, const UnitRecord &unit);
    void onPortFinished(Port &port, int exitCode);
    void summarize();
    bool batchRun() const;
    QString doneWord() const;
    QString doneKey() const;

    Console &m_console;
    std::optional<Journal> m_journal;
    Batch m_batch;
    QList<ReceiverJob::Request> m_requests;
    std::vector<std::unique_ptr<Port>> m_ports;
    bool m_interrupted = false;
};
