// The ODBC backend's core: the environment, connection and statement handles, statements run
// directly or prepared, the row reader and the driver's diagnostics as errors.

#include "db/OdbcBackend_p.h"
#include "db/RunLock.h"
#include "db/SqlText.h"
#include "text/Ascii.h"
#include "text/Cp1252.h"

#include <algorithm>
#include <mutex>

namespace zs::db {

// Reads UTF-8 code points and emits UTF-16 units, splitting those at or above 0x10000 into a
// surrogate pair. For example, U+1F600 gives 0xF600 after the subtraction, then 0xD800 + 0x3D =
// 0xD83D and 0xDC00 + 0x200 = 0xDE00. No code point takes more UTF-16 units than its UTF-8 bytes,
// so reserving s.size() units is always enough.
WString toWide(std::string_view s)
{
    WString out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = text::nextCodePoint(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(cp));
        }
    }
    return out;
}

// `n` counts units, not bytes, and a zero unit does not stop the loop. A high surrogate followed
// by a low one joins into one code point: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. Any other unit, including a lone surrogate, goes to appendUtf8 as it stands.
std::string toUtf8(const SQLWCHAR* w, std::size_t n)
{
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        text::appendUtf8(out, cp);
    }
    return out;
}

std::string toUtf8(const WString& w)
{
    return toUtf8(w.data(), w.size());
}

namespace {

// `scale` matters only for NUMERIC and DECIMAL. NUMERIC(10,0) reads as Integer and NUMERIC(10,2)
// as Double. Every type not listed, including character, binary and time-of-day columns, falls to
// Text, which readValue fetches as wide text.
Value::Type typeFromSql(SQLSMALLINT t, SQLSMALLINT scale)
{
    switch (t) {
    case SQL_BIT:
        return Value::Type::Boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return Value::Type::Integer;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return scale == 0 ? Value::Type::Integer : Value::Type::Double;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return Value::Type::Double;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
        return Value::Type::DateTime;
    default:
        return Value::Type::Text;
    }
}

/// The query listing the tables and views of the schema that the connection's unqualified names
/// resolve to (PostgreSQL's current schema, the login's default schema on SQL Server, the
/// session's schema on Oracle); empty where the driver's own table list serves.
std::string currentSchemaTablesQuery(Dialect dialect)
{
    switch (dialect) {
    case Dialect::PostgreSql:
        return "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
               "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'v', 'm', 'p', 'f')";
    case Dialect::SqlServer:
        return "SELECT name FROM sys.objects WHERE schema_id = SCHEMA_ID() AND type IN ('U', 'V')";
    case Dialect::Oracle:
        return "SELECT object_name FROM all_objects WHERE owner = SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') "
               "AND object_type IN ('TABLE', 'VIEW')";
    // For Sqlite and OtherOdbc the empty result makes tableNames fall back to SQLTables.
    default:
        return {};
    }
}

} // namespace

bool OdbcBackend::open(const ConnectionTarget& target, bool, ErrorList& errors)
{
    // Reopening first releases every handle of the previous connection.
    close();
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        errors.push_back(makeError(ErrorClass::Connect, "the ODBC driver manager could not be started", "ODBC"));
        return false;
    }
    m_env = Handle(SQL_HANDLE_ENV, env);
    // The ODBC 3 version is set on the environment before a connection handle is allocated on it;
    // the driver manager wants the version settled first.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        collect(m_env, ErrorClass::Connect, errors);
        return false;
    }
    m_dbc = Handle(SQL_HANDLE_DBC, dbc);
    // A server that does not answer must not hold the engine for ever.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    // The target's string passes through withDriverDefaults and then becomes UTF-16 for the wide
    // call. The completed string the driver writes into `out` is not used afterwards.
    WString in = toWide(withDriverDefaults(target.odbcString));
    SQLWCHAR out[2048];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, in.data(), static_cast<SQLSMALLINT>(in.size()), out,
                                           static_cast<SQLSMALLINT>(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // With the Connect class, classify turns the driver manager's own refusals (IM…, 01S00,
        // 01000) into BadArgument. The generic message is added only when the list is empty as a
        // whole.
        collect(m_dbc, ErrorClass::Connect, errors);
        if (errors.empty())
            errors.push_back(makeError(ErrorClass::Connect, "the ODBC connection could not be opened", "ODBC"));
        m_dbc.reset();
        m_env.reset();
        return false;
    }
    // This is set before the infoText calls and the session setting below, so later diagnostics
    // can ask whether the connection has died.
    m_connected = true;
    const std::string dbms = infoText(SQL_DBMS_NAME);
    m_source = "ODBC " + infoText(SQL_DRIVER_NAME);
    m_quote = infoText(SQL_IDENTIFIER_QUOTE_CHAR);
    // A driver that cannot quote identifiers reports a blank, and a failed info call gives an
    // empty text. Both fall back to the double quote, so m_quote is never empty once open
    // succeeds.
    if (m_quote.empty() || m_quote == " ")
        m_quote = "\"";
    // The DBMS name is matched by lower-case substring, first match wins. For example, "Microsoft
    // SQL Server" contains "sql server" and gives SqlServer.
    const std::string d = text::lowerAscii(dbms);
    if (d.find("postgres") != std::string::npos)
        m_dialect = Dialect::PostgreSql;
    else if (d.find("sql server") != std::string::npos)
        m_dialect = Dialect::SqlServer;
    else if (d.find("oracle") != std::string::npos)
        m_dialect = Dialect::Oracle;
    else if (d.find("sqlite") != std::string::npos)
        m_dialect = Dialect::Sqlite;
    else
        m_dialect = Dialect::OtherOdbc;
    if (m_dialect == Dialect::PostgreSql) {
        // The server ends the work of a client that has gone (killed, its host lost) instead
        // of running it on to its commit behind the next run's back. A server older than 14
        // knows no such setting: its refusal changes nothing else.
        ErrorList ignored;
        (void)execute("SET client_connection_check_interval = 1000", ignored);
    }
    return true;
}

bool OdbcBackend::holdRunLock(std::int64_t key, ErrorList& errors)
{
    // Dialects for which runLockStatements has nothing succeed without taking any lock.
    const auto statements = runLockStatements(m_dialect, key);
    if (!statements)
        return true;
    return execute(statements->share, errors);
}

void OdbcBackend::close() noexcept
{
    // Order: the reader and the current statement first, then the statements in m_bulkFull and
    // m_bulkTail, then the connection, then the environment. ODBC frees a handle only after those
    // allocated on it are gone.
    closeReader();
    {
        std::lock_guard lock(m_stmtMutex);
        m_stmt.reset();
    }
    m_bulkFull = {};
    m_bulkTail = {};
    if (m_connected)
        SQLDisconnect(m_dbc.get());
    m_connected = false;
    m_dbc.reset();
    m_env.reset();
}

bool OdbcBackend::execute(const std::string& sql, ErrorList& errors)
{
    // Each call allocates a fresh statement that replaces m_stmt. execDirect accepts SQL_NO_DATA,
    // for example an UPDATE that matched no rows.
    if (!newStatement(errors) || !execDirect(sql, errors))
        return false;
    // Later results of a batch may hold the error of a later statement.
    for (SQLRETURN rc = SQLMoreResults(stmt()); rc != SQL_NO_DATA; rc = SQLMoreResults(stmt())) {
        if (!SQL_SUCCEEDED(rc))
            return failStatement(errors);
    }
    endStatement();
    return true;
}

bool OdbcBackend::executeSingle(const std::string& sql, ErrorList& errors)
{
    if (!odbcInReach(errors))
        return false;
    // The driver may split a text into statements itself: refused before it sees one that
    // holds more than one; then prepared and executed as one statement.
    if (!holdsOneStatement(sql)) {
        errors.push_back(makeError(ErrorClass::Rejected, "the text must hold exactly one statement", "ODBC"));
        return false;
    }
    Prepared p;
    return prepareText(p, sql, errors) && run(p, errors);
}

bool OdbcBackend::query(const std::string& sql, RecordSet& out, ErrorList& errors)
{
    if (!odbcInReach(errors))
        return false;
    // All rows are gathered in memory before `out` is assigned. On any failure, the rows read so
    // far are dropped and `out` keeps its old contents.
    if (!newStatement(errors) || !execDirect(sql, errors))
        return false;
    std::vector<ColumnInfo> columns;
    if (!describeResult(columns, errors))
        return false;
    std::vector<std::vector<Value>> rows;
    for (SQLRETURN rc = SQLFetch(stmt()); rc != SQL_NO_DATA; rc = SQLFetch(stmt())) {
        if (!SQL_SUCCEEDED(rc))
            return failStatement(errors);
        std::vector<Value> row;
        row.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Value v;
            // Columns are read in ascending order, 1-based, because SQLGetData is read column by
            // column on the fetched row.
            if (!readValue(static_cast<SQLUSMALLINT>(i + 1), columns[i].type, v))
                return failStatement(errors);
            row.push_back(std::move(v));
        }
        rows.push_back(std::move(row));
    }
    endStatement();
    out = RecordSet(std::move(columns), std::move(rows));
    return true;
}

bool OdbcBackend::describe(const std::string& table, std::vector<ColumnInfo>& out, ErrorList& errors)
{
    // `table` goes into the text as given, so a name that needs quoting must arrive quoted. `1=0`
    // yields no rows but still a described result.
    if (!newStatement(errors) || !execDirect("select * from " + table + " where 1=0", errors))
        return false;
    if (!describeResult(out, errors))
        return false;
    endStatement();
    return true;
}

bool OdbcBackend::tableNames(std::vector<std::string>& out, ErrorList& errors)
{
    if (!odbcInReach(errors))
        return false;
    if (!newStatement(errors))
        return false;
    // Only the tables that the connection's unqualified names reach count: a table of the
    // same name in another schema is not the one the statements would read or write.
    const std::string own = currentSchemaTablesQuery(m_dialect);
    SQLRETURN rc = SQL_SUCCESS;
    if (!own.empty()) {
        if (!execDirect(own, errors))
            return false;
    } else {
        // With all patterns null, SQLTables lists every table the driver reports. Its result
        // carries TABLE_NAME in column 3; the own-schema queries return the name in column 1.
        rc = SQLTablesW(stmt(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        if (!SQL_SUCCEEDED(rc))
            return failStatement(errors);
    }
    const SQLUSMALLINT nameColumn = own.empty() ? 3 : 1;
    out.clear();
    while ((rc = SQLFetch(stmt())) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc))
            return failStatement(errors);
        Value v;
        if (!readValue(nameColumn, Value::Type::Text, v))
            return failStatement(errors);
        out.push_back(v.toString());
    }
    endStatement();
    return true;
}

std::string OdbcBackend::quoteIdentifier(std::string_view name) const
{
    // Uses the first character of m_quote on both sides.
    const char q = m_quote.front();
    return quoteSql(name, q, q);
}

bool OdbcBackend::openReader(const std::string& sql, std::vector<ColumnInfo>& columns, ErrorList& errors)
{
    if (!odbcInReach(errors))
        return false;
    closeReader();
    // On success the statement holds an open cursor. Its column types are kept for readRows, which
    // fetches without describing again.
    if (!newStatement(errors) || !execDirect(sql, errors) || !describeResult(columns, errors))
        return false;
    m_readerTypes.clear();
    for (const ColumnInfo& c : columns)
        m_readerTypes.push_back(c.type);
    std::lock_guard lock(m_stmtMutex);
    // Moving the cursor out of m_stmt lets later execute or query calls allocate their own
    // statements without closing it. The mutex keeps interrupt from seeing a half-moved handle.
    m_reader = std::move(m_stmt);
    return true;
}

bool OdbcBackend::readRows(std::size_t maxRows, std::vector<Value>& values, std::size_t& rows, bool& end,
                           ErrorList& errors)
{
    // With no reader open, the call succeeds with zero rows and end set.
    rows = 0;
    end = true;
    const SQLHSTMT h = m_reader.get();
    if (h == SQL_NULL_HANDLE)
        return true;
    const std::size_t n = m_readerTypes.size();
    // `values` is a flat row-major buffer that may grow but never shrinks: column c of row r is at
    // r*n + c. For example, maxRows 100 and 3 columns need 300 values, and row 2 starts at index
    // 6.
    if (values.size() < maxRows * n)
        values.resize(maxRows * n);
    {
        std::lock_guard lock(m_stmtMutex);
        m_running = h; // open to interrupt() while a batch is read
    }
    bool ok = true;
    while (rows < maxRows) {
        const SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA)
            break;
        Value* row = values.data() + rows * n;
        // After a failed fetch no column is read; the check below then ends the batch.
        for (std::size_t i = 0; ok && SQL_SUCCEEDED(rc) && i < n; ++i)
            ok = readValue(h, static_cast<SQLUSMALLINT>(i + 1), m_readerTypes[i], row[i]);
        if (!SQL_SUCCEEDED(rc) || !ok) {
            ok = false;
            break;
        }
        ++rows;
    }
    {
        std::lock_guard lock(m_stmtMutex);
        m_running = SQL_NULL_HANDLE;
    }
    if (!ok) {
        // The reader's diagnostics must be collected before closeReader drops its handle.
        collectOr(m_reader, ErrorClass::Rejected, "the rows could not be read", errors);
        closeReader();
        return false;
    }
    // A short batch means the cursor is exhausted. When exactly maxRows rows remained, end stays
    // false and the next call returns 0 rows with end set. With maxRows 0, end is false and the
    // reader stays open.
    end = rows < maxRows;
    if (end)
        closeReader();
    return true;
}

void OdbcBackend::closeReader() noexcept
{
    std::lock_guard lock(m_stmtMutex);
    m_reader.reset();
}

void OdbcBackend::interrupt() noexcept
{
    // Both statement resets and this cancel take the mutex, so the current statement is not freed
    // while SQLCancel uses it. m_running covers a prepared statement or a reader batch in
    // progress.
    std::lock_guard lock(m_stmtMutex);
    if (m_stmt.get() != SQL_NULL_HANDLE)
        SQLCancel(m_stmt.get());
    if (m_running != SQL_NULL_HANDLE)
        SQLCancel(m_running);
}

bool OdbcBackend::prepareText(Prepared& p, const std::string& sql, ErrorList& errors)
{
    // The handle belongs to `p`, not m_stmt, so it survives other statements run between
    // executions. Any earlier preparation in `p` is dropped first.
    p.stmt.reset();
    if (!allocStatement(p.stmt, errors))
        return false;
    WString text = toWide(sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(p.stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size()))))
        return failPrepared(p, "the statement failed", errors);
    return true;
}

/// Collects the diagnostics of the prepared statement `p` (or `what` when it gives none) and drops it.
bool OdbcBackend::failPrepared(Prepared& p, const char* what, ErrorList& errors)
{
    // Diagnostics are read before the handle is dropped, since they live on it.
    collectOr(p.stmt, ErrorClass::Rejected, what, errors);
    p.stmt.reset();
    return false;
}

/// Executes a prepared statement whose parameters are bound, open to interrupt().
bool OdbcBackend::run(Prepared& p, ErrorList& errors)
{
    const SQLHSTMT h = p.stmt.get();
    {
        std::lock_guard lock(m_stmtMutex);
        m_running = h;
    }
    const SQLRETURN rc = SQLExecute(h);
    {
        std::lock_guard lock(m_stmtMutex);
        m_running = SQL_NULL_HANDLE;
    }
    // SQL_NO_DATA counts as success, as with an UPDATE that touched no rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        return failPrepared(p, "the statement failed", errors);
    }
    // Closing the cursor, not freeing the handle, keeps the preparation and its bindings so `p`
    // can be executed again.
    SQLFreeStmt(h, SQL_CLOSE);
    return true;
}

/// Runs `sql` on the current statement; false, with the statement's errors, when refused.
bool OdbcBackend::execDirect(const std::string& sql, ErrorList& errors)
{
    WString text = toWide(sql);
    const SQLRETURN rc = SQLExecDirectW(stmt(), text.data(), static_cast<SQLINTEGER>(text.size()));
    // failStatement always returns false, so a refusal yields false after its errors are
    // collected.
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || failStatement(errors);
}

bool OdbcBackend::newStatement(ErrorList& errors)
{
    // The handle is allocated outside the lock. Only the swap, which drops the previous m_stmt,
    // happens under it.
    Handle h;
    if (!allocStatement(h, errors))
        return false;
    std::lock_guard lock(m_stmtMutex);
    m_stmt = std::move(h);
    return true;
}

/// A new statement handle on the connection, in `out`; false, with the reason, when none can be had.
bool OdbcBackend::allocStatement(Handle& out, ErrorList& errors)
{
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc.get(), &h))) {
        // A connection that cannot give a statement is taken as lost unless its diagnostics say
        // otherwise.
        collectOr(m_dbc, ErrorClass::ConnectionLost, "no statement could be started", errors);
        return false;
    }
    out = Handle(SQL_HANDLE_STMT, h);
    return true;
}

void OdbcBackend::endStatement()
{
    std::lock_guard lock(m_stmtMutex);
    m_stmt.reset();
}

bool OdbcBackend::failStatement(ErrorList& errors)
{
    // Collection must come before endStatement, which drops the handle holding the diagnostics.
    collectOr(m_stmt, ErrorClass::Rejected, "the statement failed", errors);
    endStatement();
    return false;
}

bool OdbcBackend::connectionDead() const
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    // If the driver cannot answer, the connection is taken as alive.
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        return false;
    return dead == SQL_CD_TRUE;
}

/// The diagnostics of `h`, or one error of class `kind` saying `what` when it gives none.
void OdbcBackend::collectOr(const Handle& h, ErrorClass kind, const char* what, ErrorList& errors)
{
    // As in open, the fallback message is added only when the whole list is empty, not merely when
    // `h` gave nothing.
    collect(h, kind, errors);
    if (errors.empty())
        errors.push_back(makeError(kind, what, m_source));
}

/// Appends the diagnostics of `h`, each classified by its SQLSTATE.
void OdbcBackend::collect(const Handle& h, ErrorClass fallback, ErrorList& errors)
{
    // Whether the connection died is asked once for all records. It is not asked during a connect,
    // where no working connection exists to test.
    const bool dead = fallback != ErrorClass::Connect && m_connected && connectionDead();
    for (SQLSMALLINT i = 1;; ++i) {
        // A SQLSTATE is five characters; the sixth unit holds the terminator.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024];
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(h.type(), h.get(), i, state, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        Error e;
        e.sqlState = toUtf8(state, 5);
        e.nativeError = native;
        // `len` is the full message length in characters and may exceed the buffer. It is clamped
        // to the 1023 units that fit before the terminator.
        e.description = toUtf8(message, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)),
                                                              std::size(message) - 1));
        while (!e.description.empty() && (e.description.back() == '\n' || e.description.back() == ';'))
            e.description.pop_back();
        e.source = m_source.empty() ? "ODBC" : m_source;
        e.kind = classify(e.sqlState, fallback, dead);
        // SQLSTATE class 23 (integrity constraint violation) on a rejected statement gets
        // kErrIntegrity; every other error gets its class's default number.
        e.number =
            e.kind == ErrorClass::Rejected && e.sqlState.starts_with("23") ? kErrIntegrity : defaultNumber(e.kind);
        errors.push_back(std::move(e));
    }
}

ErrorClass OdbcBackend::classify(const std::string& state, ErrorClass fallback, bool dead)
{
    // During a connect, only the Connect or BadArgument class is returned; a communication state
    // there still means the connection could not be opened.
    if (fallback == ErrorClass::Connect) {
        // The driver manager's own refusals: no such driver or data source, a driver
        // library that cannot be loaded ("01000"), a bad attribute.
        if (state.starts_with("IM") || state == "01S00" || state == "01000")
            return ErrorClass::BadArgument;
        return ErrorClass::Connect;
    }
    // Checks run in order, so a dead connection outranks timeout and cancel states. For example,
    // "08S01" with fallback Rejected gives ConnectionLost, while "HY008" on a live connection
    // gives Cancelled.
    if (dead || state.starts_with("08") || state.starts_with("57P") || state == "40001" || state == "40P01")
        return ErrorClass::ConnectionLost;
    if (state == "HYT00" || state == "HYT01" || state == "57014")
        return ErrorClass::Timeout;
    if (state == "HY008")
        return ErrorClass::Cancelled;
    return fallback;
}

std::string OdbcBackend::infoText(SQLUSMALLINT what)
{
    SQLWCHAR buf[256] = {};
    SQLSMALLINT len = 0;
    // The buffer length is passed in bytes (512) and `len` comes back in bytes. It is halved to
    // units and clamped to 255. A failed call gives an empty text.
    if (!SQL_SUCCEEDED(SQLGetInfoW(m_dbc.get(), what, buf, sizeof buf, &len)))
        return {};
    return toUtf8(buf, std::min<std::size_t>(static_cast<std::size_t>(len) / sizeof(SQLWCHAR), std::size(buf) - 1));
}

bool OdbcBackend::describeResult(std::vector<ColumnInfo>& columns, ErrorList& errors)
{
    SQLSMALLINT n = 0;
    // A statement without a result set gives zero columns and succeeds with an empty list.
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt(), &n)))
        return failStatement(errors);
    columns.clear();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(stmt(), i, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLen, &type,
                                           &size, &scale, &nullable)))
            return failStatement(errors);
        // The name length is in characters and is clamped to the 255 that fit beside the
        // terminator.
        columns.push_back({toUtf8(name, std::min<std::size_t>(static_cast<std::size_t>(nameLen), std::size(name) - 1)),
                           typeFromSql(type, scale)});
    }
    return true;
}

bool OdbcBackend::readValue(SQLHSTMT stmt, SQLUSMALLINT col, Value::Type type, Value& out)
{
    SQLLEN ind = 0;
    switch (type) {
    case Value::Type::Integer:
    case Value::Type::Boolean: {
        SQLBIGINT v = 0;
        // Integers and booleans are both fetched as signed 64-bit; a boolean is true for any
        // non-zero value.
        if (!SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_SBIGINT, &v, sizeof v, &ind)))
            return false;
        out = ind == SQL_NULL_DATA           ? Value()
              : type == Value::Type::Boolean ? Value(v != 0)
                                             : Value(static_cast<std::int64_t>(v));
        return true;
    }
    case Value::Type::Double: {
        double v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_DOUBLE, &v, sizeof v, &ind)))
            return false;
        out = ind == SQL_NULL_DATA ? Value() : Value(v);
        return true;
    }
    case Value::Type::DateTime: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind)))
            return false;
        // Fractions of a second in the timestamp are dropped.
        out = ind == SQL_NULL_DATA ? Value()
                                   : Value(time::DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
        return true;
    }
    default: {
        WString text;
        SQLWCHAR buf[1024];
        // Text is fetched in pieces: the driver returns SQL_SUCCESS_WITH_INFO while more remains.
        // `ind` gives the bytes still outstanding, or SQL_NO_TOTAL. For a 3000-character value,
        // ind goes 6000, 3954, 1908 bytes, and the pieces are 1023, 1023 and 954 units; the last
        // comes with SQL_SUCCESS.
        while (true) {
            const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return false;
            if (ind == SQL_NULL_DATA) {
                out = Value();
                return true;
            }
            const std::size_t capacity = std::size(buf) - 1;
            const std::size_t got = (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > capacity)
                                        ? capacity
                                        : static_cast<std::size_t>(ind) / sizeof(SQLWCHAR);
            text.append(buf, got);
            if (rc == SQL_SUCCESS)
                break;
        }
        // The pieces are joined before conversion, so a surrogate pair split between two pieces
        // still forms one code point.
        out = Value(toUtf8(text));
        return true;
    }
    }
}

} // namespace zs::db
