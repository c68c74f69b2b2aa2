// The ODBC backend's inserts: a row at a time, and batches of rows as multi-row inserts
// (SQL Server, SQLite) or one prepared single-row insert a row (any other driver), their values
// bound as ASCII characters where they can be.

#include "db/OdbcBackend_p.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zs::db {

namespace {

bool isAscii(std::string_view t)
{
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

SQL_TIMESTAMP_STRUCT toTimestamp(const time::DateTime& dt)
{
    SQL_TIMESTAMP_STRUCT ts = {};
    ts.year = static_cast<SQLSMALLINT>(dt.year);
    ts.month = static_cast<SQLUSMALLINT>(dt.month);
    ts.day = static_cast<SQLUSMALLINT>(dt.day);
    ts.hour = static_cast<SQLUSMALLINT>(dt.hour);
    ts.minute = static_cast<SQLUSMALLINT>(dt.minute);
    ts.second = static_cast<SQLUSMALLINT>(dt.second);
    return ts;
}

} // namespace

bool OdbcBackend::insert(const std::string& table, const std::vector<std::string>& quotedColumns,
                         const std::vector<Value>& values, ErrorList& errors)
{
    if (!odbcInReach(errors))
        return false;
    if (!newStatement(errors))
        return false;
    const std::string sql = insertStatement(table, quotedColumns);

    std::vector<Param> params(values.size()); // bound buffers must outlive SQLExecute
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!bindNative(stmt(), static_cast<SQLUSMALLINT>(k + 1), values[k], values[k].type(), params[k]))
            return failStatement(errors);
    if (!execDirect(sql, errors))
        return false;
    endStatement();
    return true;
}

bool OdbcBackend::insertRows(const std::string& table, const std::vector<std::string>& quotedColumns,
                             const std::vector<Value::Type>& types, const std::vector<Value>& values,
                             std::size_t rowCount, ErrorList& errors)
{
    const std::size_t n = quotedColumns.size();
    if (n == 0 || rowCount == 0) {
        for (std::size_t r = 0; r < rowCount; ++r)
            if (!insert(table, quotedColumns, {}, errors))
                return false;
        return true;
    }
    // Several rows a statement, prepared once and executed again for every full group:
    // one round trip carries many rows. Oracle and unknown drivers get one row a statement
    // (their INSERT takes one VALUES list), still prepared once. The group stays under the
    // 2100 parameters SQL Server accepts in one statement.
    const bool multiRow =
        dialect() == Dialect::PostgreSql || dialect() == Dialect::SqlServer || dialect() == Dialect::Sqlite;
    const std::size_t perStatement = multiRow ? std::max<std::size_t>(1, std::min<std::size_t>(500, 2000 / n)) : 1;
    std::size_t done = 0;
    while (done < rowCount) {
        const std::size_t rows = std::min(perStatement, rowCount - done);
        Prepared& p = rows == perStatement ? m_bulkFull : m_bulkTail;
        if (!prepareBulk(p, table, quotedColumns, rows, errors))
            return false;
        if (!executeBulk(p, types, values.data() + done * n, rows * n, errors))
            return false;
        done += rows;
    }
    return true;
}

bool OdbcBackend::prepareBulk(Prepared& p, const std::string& table, const std::vector<std::string>& columns,
                              std::size_t rows, ErrorList& errors)
{
    if (p.stmt.get() != SQL_NULL_HANDLE && p.rows == rows && p.table == table && p.columns == columns)
        return true;
    if (!prepareText(p, insertRowsStatement(table, columns, rows), errors))
        return false;
    p.table = table;
    p.columns = columns;
    p.rows = rows;
    return true;
}

bool OdbcBackend::executeBulk(Prepared& p, const std::vector<Value::Type>& types, const Value* values,
                              std::size_t count, ErrorList& errors)
{
    const SQLHSTMT h = p.stmt.get();
    m_params.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Value::Type type = types.empty() ? values[k].type() : types[k % types.size()];
        if (!bindParam(h, static_cast<SQLUSMALLINT>(k + 1), values[k], type, m_params[k])) {
            return failPrepared(p, "a value could not be bound", errors);
        }
    }
    return run(p, errors);
}

/// Binds `v` as parameter `n` of `h`, as the kind `type` (a null is bound as that kind).
/// Numbers, date-times and plain ASCII texts travel as ASCII characters, which every driver
/// takes whatever the locale: no text round trip through the driver's own formatting (a
/// double keeps all its digits), no UTF-16 for texts that need none.
bool OdbcBackend::bindParam(SQLHSTMT h, SQLUSMALLINT n, const Value& v, Value::Type type, Param& p)
{
    const bool null = v.isNull();
    p.ind = null ? SQL_NULL_DATA : 0;
    const auto asDigits = [&](SQLSMALLINT sqlType, SQLULEN size, char* end) {
        p.ind = static_cast<SQLLEN>(end - p.digits);
        return SQL_SUCCEEDED(
            SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size, 0, p.digits, sizeof p.digits, &p.ind));
    };
    if (!null) {
        switch (v.type()) {
        case Value::Type::Integer:
            return asDigits(SQL_BIGINT, 20, std::to_chars(p.digits, p.digits + sizeof p.digits, *v.toInt()).ptr);
        case Value::Type::Double: {
            const double d = *v.toDouble();
            if (!std::isfinite(d))
                break;
            return asDigits(SQL_DOUBLE, 15, std::to_chars(p.digits, p.digits + sizeof p.digits, d).ptr);
        }
        case Value::Type::DateTime: {
            const auto dt = *v.toDateTime();
            if (dt.year < 0 || dt.year > 9999)
                break;
            return asDigits(SQL_TYPE_TIMESTAMP, 19, putDateTime(p.digits, dt));
        }
        case Value::Type::Text: {
            const std::string& t = *v.text();
            if (!isAscii(t))
                break;
            p.ind = static_cast<SQLLEN>(t.size());
            // The driver only reads the text during SQLExecute, while the value lives.
            return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR,
                                                  std::max<SQLULEN>(1, t.size()), 0, const_cast<char*>(t.data()), p.ind,
                                                  &p.ind));
        }
        default:
            break;
        }
    }
    return bindNative(h, n, v, type, p);
}

/// Binds `v` as parameter `n` of `h` in its own C type (a null as the kind `type`).
bool OdbcBackend::bindNative(SQLHSTMT h, SQLUSMALLINT n, const Value& v, Value::Type type, Param& p)
{
    const bool null = v.isNull();
    p.ind = null ? SQL_NULL_DATA : 0;
    switch (null ? type : v.type()) {
    case Value::Type::Null:
        p.ind = SQL_NULL_DATA;
        return SQL_SUCCEEDED(
            SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &p.ind));
    case Value::Type::Integer:
        p.i = null ? 0 : *v.toInt();
        return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.i, 0, &p.ind));
    case Value::Type::Boolean:
        p.b = !null && *v.toInt() != 0 ? 1 : 0;
        return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &p.b, 0, &p.ind));
    case Value::Type::Double:
        p.d = null ? 0 : *v.toDouble();
        return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &p.d, 0, &p.ind));
    case Value::Type::DateTime: {
        p.ts = null ? SQL_TIMESTAMP_STRUCT{} : toTimestamp(*v.toDateTime());
        return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                                              &p.ts, sizeof p.ts, &p.ind));
    }
    case Value::Type::Text:
        if (null) {
            p.w.clear();
            return SQL_SUCCEEDED(
                SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &p.ind));
        }
        p.w = toWide(*v.text());
        p.ind = static_cast<SQLLEN>(p.w.size() * sizeof(SQLWCHAR));
        return SQL_SUCCEEDED(SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                              std::max<SQLULEN>(1, p.w.size()), 0, p.w.data(), p.ind, &p.ind));
    }
    return false;
}

} // namespace zs::db
