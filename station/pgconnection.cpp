/*
 * Wraps libpq's asynchronous calls so that every wait polls the socket in short slices and gives
 * up at the caller's deadline or once the shared stop flag is set. connect drives PQconnectPoll
 * until the session is ready, and exec sends one parameterised statement, flushes it and drains
 * every result. Failures are sorted into Refused, with an operator reason, or Transient. Before a
 * session exists they are sorted by the words of the server's message, afterwards by SQLSTATE. A
 * lost or timed-out connection is dropped, so the next exec answers "non connesso" until connect
 * is called again.
 */
#include "pgconnection.h"

#include <QRegularExpression>

#include <libpq-fe.h>

#include <poll.h>

#include <chrono>

namespace {

// How often a wait looks whether it was asked to stop.
constexpr std::chrono::milliseconds StopCheckInterval{50};

// The server's first line, without its severity word.
QString firstLine(const char *text)
{
    // Only the first non-blank line is kept, so DETAIL and HINT lines that follow it are dropped.
    QString line = QString::fromUtf8(text).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    // libpq puts its own words ("connection to server at ... failed:") before the server's.
    for (const QLatin1String severity : {QLatin1String("FATAL:"), QLatin1String("ERROR:")})
        if (const qsizetype at = line.lastIndexOf(severity); at >= 0)
            line = line.mid(at + severity.size()).trimmed();
    return line;
}

// A refusal carries both the operator's reason and the server's own words.
PgFailure refused(const QString &reason, const QString &detail)
{
    return {PgFailure::Kind::Refused, reason, detail};
}

const QString PasswordReason =
    QStringLiteral("il server non accetta utente e password (~/.pgpass, PGPASSWORD o PGPASSFILE)");
const QString DatabaseReason = QStringLiteral("il database indicato non esiste");
const QString RoleReason = QStringLiteral("l'utente indicato non esiste sul server");
const QString PermissionReason =
    QStringLiteral("l'utente non ha i permessi necessari (CONNECT, CREATE, INSERT, SELECT)");
const QString HostReason =
    QStringLiteral("il server non accetta connessioni da questa postazione (pg_hba.conf)");

// Said by the server before the session exists, so without a SQLSTATE: recognised by its words.
PgFailure connectionFailure(pg_conn *connection)
{
    const QString detail = firstLine(PQerrorMessage(connection));
    const auto says = [&detail](const char *words) {
        return detail.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    // The password test comes first, and "authentication failed" also catches methods other than
    // password ones.
    if (PQconnectionNeedsPassword(connection) || says("password authentication failed") ||
        says("no password supplied") || says("authentication failed"))
        return refused(PasswordReason, detail);
    if (says("database \"") && says("does not exist"))
        return refused(DatabaseReason, detail);
    if (says("role \"") && says("does not exist"))
        return refused(RoleReason, detail);
    if (says("permission denied") || says("not permitted to log in"))
        return refused(PermissionReason, detail);
    if (says("no pg_hba.conf entry"))
        return refused(HostReason, detail);
    // Anything not recognised counts as transient and is tried again later.
    return {PgFailure::Kind::Transient, {}, detail};
}

PgFailure resultFailure(const pg_result *result, pg_conn *connection)
{
    // With no result there is no SQLSTATE, so the connection's own message stands in and the
    // failure ends up transient.
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString detail =
        firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    const QByteArray sqlState = state ? QByteArray(state) : QByteArray();
    // Class 28 is invalid authorization and 3D000 is a missing database. 42501 and 25006 are
    // checked before the broader 42 class, so a permission problem gets the permission reason
    // rather than the rejected-rows one.
    if (sqlState.startsWith("28"))
        return refused(PasswordReason, detail);
    if (sqlState == "3D000")
        return refused(DatabaseReason, detail);
    if (sqlState == "42501" || sqlState == "25006")
        return refused(PermissionReason, detail);
    if (sqlState.startsWith("22") || sqlState.startsWith("42"))
        return refused(QStringLiteral("il server non accetta le righe inviate"), detail);
    return {PgFailure::Kind::Transient, {}, detail};
}

} // namespace

int PgResult::rows() const
{
    return PQntuples(m_result.get());
}

QByteArray PgResult::value(int row, int column) const
{
    // The length is passed explicitly so embedded zero bytes survive. A NULL reads as an empty
    // array, which is why isNull exists.
    return QByteArray(PQgetvalue(m_result.get(), row, column),
                      PQgetlength(m_result.get(), row, column));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result.get(), row, column) != 0;
}

PgConnection::PgConnection(const std::atomic_bool *stop)
    : m_stop(stop)
{
}

PgConnection::~PgConnection()
{
    disconnect();
}

QString PgConnection::settingProblem(const QString &url)
{
    char *error = nullptr;
    // Accepts both a URI and a key=value string. On failure the error text is freed with
    // PQfreemem, and it may be null.
    PQconninfoOption *options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        const QString detail = error ? firstLine(error) : QString();
        PQfreemem(error);
        return QStringLiteral("L'indirizzo del database %1 non è valido: %2.").arg(url, detail);
    }
    bool password = false;
    // The option array ends at the entry with a null keyword.
    for (PQconninfoOption *option = options; option->keyword; ++option)
        if (qstrcmp(option->keyword, "password") == 0 && option->val && *option->val)
            password = true;
    PQconninfoFree(options);
    if (password)
        return QStringLiteral("L'indirizzo del database contiene una password: va tolta e messa in "
                              "~/.pgpass (oppure PGPASSWORD o PGPASSFILE).");
    return {};
}

QString PgConnection::displayName(const QString &url)
{
    // A password is refused before it could be shown; this only guards the name against one.
    static const QRegularExpression userPassword(QStringLiteral("(//[^/@:]*):[^/@]*@"));
    QString name = url;
    name.replace(userPassword, QStringLiteral("\\1@"));
    return name;
}

bool PgConnection::stopped() const
{
    // Without a flag the connection is never stopped from outside.
    return m_stop && m_stop->load();
}

bool PgConnection::isConnected() const
{
    return m_connection && PQstatus(m_connection) == CONNECTION_OK;
}

void PgConnection::disconnect()
{
    if (m_connection)
        PQfinish(m_connection);
    m_connection = nullptr;
}

bool PgConnection::waitForSocket(bool forWriting, QDeadlineTimer deadline)
{
    for (;;) {
        if (stopped() || deadline.hasExpired())
            return false;
        // Each poll lasts at most StopCheckInterval, so a stop request is seen within about 50 ms.
        // Any nonzero poll result, including an error, returns true and leaves the outcome to the
        // libpq call that follows.
        pollfd entry{PQsocket(m_connection), short(forWriting ? POLLOUT : POLLIN), 0};
        const auto slice = std::min<qint64>(StopCheckInterval.count(), deadline.remainingTime());
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(slice, 0)));
        if (ready != 0)
            return true;
    }
}

bool PgConnection::connect(const QString &url, QDeadlineTimer deadline, PgFailure *failure)
{
    disconnect();
    const QByteArray conninfo = url.toUtf8();
    // With expand_dbname set to 1, the dbname value is parsed as a whole connection string, so
    // every setting in url applies. The application name is used only if url sets none.
    const char *keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char *values[] = {conninfo.constData(), "k7programmer", nullptr};
    m_connection = PQconnectStartParams(keywords, values, 1);
    if (!m_connection || PQstatus(m_connection) == CONNECTION_BAD) {
        *failure = m_connection ? connectionFailure(m_connection)
                                : PgFailure{PgFailure::Kind::Transient, {}, {}};
        disconnect();
        return false;
    }
    // Right after PQconnectStartParams, libpq expects the caller to act as if the last poll had
    // asked to write.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED) {
            *failure = connectionFailure(m_connection);
            disconnect();
            return false;
        }
        if (!waitForSocket(status == PGRES_POLLING_WRITING, deadline)) {
            *failure = {PgFailure::Kind::Transient,
                        {},
                        QStringLiteral("il server non ha risposto in tempo")};
            disconnect();
            return false;
        }
        status = PQconnectPoll(m_connection);
    }
    // In non-blocking mode, sending and flushing never stall, and all waiting stays in
    // waitForSocket.
    PQsetnonblocking(m_connection, 1);
    return true;
}

void PgConnection::cancel()
{
    // The cancel request travels on a separate connection. Its error text is ignored, since the
    // connection is dropped straight afterwards.
    if (PGcancel *handle = PQgetCancel(m_connection)) {
        char error[256];
        PQcancel(handle, error, sizeof error);
        PQfreeCancel(handle);
    }
}

std::optional<PgResult> PgConnection::exec(const QByteArray &sql,
                                           const std::vector<PgParameter> &parameters,
                                           QDeadlineTimer deadline, PgFailure *failure)
{
    if (!isConnected()) {
        *failure = {PgFailure::Kind::Transient, {}, QStringLiteral("non connesso")};
        return std::nullopt;
    }
    std::vector<const char *> values;
    values.reserve(parameters.size());
    for (const PgParameter &parameter : parameters)
        values.push_back(parameter ? parameter->constData() : nullptr);
    if (!PQsendQueryParams(m_connection, sql.constData(), int(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        *failure = {PgFailure::Kind::Transient, {}, firstLine(PQerrorMessage(m_connection))};
        disconnect();
        return std::nullopt;
    }
    const auto gaveUp = [&] {
        cancel();
        *failure = {
            PgFailure::Kind::Transient, {}, QStringLiteral("il server non ha risposto in tempo")};
        disconnect();
        return std::nullopt;
    };
    int flushed = 1;
    // PQflush returns 1 while data is still queued, 0 when done and -1 on failure. A -1 is acted
    // on only after the results are read.
    while ((flushed = PQflush(m_connection)) == 1)
        if (!waitForSocket(true, deadline))
            return gaveUp();
    std::optional<PgResult> outcome;
    PgFailure error;
    // Results are read until PQgetResult gives null, as libpq requires before the next query. If
    // several succeed, the last one is kept; an error result is remembered instead.
    for (;;) {
        while (PQisBusy(m_connection)) {
            if (!waitForSocket(false, deadline))
                return gaveUp();
            if (!PQconsumeInput(m_connection)) {
                *failure = {
                    PgFailure::Kind::Transient, {}, firstLine(PQerrorMessage(m_connection))};
                disconnect();
                return std::nullopt;
            }
        }
        pg_result *raw = PQgetResult(m_connection);
        if (!raw)
            break;
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK ||
            status == PGRES_EMPTY_QUERY) {
            outcome.emplace();
            outcome->m_result.reset(raw, PQclear);
        } else {
            error = resultFailure(raw, m_connection);
            PQclear(raw);
        }
    }
    // A broken connection is dropped so that a later connect starts afresh.
    if (flushed < 0 || PQstatus(m_connection) != CONNECTION_OK) {
        *failure = {PgFailure::Kind::Transient, {}, firstLine(PQerrorMessage(m_connection))};
        disconnect();
        return std::nullopt;
    }
    // A statement error leaves the connection open, since the session itself is still usable.
    if (error.kind != PgFailure::Kind::None) {
        *failure = error;
        return std::nullopt;
    }
    // Neither a result nor an error counts as a transient failure, reported with the library's
    // message.
    if (!outcome)
        *failure = {PgFailure::Kind::Transient, {}, firstLine(PQerrorMessage(m_connection))};
    return outcome;
}
