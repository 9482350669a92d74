// A PostgreSQL connection through libpq whose every wait ends at a deadline or on request.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

struct PgFailure {
    enum class Kind {
        None,
        Transient, // the server is away, slow or busy: tried again later
        Refused,   // a reason that will not pass by itself: a password, a database, a permission
    };
    Kind kind = Kind::None;
    QString reason; // the operator's words for a refusal; empty for a transient failure
    QString detail; // the server's or the library's own words
};

class PgResult {
public:
    int rows() const;
    QByteArray value(int row, int column) const;
    bool isNull(int row, int column) const;
    qint64 number(int row, int column) const { return value(row, column).toLongLong(); }

private:
    friend class PgConnection;
    std::shared_ptr<pg_result> m_result;
};

using PgParameter = std::optional<QByteArray>; // std::nullopt is NULL

class PgConnection {
public:
    // Stopping from another thread ends the wait in progress within a few tens of milliseconds.
    explicit PgConnection(const std::atomic_bool *stop = nullptr);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // The reason a connection URI or key=value string is not accepted as the database setting, or
    // empty: a password in it is refused, since it belongs in ~/.pgpass or PGPASSWORD.
    static QString settingProblem(const QString &url);
    // The URI as it can be shown and used as a name: without any password.
    static QString displayName(const QString &url);

    bool connect(const QString &url, QDeadlineTimer deadline, PgFailure *failure);
    bool isConnected() const;
    void disconnect();
    // One statement with its values bound as parameters, in text form.
    std::optional<PgResult> exec(const QByteArray &sql, const std::vector<PgParameter> &parameters,
                                 QDeadlineTimer deadline, PgFailure *failure);
    std::optional<PgResult> exec(const QByteArray &sql, QDeadlineTimer deadline, PgFailure *failure)
    {
        return exec(sql, {}, deadline, failure);
    }

private:
    bool waitForSocket(bool forWriting, QDeadlineTimer deadline);
    bool stopped() const;
    void cancel();

    const std::atomic_bool *m_stop;
    pg_conn *m_connection = nullptr;
};
