// The PostgreSQL backend: the ODBC backend, whose batches of rows go to the server in one of two
// ways. A transaction in which nothing but its BEGIN has run when its first rows come moves to a
// libpq session of its own (PgSession), where its rows go through COPY … FROM STDIN and its later
// statements and its end follow them. Any other batch (no transaction, one already in use, a
// string that names no server libpq can reach) goes as one ODBC statement, the column's values
// as arrays spread into rows by unnest(). On any other server it is the plain ODBC backend.

#include "db/OdbcBackend_p.h"
#include "db/PgSession_p.h"
#include "db/PgText_p.h"
#include "db/RunLock.h"
#include "db/SqlText.h"
#include "text/Ascii.h"

#include <memory>

namespace zs::db {

namespace {

class PgBackend final : public OdbcBackend {
  public:
    ~PgBackend() override { PgBackend::close(); }

    bool open(const ConnectionTarget& target, bool create, ErrorList& errors) override;
    bool holdRunLock(std::int64_t key, ErrorList& errors) override;
    void close() noexcept override;
    bool execute(const std::string& sql, ErrorList& errors) override;
    bool insertRows(const std::string& table, const std::vector<std::string>& quotedColumns,
                    const std::vector<Value::Type>& types, const std::vector<Value>& values, std::size_t rowCount,
                    ErrorList& errors) override;
    bool insertArrays(const std::string& table, const std::vector<std::string>& quotedColumns,
                      const std::vector<Value::Type>& types, ArrayBatch& batch, const Value* values, std::size_t rows,
                      ErrorList& errors) override;
    bool endRows(ErrorList& errors) override { return m_tx != Tx::Copy || onSession(m_pg.endCopy(errors), errors); }
    void interrupt() noexcept override;

  private:
    /// Where this connection's transaction stands: none, begun with nothing run in it yet, in
    /// use, or handed over to the libpq session (its rows go through COPY).
    enum class Tx { None, Fresh, Used, Copy };
    static Tx used(Tx t) { return t == Tx::None ? Tx::None : Tx::Used; }

    bool odbcInReach(ErrorList& errors) override;
    void takeOverTransaction(ErrorList& errors);
    bool onSession(bool ok, ErrorList& errors);
    bool prepareArrays(Prepared& p, const std::string& table, const std::vector<std::string>& quotedColumns,
                       const std::vector<Value::Type>& types, ErrorList& errors);
    std::vector<std::string> declaredArrayTypes(const std::string& table,
                                                const std::vector<std::string>& quotedColumns);
    bool bindArrays(Prepared& p, ArrayBatch& batch, std::size_t columns, ErrorList& errors);
    static std::string storedName(const std::string& written);

    ArrayBatch m_arrayBatch; // the rows insertRows() writes as arrays
    PgSession m_pg;          // opened at the first transaction whose rows go through COPY
    std::string m_odbcString;
    std::string m_runLockShare; // the run lock this session holds, taken by the libpq session too
    Tx m_tx = Tx::None;
};

bool PgBackend::open(const ConnectionTarget& target, bool create, ErrorList& errors)
{
    if (!OdbcBackend::open(target, create, errors))
        return false;
    m_odbcString = target.odbcString;
    return true;
}

bool PgBackend::holdRunLock(std::int64_t key, ErrorList& errors)
{
    const auto statements = runLockStatements(dialect(), key);
    if (!OdbcBackend::holdRunLock(key, errors))
        return false;
    if (!statements)
        return true;
    m_runLockShare = statements->share;
    // A libpq session kept from an earlier transaction takes it too, as a new one would.
    return !m_pg.isOpen() || onSession(m_pg.execute(m_runLockShare, errors), errors);
}

void PgBackend::close() noexcept
{
    m_runLockShare.clear();
    m_pg.close();
    m_tx = Tx::None;
    OdbcBackend::close();
}

bool PgBackend::execute(const std::string& sql, ErrorList& errors)
{
    const std::string_view word = text::trim(sql);
    const bool ends = text::equalsNoCase(word, "COMMIT") || text::equalsNoCase(word, "ROLLBACK");
    if (m_tx == Tx::Copy) {
        const bool ok = onSession(m_pg.execute(sql, errors), errors);
        if (ends) {
            // A COMMIT that an open COPY's refusal kept from the server: the transaction
            // ends here all the same, never left open for the next one.
            if (!ok && m_pg.isOpen()) {
                ErrorList ignored;
                (void)m_pg.execute("ROLLBACK", ignored);
            }
            m_tx = Tx::None;
        }
        return ok;
    }
    m_tx = text::equalsNoCase(word, "BEGIN") ? Tx::Fresh : ends ? Tx::None : used(m_tx);
    return OdbcBackend::execute(sql, errors);
}

bool PgBackend::insertRows(const std::string& table, const std::vector<std::string>& quotedColumns,
                           const std::vector<Value::Type>& types, const std::vector<Value>& values,
                           std::size_t rowCount, ErrorList& errors)
{
    const std::size_t n = quotedColumns.size();
    if (dialect() != Dialect::PostgreSql || n == 0 || rowCount == 0)
        return OdbcBackend::insertRows(table, quotedColumns, types, values, rowCount, errors);
    buildCopyRows(values.data(), n, rowCount, m_arrayBatch.copy);
    return insertArrays(table, quotedColumns, types, m_arrayBatch, values.data(), rowCount, errors);
}

/// In a transaction handed to the libpq session the batch goes through COPY; otherwise in one
/// statement with one parameter a column: each an array of the column's values, spread into rows
/// by unnest() on the server. One round trip and one statement a batch, whatever its size.
bool PgBackend::insertArrays(const std::string& table, const std::vector<std::string>& quotedColumns,
                             const std::vector<Value::Type>& types, ArrayBatch& batch, const Value* values,
                             std::size_t rows, ErrorList& errors)
{
    if (dialect() != Dialect::PostgreSql)
        return Backend::insertArrays(table, quotedColumns, types, batch, values, rows, errors);
    if (m_tx == Tx::Fresh)
        takeOverTransaction(errors);
    if (m_tx == Tx::Copy)
        return onSession(m_pg.copyIn(table, quotedColumns, batch.copy, errors), errors);
    if (!errors.empty())
        return false;
    m_tx = used(m_tx);
    const std::size_t n = quotedColumns.size();
    buildArrayBatch(values, n, rows, batch);
    Prepared& p = m_bulkFull;
    if (p.stmt.get() == SQL_NULL_HANDLE || p.rows != 0 || p.table != table || p.columns != quotedColumns ||
        p.types != types) {
        if (!prepareArrays(p, table, quotedColumns, types, errors))
            return false;
    }
    return bindArrays(p, batch, n, errors) && run(p, errors);
}

/// Prepares into `p` the insert of `table`'s `quotedColumns` from one array parameter a column.
bool PgBackend::prepareArrays(Prepared& p, const std::string& table, const std::vector<std::string>& quotedColumns,
                              const std::vector<Value::Type>& types, ErrorList& errors)
{
    const auto arrayType = [](Value::Type t) {
        switch (t) {
        case Value::Type::Integer:
            return "bigint[]";
        case Value::Type::Double:
            return "float8[]";
        case Value::Type::DateTime:
            return "timestamp[]";
        case Value::Type::Boolean:
            return "boolean[]";
        default:
            return "text[]";
        }
    };
    const std::vector<std::string> declared = declaredArrayTypes(table, quotedColumns);
    std::string sql = "insert into " + table + " (";
    std::string unnest;
    for (std::size_t c = 0; c < quotedColumns.size(); ++c) {
        sql += (c ? "," : "") + quotedColumns[c];
        unnest += std::string(c ? "," : "") + "?::" + (declared[c].empty() ? arrayType(types[c]) : declared[c]);
    }
    sql += ") select * from unnest(" + unnest + ")";
    if (!prepareText(p, sql, errors))
        return false;
    p.table = table;
    p.columns = quotedColumns;
    p.types = types;
    p.rows = 0;
    return true;
}

/// The array types of the columns' own types ("numeric(10,2)[]"), so the server reads every
/// element as the column takes it (a boolean reported as text, a numeric never through a
/// double); empty for a column the catalog does not show.
std::vector<std::string> PgBackend::declaredArrayTypes(const std::string& table,
                                                       const std::vector<std::string>& quotedColumns)
{
    std::vector<std::string> declared(quotedColumns.size());
    RecordSet rs;
    ErrorList ignored;
    if (!query("select a.attname, format_type(a.atttypid, a.atttypmod) from pg_attribute a where "
               "a.attrelid = to_regclass(" +
                   sqlLiteral(table) + ") and a.attnum > 0 and not a.attisdropped",
               rs, ignored))
        return declared;
    for (; !rs.eof(); rs.moveNext()) {
        const std::string name = rs.value(std::size_t{0}).toString();
        for (std::size_t c = 0; c < quotedColumns.size(); ++c)
            if (storedName(quotedColumns[c]) == name)
                declared[c] = rs.value(std::size_t{1}).toString() + "[]";
    }
    return declared;
}

/// Binds the batch's array literals as the parameters of `p`: an ASCII one as it stands, any
/// other as UTF-16.
bool PgBackend::bindArrays(Prepared& p, ArrayBatch& batch, std::size_t columns, ErrorList& errors)
{
    m_params.resize(columns);
    const SQLHSTMT h = p.stmt.get();
    for (std::size_t c = 0; c < columns; ++c) {
        Param& q = m_params[c];
        const std::string& a = batch.arrays[c];
        SQLRETURN rc;
        if (batch.ascii[c]) {
            q.ind = static_cast<SQLLEN>(a.size());
            rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                  a.size(), 0, const_cast<char*>(a.data()), q.ind, &q.ind);
        } else {
            q.w = toWide(a);
            q.ind = static_cast<SQLLEN>(q.w.size() * sizeof(SQLWCHAR));
            rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR,
                                  q.w.size(), 0, q.w.data(), q.ind, &q.ind);
        }
        if (!SQL_SUCCEEDED(rc)) {
            return failPrepared(p, "a value could not be bound", errors);
        }
    }
    return true;
}

void PgBackend::interrupt() noexcept
{
    OdbcBackend::interrupt();
    m_pg.cancel();
}

/// A transaction in which nothing but its BEGIN has run moves to the libpq session, where
/// its rows, its later statements and its end go. Where that session cannot be had (a DSN,
/// a server it cannot reach), the transaction stays here and the rows go as arrays; an
/// error is left only when the ODBC transaction is no longer there to go on with.
void PgBackend::takeOverTransaction(ErrorList& errors)
{
    m_tx = Tx::Used;
    if (!m_pg.isOpen()) {
        const auto parameters = libpqParameters(m_odbcString);
        ErrorList ignored;
        if (parameters.empty() || !m_pg.open(parameters, source(), m_runLockShare, ignored))
            return;
    }
    if (!execute("ROLLBACK", errors))
        return;
    m_tx = Tx::Copy;
    if (!onSession(m_pg.execute("BEGIN", errors), errors))
        m_tx = Tx::None;
}

/// `ok`, having classified the session's errors as the driver's are.
bool PgBackend::onSession(bool ok, ErrorList& errors)
{
    const bool dead = !m_pg.isOpen();
    for (Error& e : errors) {
        e.kind = classify(e.sqlState, ErrorClass::Rejected, dead);
        e.number =
            e.kind == ErrorClass::Rejected && e.sqlState.starts_with("23") ? kErrIntegrity : defaultNumber(e.kind);
    }
    return ok;
}

/// False, with an error, while the transaction is in the libpq session: only statements
/// and rows may follow there.
bool PgBackend::odbcInReach(ErrorList& errors)
{
    if (m_tx != Tx::Copy) {
        m_tx = used(m_tx);
        return true;
    }
    errors.push_back(makeError(
        ErrorClass::Internal, "errore interno del programma: lettura non prevista durante il caricamento delle righe"));
    return false;
}

/// The name PostgreSQL stores for a name as written in SQL: quoted as it stands, plain folded.
std::string PgBackend::storedName(const std::string& written)
{
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < written.size(); ++i) {
            out += written[i];
            if (written[i] == '"' && i + 2 < written.size() && written[i + 1] == '"')
                ++i;
        }
        return out;
    }
    return text::lowerAscii(written);
}

} // namespace

std::unique_ptr<Backend> makeOdbcBackend()
{
    // The server shows only once connected: every ODBC connection is made as the PostgreSQL
    // backend, which on any other server is the ODBC backend as it stands.
    return std::make_unique<PgBackend>();
}

} // namespace zs::db
