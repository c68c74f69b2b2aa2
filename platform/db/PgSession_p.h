#pragma once
// A second, libpq connection to the PostgreSQL server an ODBC connection reaches, for the bulk
// load through COPY. It carries whole transactions: the ODBC backend hands one over to it when
// its first rows arrive, and sends the rest of that transaction here.

#include "db/Connection.h"
#include "db/Value.h"

#include <memory>
#include <string>
#include <vector>

namespace zs::db {

/// The libpq connection parameters (host, port, dbname, user, password) of an ODBC string that
/// names its server by Driver= and Server=; empty when it names none (a DSN, say).
std::vector<std::pair<std::string, std::string>> libpqParameters(const std::string& odbcString);

class PgSession {
  public:
    PgSession();
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    /// Connects with `parameters` and runs `runLock` (the run lock's shared hold, RunLock.h;
    /// none when empty): a session that cannot take it is closed again. Errors are of class
    /// Connect.
    bool open(const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& source,
              const std::string& runLock, ErrorList& errors);
    bool isOpen() const;
    void close() noexcept;
    /// Runs `sql` (one or more statements) and waits for all its results. An open COPY ends
    /// first, and its refusal is this call's failure (the statement is not sent); a ROLLBACK
    /// throws the open COPY's rows away instead.
    bool execute(const std::string& sql, ErrorList& errors);
    /// Sends `rows` (COPY text) to `table`'s `quotedColumns` through COPY … FROM STDIN, and
    /// leaves the COPY open for more rows of the same table and columns: true says the rows went
    /// out, not that the server took them. The server's refusal shows at a later call (the next
    /// rows, endCopy(), execute()), as soon as the server has said it.
    bool copyIn(const std::string& table, const std::vector<std::string>& quotedColumns, const std::string& rows,
                ErrorList& errors);
    /// Ends the open COPY, if any, and waits for the server to take its rows; false with its
    /// refusal.
    bool endCopy(ErrorList& errors);
    /// Asks the server to stop the statement under way; any thread.
    void cancel() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zs::db
