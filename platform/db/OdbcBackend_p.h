#pragma once
// The ODBC backend, shared by the units that make it up: its core (handles, statements, reading,
// errors: OdbcBackend.cpp), its bulk inserts (OdbcBulk.cpp) and the PostgreSQL backend built on it
// (PgBackend.cpp). Wide-character calls throughout, so texts travel as UTF-16 and come back as
// UTF-8 whatever the process locale.

#include "db/Backend_p.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zs::db {

using WString = std::basic_string<SQLWCHAR>;

WString toWide(std::string_view s);
std::string toUtf8(const SQLWCHAR* w, std::size_t n);
std::string toUtf8(const WString& w);

/// Owns one ODBC handle.
class Handle {
  public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE h)
        : m_type(type)
        , m_h(h)
    {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept
        : m_type(o.m_type)
        , m_h(o.m_h)
    {
        o.m_h = SQL_NULL_HANDLE;
    }
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_type = o.m_type;
            m_h = o.m_h;
            o.m_h = SQL_NULL_HANDLE;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return m_h; }
    SQLSMALLINT type() const { return m_type; }
    void reset()
    {
        if (m_h != SQL_NULL_HANDLE)
            SQLFreeHandle(m_type, m_h);
        m_h = SQL_NULL_HANDLE;
    }

  private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_h = SQL_NULL_HANDLE;
};

/// Server databases through unixODBC: SQL Server (FreeTDS), Oracle, PostgreSQL or any other
/// driver. Rows go in multi-row inserts where the server takes them (SQL Server, SQLite), one
/// prepared single-row insert a row elsewhere.
class OdbcBackend : public Backend {
  public:
    ~OdbcBackend() override { OdbcBackend::close(); }

    bool open(const ConnectionTarget& target, bool create, ErrorList& errors) override;
    bool holdRunLock(std::int64_t key, ErrorList& errors) override;
    void close() noexcept override;
    bool execute(const std::string& sql, ErrorList& errors) override;
    bool executeSingle(const std::string& sql, ErrorList& errors) override;
    bool query(const std::string& sql, RecordSet& out, ErrorList& errors) override;
    bool describe(const std::string& table, std::vector<ColumnInfo>& out, ErrorList& errors) override;
    bool insert(const std::string& table, const std::vector<std::string>& quotedColumns,
                const std::vector<Value>& values, ErrorList& errors) override;
    bool insertRows(const std::string& table, const std::vector<std::string>& quotedColumns,
                    const std::vector<Value::Type>& types, const std::vector<Value>& values, std::size_t rowCount,
                    ErrorList& errors) override;
    bool tableNames(std::vector<std::string>& out, ErrorList& errors) override;
    Dialect dialect() const override { return m_dialect; }
    std::string quoteIdentifier(std::string_view name) const override;
    bool openReader(const std::string& sql, std::vector<ColumnInfo>& columns, ErrorList& errors) override;
    bool readRows(std::size_t maxRows, std::vector<Value>& values, std::size_t& rows, bool& end,
                  ErrorList& errors) override;
    void closeReader() noexcept override;
    void interrupt() noexcept override;
    void clearInterrupt() noexcept override {}

  protected:
    /// A prepared statement, kept while the same table, columns, kinds and row count follow.
    struct Prepared {
        Handle stmt;
        std::string table;
        std::vector<std::string> columns;
        std::vector<Value::Type> types;
        std::size_t rows = 0;
    };
    /// The buffers of one bound parameter; they must outlive SQLExecute.
    struct Param {
        SQLBIGINT i = 0;
        double d = 0;
        unsigned char b = 0;
        SQL_TIMESTAMP_STRUCT ts{};
        WString w;
        char digits[40] = {}; // a number or a date-time as ASCII text
        SQLLEN ind = 0;
    };

    /// Whether a call through the ODBC connection may run now; false with the reason. Any
    /// ODBC call may, here.
    virtual bool odbcInReach(ErrorList&) { return true; }

    /// `sql` prepared into `p` (its earlier statement dropped); false with the driver's errors.
    bool prepareText(Prepared& p, const std::string& sql, ErrorList& errors);
    /// Collects the diagnostics of the prepared statement `p` (or `what` when it gives none) and drops it.
    bool failPrepared(Prepared& p, const char* what, ErrorList& errors);
    /// Executes a prepared statement whose parameters are bound, open to interrupt().
    bool run(Prepared& p, ErrorList& errors);
    /// The class of a diagnostic of SQLSTATE `state` (`dead`: the connection is gone).
    static ErrorClass classify(const std::string& state, ErrorClass fallback, bool dead);

    const std::string& source() const { return m_source; }

    Prepared m_bulkFull;         // a full group of rows
    Prepared m_bulkTail;         // the last, shorter group
    std::vector<Param> m_params; // the bound parameters of the bulk insert under way

  private:
    bool prepareBulk(Prepared& p, const std::string& table, const std::vector<std::string>& columns, std::size_t rows,
                     ErrorList& errors);
    bool executeBulk(Prepared& p, const std::vector<Value::Type>& types, const Value* values, std::size_t count,
                     ErrorList& errors);
    static bool bindParam(SQLHSTMT h, SQLUSMALLINT n, const Value& v, Value::Type type, Param& p);
    static bool bindNative(SQLHSTMT h, SQLUSMALLINT n, const Value& v, Value::Type type, Param& p);

    SQLHSTMT stmt() const { return m_stmt.get(); }
    bool execDirect(const std::string& sql, ErrorList& errors);
    bool newStatement(ErrorList& errors);
    bool allocStatement(Handle& out, ErrorList& errors);
    void endStatement();
    bool failStatement(ErrorList& errors);
    bool connectionDead() const;
    void collectOr(const Handle& h, ErrorClass kind, const char* what, ErrorList& errors);
    void collect(const Handle& h, ErrorClass fallback, ErrorList& errors);
    std::string infoText(SQLUSMALLINT what);
    bool describeResult(std::vector<ColumnInfo>& columns, ErrorList& errors);
    bool readValue(SQLUSMALLINT col, Value::Type type, Value& out) { return readValue(stmt(), col, type, out); }
    static bool readValue(SQLHSTMT stmt, SQLUSMALLINT col, Value::Type type, Value& out);

    Handle m_env;
    Handle m_dbc;
    bool m_connected = false;
    std::mutex m_stmtMutex; // guards m_stmt against interrupt() from another thread
    Handle m_stmt;
    Handle m_reader; // the row reader's statement, fetched a batch at a time
    std::vector<Value::Type> m_readerTypes;
    SQLHSTMT m_running = SQL_NULL_HANDLE; // the prepared insert under way, for interrupt()
    Dialect m_dialect = Dialect::OtherOdbc;
    std::string m_source;
    std::string m_quote = "\"";
};

} // namespace zs::db
