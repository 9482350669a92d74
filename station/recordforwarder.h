// Forwards the unit journal to a shared PostgreSQL table, beside the units and never before them.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QThread;
class ForwardingWorker;
struct ForwardingShared;

class RecordForwarder : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds pollInterval{1000};  // how often the journal is looked at
        std::chrono::milliseconds firstRetry{1000};    // after a failure; doubled each time
        std::chrono::milliseconds longestRetry{60000}; // the back-off's ceiling
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds statementTimeout{30000};
        int linesPerCommit = 500;
    };
    struct Options {
        // Where each journal's forwarded offset is kept; empty:
        // $XDG_DATA_HOME/RicevitoreK7/forwarded
        QString progressFolder;
        Timing timing;
        // Called after a commit, before its offset is saved: lets tests crash in between.
        std::function<void()> afterCommit;
    };
    // How long k7cli waits at exit for the last lines to reach a slow server.
    static constexpr std::chrono::milliseconds ExitFlushTime{3000};

    explicit RecordForwarder(QObject *parent = nullptr);
    explicit RecordForwarder(Options options, QObject *parent = nullptr);
    // Stops at once, without flushing: lines not sent stay in the journal for the next run.
    ~RecordForwarder() override;

    // Starts forwarding journalPath to the database named by a PostgreSQL URI or key=value string.
    // Returns why the setting is refused (a password in it, a malformed URI), empty when started.
    QString start(const QString &journalPath, const QString &databaseUrl);
    // The database a front-end forwards to: the one given, else [JOURNAL] Database= of the
    // settings; empty for none.
    static QString configuredDatabase(const QString &given);
    // The journal has a new line: looked at now rather than at the next poll. Never blocks.
    void wake();
    // Sends what it can until nothing waits or the deadline passes; the lines left waiting.
    qint64 flush(QDeadlineTimer deadline);
    // Whole journal lines not yet stored in the database (by this or another process).
    qint64 backlog() const;
    // The progress file that holds a journal's forwarded offset for one database.
    static QString progressFile(const QString &progressFolder, const QString &journalPath,
                                const QString &databaseUrl);

signals:
    void backlogChanged(qint64 lines);
    // A refusal that will not pass by itself, said once per reason; retried all the same.
    void refused(const QString &message);

private:
    Options m_options;
    std::shared_ptr<ForwardingShared> m_shared;
    QThread *m_thread = nullptr;
    ForwardingWorker *m_worker = nullptr;
};
