/*
 * Forwards journal lines to a PostgreSQL table from a thread of their own. RecordForwarder, on the
 * owner's thread, creates a ForwardingWorker, moves it to a QThread, and reaches it only through
 * queued calls and the ForwardingShared block. The worker's single-shot timer drives step(). Each
 * step takes an exclusive file lock beside the progress file, counts whole lines past the saved
 * offset, sends them in batches and saves the new offset after each commit. A process that cannot
 * take the lock only reads the holder's progress file to show the backlog. flush() bumps a request
 * counter and waits on a condition variable until the worker marks it done, which happens once the
 * backlog is empty or a refusal arrives.
 */
#include "recordforwarder.h"

#include "journalreader.h"
#include "nativepath.h"
#include "pgconnection.h"
#include "recordschema.h"
#include "safefile.h"
#include "settingsstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// What the owner's thread and the forwarding thread both look at.
struct ForwardingShared {
    std::atomic_bool interrupt{false}; // ends the database wait in progress
    // Set only by the destructor; it ends the send loop between batches and stops step() from
    // clearing interrupt.
    std::atomic_bool stopping{false};
    // The last backlog the worker published, read by flush() and backlog() without the mutex.
    std::atomic<qint64> backlog{0};
    std::mutex mutex;
    std::condition_variable changed;
    // Each flush() takes the next number here; the worker copies it into flushDone, so one pass
    // answers every caller waiting at that moment.
    quint64 flushWanted = 0; // under mutex
    quint64 flushDone = 0;   // under mutex
};

// After construction it lives on the forwarding thread and is reached only through queued or
// blocking-queued calls, so its members are touched there alone, apart from m_shared.
class ForwardingWorker : public QObject {
    Q_OBJECT
public:
    // The connection is given the shared interrupt flag, so RecordForwarder can cut a database
    // wait short from another thread.
    ForwardingWorker(const RecordForwarder::Options &options,
                     std::shared_ptr<ForwardingShared> shared, const QString &journalPath,
                     const QString &databaseUrl, const QString &progressPath)
        : m_options(options)
        , m_shared(std::move(shared))
        , m_journalPath(journalPath)
        , m_databaseUrl(databaseUrl)
        , m_progressPath(progressPath)
        , m_reader(journalPath)
        , m_connection(&m_shared->interrupt)
    {
    }
    // Closing the descriptor releases the flock, so another process can take over forwarding.
    ~ForwardingWorker() override
    {
        if (m_lockDescriptor >= 0)
            ::close(m_lockDescriptor);
    }

    // Runs once the thread starts, so the timer belongs to the forwarding thread and its first
    // step fires at once from that thread's event loop.
    void begin()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &ForwardingWorker::step);
        m_retryDelay = m_options.timing.firstRetry;
        m_timer->start(0);
    }
    void wake()
    {
        // Before begin() or after shutdown() there is no timer, and the call does nothing.
        if (!m_timer)
            return;
        // While sends fail, a new line must not cut the growing retry delay short, so only the
        // count is refreshed.
        if (!m_failing) {
            m_timer->start(0);
            return;
        }
        // The back-off is kept, but the backlog shown stays true meanwhile.
        if (m_offset >= 0) {
            countNewLines();
            publishBacklog();
        }
    }
    // Unlike wake(), this restarts the timer even during a back-off, so a waiting flush() gets an
    // attempt now.
    void flushNow()
    {
        if (m_timer)
            m_timer->start(0);
    }
    // Called from the destructor with a blocking call, so the timer is deleted on its own thread
    // and no further step can run before the thread quits.
    void shutdown()
    {
        delete m_timer;
        m_timer = nullptr;
        m_connection.disconnect();
    }

signals:
    void backlogChanged(qint64 lines);
    void refused(const QString &message);

private:
    void step();
    bool takeLock();
    qint64 loadOffset() const;
    QString saveOffset(qint64 offset) const;
    void countNewLines();
    bool send(PgFailure *failure);
    void publishBacklog();
    void finishFlushes();
    void noteFailure(const PgFailure &failure);

    RecordForwarder::Options m_options;
    std::shared_ptr<ForwardingShared> m_shared;
    QString m_journalPath;
    QString m_databaseUrl;
    QString m_progressPath;
    JournalReader m_reader;
    PgConnection m_connection;
    // Null before begin() and after shutdown(); wake() and flushNow() check for that.
    QTimer *m_timer = nullptr;
    int m_lockDescriptor = -1;
    bool m_owner = false; // this process holds the lock and forwards
    // Cleared whenever the connection is made again, so each new session runs ensure() once.
    bool m_schemaReady = false;
    // Set by a failed send and cleared by a successful one; it makes wake() keep the back-off.
    bool m_failing = false;
    qint64 m_offset = -1;       // forwarded up to here; -1: not loaded
    qint64 m_countedOffset = 0; // whole lines counted up to here
    qint64 m_backlog = 0;       // whole lines between m_offset and m_countedOffset
    // -1, so the first publish always emits, since the backlog is never negative.
    qint64 m_published = -1;
    // The wait before the next retry, doubled after each failure up to longestRetry.
    std::chrono::milliseconds m_retryDelay{0};
    // The reason last reported by refused(); the same reason again is not reported a second time.
    QString m_lastRefusal;
};

// Opens the .lock file once and keeps its descriptor, then tries a non-blocking exclusive flock.
// Once held, ownership lasts for the worker's life. If the open fails or another process holds the
// lock, it returns false and step() only follows that process's progress.
bool ForwardingWorker::takeLock()
{
    if (m_owner)
        return true;
    if (m_lockDescriptor < 0) {
        // The progress folder may not exist yet on the first run.
        QDir().mkpath(QFileInfo(m_progressPath).absolutePath());
        m_lockDescriptor = ::open(NativePath::toNative(m_progressPath + QStringLiteral(".lock")),
                                  O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_lockDescriptor < 0)
            return false;
    }
    m_owner = ::flock(m_lockDescriptor, LOCK_EX | LOCK_NB) == 0;
    return m_owner;
}

// A missing or unreadable file, bad JSON or a missing key all give 0, so forwarding starts from
// the journal's beginning.
qint64 ForwardingWorker::loadOffset() const
{
    QFile file(m_progressPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("offset"))
        .toInteger(0);
}

// The journal path and the database's display name are written beside the offset. loadOffset()
// reads back only "offset".
QString ForwardingWorker::saveOffset(qint64 offset) const
{
    const QJsonObject progress{
        {QStringLiteral("journal"), m_journalPath},
        {QStringLiteral("database"), PgConnection::displayName(m_databaseUrl)},
        {QStringLiteral("offset"), offset}};
    return saveFileWhole(m_progressPath, QJsonDocument(NativePath::jsonShown(progress)).toJson());
}

// Extends the count from m_countedOffset to the journal's current size and adds the whole lines
// found to m_backlog.
void ForwardingWorker::countNewLines()
{
    const qint64 size = NativePath::status(m_journalPath).size;
    if (size < m_offset || size < m_countedOffset) {
        // A journal replaced by a shorter one is sent again from its start; the key absorbs it.
        m_offset = 0;
        m_countedOffset = 0;
        m_backlog = 0;
        m_reader = JournalReader(m_journalPath);
    }
    // A send has moved m_offset past the counted point, so everything in between was sent.
    // Counting resumes at m_offset with nothing waiting; for example, offset 1000 and counted 800
    // give counted 1000 and backlog 0.
    if (m_countedOffset < m_offset) {
        m_countedOffset = m_offset;
        m_backlog = 0;
    }
    // Nothing new has been written, so the reader is not touched.
    if (size == m_countedOffset)
        return;
    const JournalReader::Progress counted = m_reader.countLines(m_countedOffset);
    m_countedOffset = counted.offset;
    m_backlog += counted.lines;
}

void ForwardingWorker::publishBacklog()
{
    // The shared value is refreshed every time, but the signal fires only on a change, so a steady
    // count does not flood the owner's thread.
    m_shared->backlog = m_backlog;
    if (m_backlog != m_published) {
        m_published = m_backlog;
        emit backlogChanged(m_backlog);
    }
}

// Marks every flush request made so far as done. Notifying after the lock is released means
// waiters do not wake into a mutex that is still held.
void ForwardingWorker::finishFlushes()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->flushDone = m_shared->flushWanted;
    }
    m_shared->changed.notify_all();
}

// A transient failure stays silent and keeps its flushes waiting for a later retry. A refusal is
// reported once per distinct reason and releases waiting flushes.
void ForwardingWorker::noteFailure(const PgFailure &failure)
{
    m_failing = true;
    if (failure.kind == PgFailure::Kind::Refused) {
        if (failure.reason != m_lastRefusal) {
            m_lastRefusal = failure.reason;
            emit refused(
                QStringLiteral("Il database %1 rifiuta le righe del registro: %2 (%3). "
                               "Restano nel registro e saranno inviate appena possibile.")
                    .arg(PgConnection::displayName(m_databaseUrl), failure.reason, failure.detail));
        }
        // Waiting longer for the server would not change its answer.
        finishFlushes();
    }
}

// Connects if needed, which forces the schema check again, then ensures the table and commits up
// to linesPerCommit lines per INSERT. It stops when the backlog reaches 0 or stopping is set. At
// the first error it returns false with failure filled in, and the offset stays at the last
// committed batch.
bool ForwardingWorker::send(PgFailure *failure)
{
    const auto deadline = [this] { return QDeadlineTimer(m_options.timing.statementTimeout); };
    if (!m_connection.isConnected()) {
        m_schemaReady = false;
        if (!m_connection.connect(m_databaseUrl, QDeadlineTimer(m_options.timing.connectTimeout),
                                  failure))
            return false;
    }
    if (!m_schemaReady) {
        if (!RecordSchema::ensure(m_connection, deadline(), failure))
            return false;
        m_schemaReady = true;
    }
    while (m_backlog > 0 && !m_shared->stopping) {
        std::vector<PgParameter> parameters;
        int rows = 0;
        const JournalReader::Progress read = m_reader.read(
            m_offset,
            [&](const JournalLine &line) {
                // Lines that appendRow() rejects still advance the offset, so they are passed over
                // rather than retried.
                rows += RecordSchema::appendRow(line, parameters) ? 1 : 0;
                return true;
            },
            m_options.timing.linesPerCommit);
        // No whole line lies past m_offset, so the loop stops instead of repeating the same empty
        // read.
        if (read.lines == 0)
            break;
        // A batch with no valid rows skips the INSERT but still moves the offset.
        if (rows > 0 &&
            !m_connection.exec(RecordSchema::insertSql(rows), parameters, deadline(), failure))
            return false;
        if (m_options.afterCommit)
            m_options.afterCommit();
        // Until this is saved a crash sends the lines again, and the key absorbs them.
        saveOffset(read.offset);
        m_offset = read.offset;
        // Clamped at 0 because the read may pass lines appended after the last count; for example,
        // a backlog of 3 and a read of 5 give 0.
        m_backlog = std::max<qint64>(0, m_backlog - read.lines);
        publishBacklog();
    }
    return true;
}

// One pass of the timer: refresh the lock and the count, send, then choose when to run again. That
// is the poll interval when idle, 0 while a backlog remains after a success, and the retry delay
// after a failure.
void ForwardingWorker::step()
{
    // Clears an interrupt left by a timed-out flush, so this attempt can wait on the database
    // again; once stopping is set, interrupt stays set.
    if (!m_shared->stopping)
        m_shared->interrupt = false;
    if (!takeLock()) {
        // Another process forwards this journal: only its backlog is shown here.
        const qint64 offset = loadOffset();
        // If the holder's saved offset has moved, counting restarts from it; otherwise the earlier
        // count is extended.
        if (offset != m_offset) {
            m_offset = offset;
            m_countedOffset = offset;
            m_backlog = 0;
        }
        countNewLines();
        publishBacklog();
        finishFlushes();
        m_timer->start(m_options.timing.pollInterval);
        return;
    }
    // Loaded only once; after that, m_offset follows this process's own commits.
    if (m_offset < 0)
        m_offset = loadOffset();
    countNewLines();
    publishBacklog();
    if (m_backlog == 0) {
        finishFlushes();
        m_timer->start(m_options.timing.pollInterval);
        return;
    }
    PgFailure failure;
    if (send(&failure)) {
        m_failing = false;
        m_lastRefusal.clear();
        m_retryDelay = m_options.timing.firstRetry;
        // Recounting after the send picks up lines appended while it ran.
        countNewLines();
        publishBacklog();
        if (m_backlog == 0)
            finishFlushes();
        m_timer->start(m_backlog > 0 ? std::chrono::milliseconds(0)
                                     : m_options.timing.pollInterval);
        return;
    }
    noteFailure(failure);
    // With the default timings, successive failures wait 1, 2, 4, 8, 16 and 32 seconds, then 60
    // seconds each time after that.
    m_timer->start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, m_options.timing.longestRetry);
}

RecordForwarder::RecordForwarder(QObject *parent)
    : RecordForwarder(Options{}, parent)
{
}

RecordForwarder::RecordForwarder(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_shared(std::make_shared<ForwardingShared>())
{
    // An empty progressFolder becomes a folder under the platform's generic data location.
    if (m_options.progressFolder.isEmpty())
        m_options.progressFolder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                .filePath(ApplicationName + QStringLiteral("/forwarded"));
}

// Without a thread, start() never ran and there is nothing to stop.
RecordForwarder::~RecordForwarder()
{
    if (!m_thread)
        return;
    // stopping ends the send loop between batches, and interrupt cuts the current database wait
    // short, so the blocking shutdown call returns promptly.
    m_shared->stopping = true;
    m_shared->interrupt = true;
    QMetaObject::invokeMethod(m_worker, &ForwardingWorker::shutdown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // The worker has no parent, so it is deleted here, after its thread has ended.
    delete m_worker;
}

// Names the file after the first 24 hex digits of a SHA-256 over the absolute journal path and the
// database's display name. Each journal and database pair therefore keeps its own offset, and
// every process maps the same pair to the same file.
QString RecordForwarder::progressFile(const QString &progressFolder, const QString &journalPath,
                                      const QString &databaseUrl)
{
    const QString canonical = NativePath::absolutePath(journalPath);
    const QByteArray key =
        QCryptographicHash::hash(NativePath::toNative(canonical + QLatin1Char('\n') +
                                                      PgConnection::displayName(databaseUrl)),
                                 QCryptographicHash::Sha256);
    return QDir(progressFolder)
        .filePath(QString::fromLatin1(key.toHex().left(24)) + QStringLiteral(".json"));
}

QString RecordForwarder::start(const QString &journalPath, const QString &databaseUrl)
{
    // A second call while running does nothing and returns empty.
    if (m_thread)
        return {};
    // A refused setting returns its reason and starts no thread.
    const QString problem = PgConnection::settingProblem(databaseUrl);
    if (!problem.isEmpty())
        return problem;
    const QString absolute = NativePath::absolutePath(journalPath);
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("RecordForwarder"));
    m_worker = new ForwardingWorker(m_options, m_shared, absolute, databaseUrl,
                                    progressFile(m_options.progressFolder, absolute, databaseUrl));
    m_worker->moveToThread(m_thread);
    connect(m_worker, &ForwardingWorker::backlogChanged, this, &RecordForwarder::backlogChanged,
            Qt::QueuedConnection);
    connect(m_worker, &ForwardingWorker::refused, this, &RecordForwarder::refused,
            Qt::QueuedConnection);
    // begin() runs on the new thread once it starts, so the worker's timer is created there.
    connect(m_thread, &QThread::started, m_worker, &ForwardingWorker::begin);
    m_thread->start();
    return {};
}

void RecordForwarder::wake()
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &ForwardingWorker::wake, Qt::QueuedConnection);
}

qint64 RecordForwarder::flush(QDeadlineTimer deadline)
{
    if (!m_worker)
        return 0;
    // The lock is taken before the step is requested, so the request number exists before the
    // worker can answer it.
    std::unique_lock lock(m_shared->mutex);
    const quint64 wanted = ++m_shared->flushWanted;
    QMetaObject::invokeMethod(m_worker, &ForwardingWorker::flushNow, Qt::QueuedConnection);
    const auto flushed = [&] { return m_shared->flushDone >= wanted; };
    bool done = true;
    // Without a deadline it waits until done; otherwise it waits at most the time left, clamped at
    // 0.
    if (deadline.isForever())
        m_shared->changed.wait(lock, flushed);
    else
        done = m_shared->changed.wait_for(
            lock, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)),
            flushed);
    // On timeout, the worker's current database wait is cut short so that the shutdown or next
    // step is not held up.
    if (!done)
        m_shared->interrupt = true;
    // Either way it returns the last published backlog, which may still be above 0.
    return m_shared->backlog;
}

qint64 RecordForwarder::backlog() const
{
    return m_shared->backlog;
}

#include "recordforwarder.moc"

QString RecordForwarder::configuredDatabase(const QString &given)
{
    // A non-empty argument wins; otherwise the setting is read and trimmed, so a blank value gives
    // empty.
    if (!given.isEmpty())
        return given;
    return SettingsStore::readValue(ApplicationName, QStringLiteral("JOURNAL"),
                                    QStringLiteral("Database"), {})
        .trimmed();
}
