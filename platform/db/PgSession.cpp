// The libpq connection of a PostgreSQL target's bulk load: the connection's items taken from the
// ODBC string, statements and COPY … FROM STDIN in blocking mode, a cancel from any thread.

#include "db/PgSession_p.h"

#include "db/ConnectionString.h"
#include "text/Ascii.h"

#include <libpq-fe.h>

#include <poll.h>

#include <atomic>
#include <mutex>

namespace zs::db {

std::vector<std::pair<std::string, std::string>> libpqParameters(const std::string& odbcString)
{
    std::string error;
    const auto cs = ConnectionString::parse(odbcString, error);
    if (!cs || !cs->get("Driver"))
        return {};
    const auto first = [&cs](std::initializer_list<const char*> keys) -> std::optional<std::string> {
        for (const char* k : keys)
            if (auto v = cs->get(k))
                return v;
        return std::nullopt;
    };
    const auto host = first({"Server", "Servername"});
    if (!host || host->empty())
        return {};
    std::vector<std::pair<std::string, std::string>> out{{"host", *host}};
    const auto add = [&](const char* name, std::initializer_list<const char*> keys) {
        if (auto v = first(keys); v && !v->empty())
            out.emplace_back(name, *v);
    };
    add("port", {"Port"});
    add("dbname", {"Database"});
    add("user", {"UID", "User", "Username"});
    add("password", {"PWD", "Password"});
    add("sslmode", {"SSLmode"});
    out.emplace_back("client_encoding", "UTF8");
    out.emplace_back("connect_timeout", "15"); // as the ODBC login's
    return out;
}

struct PgSession::Impl {
    PGconn* conn = nullptr;
    std::mutex cancelMutex; // guards cancelHandle against cancel() from another thread
    PGcancel* cancelHandle = nullptr;
    std::atomic<bool> busy{false};
    std::string source;
    /// The COPY left open for more rows, and its table and columns as sent.
    bool copying = false;
    std::string copyTarget;

    /// Ends the open COPY: `abandon` makes the server refuse its rows (a rollback follows).
    /// False with the server's refusal of the rows, or the broken link's error.
    bool endCopy(ErrorList& errors, const char* abandon = nullptr)
    {
        if (!copying)
            return true;
        copying = false;
        copyTarget.clear();
        const bool sent = PQputCopyEnd(conn, abandon) == 1;
        ErrorList own;
        const bool ok = finish(own);
        if (abandon)
            return true;
        errors.insert(errors.end(), own.begin(), own.end());
        if (ok && !sent) {
            fail(nullptr, errors);
            return false;
        }
        return ok;
    }

    /// True when the server has sent something during a COPY: it says nothing there but to
    /// refuse the rows (or a notice), so the rows still on their way would be thrown away.
    bool serverSpoke() const
    {
        pollfd p{PQsocket(conn), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    /// The error of `res` (or of the connection when it has none) appended to `errors`.
    void fail(const PGresult* res, ErrorList& errors) const
    {
        Error e;
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* severity = res ? PQresultErrorField(res, PG_DIAG_SEVERITY) : nullptr;
        e.sqlState = state ? state : PQstatus(conn) == CONNECTION_BAD ? "08006" : "";
        // The texts the ODBC driver gives for the same refusal.
        if (primary) {
            const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL);
            e.description = std::string(severity ? severity : "ERROR") + ": " + primary +
                            (detail ? std::string("\nDETAIL: ") + detail : std::string()) +
                            ";\nError while executing the query";
        } else {
            e.description = PQerrorMessage(conn);
            while (!e.description.empty() && (e.description.back() == '\n' || e.description.back() == ' '))
                e.description.pop_back();
            if (e.description.empty())
                e.description = "the statement could not be sent to the server";
        }
        e.source = source;
        e.kind = ErrorClass::Rejected;
        errors.push_back(std::move(e));
    }

    /// Reads every result of the statement sent; false with the first failure's error.
    bool finish(ErrorList& errors)
    {
        bool ok = true;
        while (PGresult* res = PQgetResult(conn)) {
            const ExecStatusType st = PQresultStatus(res);
            if (ok && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
                fail(res, errors);
                ok = false;
            }
            PQclear(res);
            if (st == PGRES_COPY_IN) // a COPY in a text of statements: nothing to send
                PQputCopyEnd(conn, "no rows here");
        }
        return ok;
    }

    struct Busy {
        std::atomic<bool>& b;
        explicit Busy(std::atomic<bool>& flag)
            : b(flag)
        {
            b = true;
        }
        ~Busy() { b = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
    };
};

PgSession::PgSession()
    : m_impl(std::make_unique<Impl>())
{}

PgSession::~PgSession()
{
    close();
}

bool PgSession::open(const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& source,
                     const std::string& runLock, ErrorList& errors)
{
    close();
    m_impl->source = source;
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : parameters) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        std::string why = conn ? PQerrorMessage(conn) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        if (conn)
            PQfinish(conn);
        errors.push_back(makeError(ErrorClass::Connect, why, source));
        return false;
    }
    m_impl->conn = conn;
    {
        std::lock_guard lock(m_impl->cancelMutex);
        m_impl->cancelHandle = PQgetCancel(conn);
    }
    // As on the ODBC connection: the server ends the work of a client that has gone. A server
    // older than 14 refuses the setting, which changes nothing else.
    ErrorList ignored;
    (void)execute("SET client_connection_check_interval = 1000", ignored);
    // This session writes the run's rows: the next run's wait must see it as it sees the
    // connection it serves.
    if (!runLock.empty() && !execute(runLock, errors)) {
        close();
        return false;
    }
    return true;
}

bool PgSession::isOpen() const
{
    return m_impl->conn != nullptr && PQstatus(m_impl->conn) == CONNECTION_OK;
}

void PgSession::close() noexcept
{
    {
        std::lock_guard lock(m_impl->cancelMutex);
        if (m_impl->cancelHandle)
            PQfreeCancel(m_impl->cancelHandle);
        m_impl->cancelHandle = nullptr;
    }
    if (m_impl->conn)
        PQfinish(m_impl->conn);
    m_impl->conn = nullptr;
    m_impl->copying = false;
    m_impl->copyTarget.clear();
}

bool PgSession::execute(const std::string& sql, ErrorList& errors)
{
    Impl::Busy busy(m_impl->busy);
    // The rows still open go first; a rollback throws them away instead.
    if (m_impl->copying) {
        const std::string_view word = text::trim(sql);
        if (text::equalsNoCase(word, "ROLLBACK"))
            (void)m_impl->endCopy(errors, "the transaction is rolled back");
        else if (!m_impl->endCopy(errors))
            return false;
    }
    if (!PQsendQuery(m_impl->conn, sql.c_str())) {
        m_impl->fail(nullptr, errors);
        return false;
    }
    return m_impl->finish(errors);
}

bool PgSession::copyIn(const std::string& table, const std::vector<std::string>& quotedColumns, const std::string& rows,
                       ErrorList& errors)
{
    std::string target = table + " (";
    for (std::size_t c = 0; c < quotedColumns.size(); ++c)
        target += (c ? "," : "") + quotedColumns[c];
    target += ")";
    Impl::Busy busy(m_impl->busy);
    PGconn* conn = m_impl->conn;
    // One COPY serves every batch of the same table and columns in a row: the server takes the
    // rows as they come, beside the reading of the next ones, and the COPY's own cost (a round
    // trip, the table opened) is paid once for them all.
    if (m_impl->copying && m_impl->copyTarget != target && !m_impl->endCopy(errors))
        return false;
    if (!m_impl->copying) {
        PGresult* res = PQexec(conn, ("COPY " + target + " FROM STDIN").c_str());
        if (PQresultStatus(res) != PGRES_COPY_IN) {
            m_impl->fail(res, errors);
            PQclear(res);
            (void)m_impl->finish(errors);
            return false;
        }
        PQclear(res);
        m_impl->copying = true;
        m_impl->copyTarget = std::move(target);
    }
    // Blocking mode: each call returns once libpq has taken the data. A failed send (the link
    // broken, the server done with the COPY) ends it and gives the server's result.
    static constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < rows.size(); at += kChunk) {
        if (PQputCopyData(conn, rows.data() + at, static_cast<int>(std::min(kChunk, rows.size() - at))) != 1) {
            if (m_impl->endCopy(errors))
                m_impl->fail(nullptr, errors);
            return false;
        }
    }
    if (m_impl->serverSpoke())
        return m_impl->endCopy(errors);
    return true;
}

bool PgSession::endCopy(ErrorList& errors)
{
    Impl::Busy busy(m_impl->busy);
    return m_impl->endCopy(errors);
}

void PgSession::cancel() noexcept
{
    std::lock_guard lock(m_impl->cancelMutex);
    if (m_impl->cancelHandle && m_impl->busy) {
        char why[256];
        (void)PQcancel(m_impl->cancelHandle, why, sizeof why);
    }
}

} // namespace zs::db
