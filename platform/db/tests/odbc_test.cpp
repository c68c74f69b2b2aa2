// The ODBC backend against a real PostgreSQL server started for this process, and against the
// SQLite ODBC driver.

#include "db/Catalog.h"
#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "db/RunLock.h"
#include "db/Transaction.h"

#include "pgtest/PgServer.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zs::db;
using namespace std::chrono_literals;
using zs::pgtest::Server;

namespace {

// Strips only trailing newlines and spaces, so a psql answer such as "3\n" compares equal to "3";
// leading whitespace is left as it is.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

/// How many statements of the server's other sessions are still running `text`.
std::string runningStatements(const std::string& text)
{
    // Filled by psql with the query's output; the count comes back as text.
    std::string out;
    // Counts the active sessions of this database whose query starts with `text`, leaving out the
    // psql session itself. `text` goes into the LIKE pattern as it is, so callers pass a plain
    // statement prefix.
    Server::shared().psql("select count(*) from pg_stat_activity where state = 'active' and query like '" + text +
                              "%' and pid <> pg_backend_pid() and datname = current_database()",
                          &out);
    // The result is compared as text, as "0" or "1", by the callers.
    return trimmed(out);
}

// Polls up to 50 times, 20 ms apart, about a second in all. It returns either way, so each caller
// checks the count once more afterwards.
void waitUntilNoneRuns(const std::string& text)
{
    for (int i = 0; i < 50 && runningStatements(text) != "0"; ++i)
        std::this_thread::sleep_for(20ms);
}

// Each test gets a connection of its own, opened on the shared server before the body runs.
class PgTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ZS_REQUIRE_PG();
        // The message reads the first error, which a failed open leaves in the list; the ASSERT
        // stops the test before the body uses a closed connection.
        ASSERT_TRUE(m_db.open(Server::shared().odbcConnectionString())) << m_db.errors().front().description;
    }
    Connection m_db;
};

TEST_F(PgTest, OpensQueriesAndReportsItsStringWithoutThePassword)
{
    // The dialect comes from the opened target, not from anything the test sets.
    EXPECT_EQ(m_db.dialect(), Dialect::PostgreSql);
    // The string given to open comes back whole, password included. Only the reported form hides
    // it, as "PWD=****".
    EXPECT_EQ(m_db.connectionString(), Server::shared().odbcConnectionString());
    EXPECT_EQ(m_db.reportedConnectionString().find(Server::shared().password()), std::string::npos);
    EXPECT_NE(m_db.reportedConnectionString().find("PWD=****"), std::string::npos);

    // One column of each kind the driver maps: integer, text, decimal, timestamp, boolean and
    // 64-bit integer.
    ASSERT_TRUE(m_db.execute("create table clienti (id integer, nome varchar(40), saldo numeric(10,2), "
                             "nato timestamp, attivo boolean, n bigint)"));
    // The second row is all nulls after its key, to check how each type reads back as null.
    ASSERT_TRUE(
        m_db.execute("insert into clienti values (1, 'Mercoledì €', 2.50, '2005-01-01 10:20:30', true, 12345678901), "
                     "(2, null, null, null, null, null)"));
    // The table and, below, the columns are named in other cases than they were created in; the
    // unquoted name reaches the table the server folded to lower case.
    auto rs = m_db.query("select * from CLIENTI order by id");
    ASSERT_TRUE(rs) << m_db.errors().front().description;
    EXPECT_EQ(rs->value("ID"), Value(1));
    EXPECT_EQ(rs->text("Nome"), "Mercoledì €");
    EXPECT_EQ(rs->value("saldo"), Value(2.5));
    EXPECT_EQ(rs->value("nato"), Value(zs::time::DateTime{2005, 1, 1, 10, 20, 30}));
    EXPECT_EQ(rs->text("attivo"), "1"); // the driver hands booleans over as characters
    // 12345678901 is beyond 32 bits, so it must come back as a 64-bit integer, not a truncated
    // int.
    EXPECT_EQ(rs->value("n"), Value(std::int64_t{12345678901}));
    rs->moveNext();
    // A null text reads as "" through text(), while value() still shows the null, as the next
    // check does for the timestamp.
    EXPECT_EQ(rs->text("nome"), "");
    EXPECT_TRUE(rs->value("nato").isNull());
    // A delete that matches no row still counts as success.
    EXPECT_TRUE(m_db.execute("delete from clienti where id > 100"));
    EXPECT_TRUE(m_db.execute("drop table clienti"));
}

TEST_F(PgTest, RejectedStatementCarriesTheServersDiagnostics)
{
    // The misspelled keyword makes the server refuse the statement at parse time.
    EXPECT_FALSE(m_db.execute("selec 1"));
    ASSERT_FALSE(m_db.errors().empty());
    const Error& e = m_db.errors().front();
    EXPECT_EQ(e.kind, ErrorClass::Rejected);
    EXPECT_EQ(e.number, kErrRejected);
    // 42601 is PostgreSQL's SQLSTATE for a syntax error, passed through from the server.
    EXPECT_EQ(e.sqlState, "42601");
    EXPECT_NE(e.description.find("syntax"), std::string::npos);
    // The source names the ODBC driver library that raised the error.
    EXPECT_EQ(e.source, "ODBC psqlodbcw.so");
    // A refused statement leaves the connection usable.
    EXPECT_TRUE(m_db.execute("select 1"));
}

TEST_F(PgTest, LongStatementIsPolledAndCancelledOnTheServer)
{
    // Returns once the statement is sent; the server then sleeps for 30 seconds.
    ASSERT_TRUE(m_db.executeAsync("select pg_sleep(30)"));
    // Ten waits of 30 ms that each time out show the statement still runs after about 300 ms.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(m_db.isExecuting());
        EXPECT_FALSE(m_db.waitFor(30ms));
    }
    // The server side sees exactly one session running the sleep.
    EXPECT_EQ(runningStatements("select pg_sleep(30)"), "1");
    const auto start = std::chrono::steady_clock::now();
    // Cancel must return well within the 30-second sleep, under a second.
    EXPECT_TRUE(m_db.cancel());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The cancelled statement is reported by endExecute, in the Cancelled class.
    EXPECT_FALSE(m_db.endExecute());
    EXPECT_EQ(m_db.lastErrorClass(), ErrorClass::Cancelled);
    // The server may end the backend's statement a little after the client's cancel returns, so
    // this waits before counting.
    waitUntilNoneRuns("select pg_sleep(30)");
    EXPECT_EQ(runningStatements("select pg_sleep(30)"), "0");
    // After a cancel the same connection runs statements again.
    EXPECT_TRUE(m_db.execute("select 1"));
}

TEST_F(PgTest, CommandTimeoutEndsTheStatementInTheTimeoutClass)
{
    // With a one-second limit the 20-second sleep is cut off, and the test allows up to 2.5 s for
    // it.
    m_db.setCommandTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_db.execute("select pg_sleep(20)"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The timeout has a class and a number of its own, kept apart from a cancel.
    EXPECT_EQ(m_db.lastErrorClass(), ErrorClass::Timeout);
    EXPECT_EQ(m_db.errors().front().number, kErrTimeout);
    waitUntilNoneRuns("select pg_sleep(20)");
    EXPECT_EQ(runningStatements("select pg_sleep(20)"), "0");
}

TEST_F(PgTest, TerminatedBackendGivesConnectionLost)
{
    // The backend's pid is read first, so another session can end exactly this connection's server
    // process.
    auto pid = m_db.query("select pg_backend_pid()");
    ASSERT_TRUE(pid);
    ASSERT_TRUE(m_db.executeAsync("select pg_sleep(30)"));
    // Gives the sleep time to start on the server before its backend is terminated.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(Server::shared().psql("select pg_terminate_backend(" + pid->value(std::size_t{0}).toString() + ")"));
    // True here means the statement finished, by failing, within five seconds.
    ASSERT_TRUE(m_db.waitFor(5s));
    EXPECT_FALSE(m_db.endExecute());
    EXPECT_EQ(m_db.lastErrorClass(), ErrorClass::ConnectionLost);
    // The class says the connection is gone while the number stays unspecified, so callers branch
    // on the class.
    EXPECT_EQ(m_db.errors().front().number, kErrUnspecified);
    // The connection does not reconnect itself: later statements fail in the same class.
    EXPECT_FALSE(m_db.execute("select 1"));
    EXPECT_EQ(m_db.lastErrorClass(), ErrorClass::ConnectionLost);
}

TEST(PgOpen, BadInputGivesAClearErrorWithoutThePassword)
{
    ZS_REQUIRE_PG();
    const auto& pg = Server::shared();
    // Points at the shared server's real port, so only the field under test is wrong in each case.
    const std::string base = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(pg.port());
    struct Case {
        const char* name;
        std::string text;
        ErrorClass kind;
        const char* says;
    };
    // Every case carries a password with "Wr0ng" in it, so a leak of it into any error text is
    // caught below.
    const Case cases[] = {
        {"wrong password", base + ";Database=postgres;UID=postgres;PWD=Wr0ng-pass", ErrorClass::Connect, "password"},
        {"unreachable server",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=postgres;UID=postgres;PWD=Wr0ng-pass",
         ErrorClass::Connect, "refused"},
        {"missing database", base + ";Database=nessuno;UID=postgres;PWD=" + pg.password(), ErrorClass::Connect,
         "nessuno"},
        {"password holding ;", base + ";Database=postgres;UID=postgres;PWD=Wr0ng;pass", ErrorClass::BadArgument,
         "malformed"},
        {"unknown driver", "Driver={Nessun Driver};Server=127.0.0.1;PWD=Wr0ng-pass", ErrorClass::BadArgument, "Nessun"},
    };
    // SCOPED_TRACE adds the case's name to every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection db;
        EXPECT_FALSE(db.open(c.text));
        ASSERT_FALSE(db.errors().empty());
        EXPECT_EQ(db.lastErrorClass(), c.kind);
        // A failed open leaves the connection closed, whatever the kind of failure.
        EXPECT_EQ(db.state(), kStateClosed);
        std::string all;
        // All descriptions are joined so that the expected word and the absent password are
        // checked across the whole error list.
        for (const auto& e : db.errors())
            all += e.description + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        EXPECT_EQ(all.find("Wr0ng"), std::string::npos) << all;
        EXPECT_EQ(all.find(pg.password()), std::string::npos) << all;
    }
}

TEST(PgOpen, QuotedPasswordHoldingSemicolonWorks)
{
    ZS_REQUIRE_PG();
    const auto& pg = Server::shared();
    // The role's password holds both ';' and '}', the characters that need quoting in a connection
    // string.
    ASSERT_TRUE(pg.psql("drop role if exists zs_semi; create role zs_semi login password 'a;b}c'"));
    // The OLE DB form quotes with "…", the ODBC form with {…}.
    Error error;
    // OLE DB keywords and quoting are turned into an ODBC string.
    auto target = resolveConnectionString("Provider=SQLOLEDB;Data Source=h;User ID=zs_semi;Password=\"a;b}c\"", error);
    ASSERT_TRUE(target);
    // In the ODBC form the value goes in braces with its own '}' doubled: a;b}c becomes {a;b}}c}.
    EXPECT_NE(target->odbcString.find("PWD={a;b}}c}"), std::string::npos);
    Connection db;
    // Logging in with that quoted form shows it is the one the driver reads as the real password.
    ASSERT_TRUE(db.open("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(pg.port()) +
                        ";Database=postgres;UID=zs_semi;PWD={a;b}}c}"))
        << db.errors().front().description;
    // The reported string hides the password even when it is quoted.
    EXPECT_EQ(db.reportedConnectionString().find("a;b"), std::string::npos);
}

// A process killed while its statement runs: the server ends the statement within a few
// seconds instead of running it on to its end.
TEST_F(PgTest, TheServerEndsTheStatementOfAClientThatHasGone)
{
    // The test needs the server to check on its clients every second; otherwise the sleep would
    // run on to its end.
    auto rs = m_db.query("select current_setting('client_connection_check_interval')");
    ASSERT_TRUE(rs) << m_db.errors().front().description;
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "1s");

    const std::string cs = Server::shared().odbcConnectionString();
    // The child opens a connection of its own instead of sharing the parent's, and the parent
    // kills it mid-statement.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Connection c;
        if (c.open(cs))
            (void)c.execute("select pg_sleep(40)");
        // _Exit skips atexit handlers and static destructors in the child, so nothing of the
        // parent's test state runs twice.
        std::_Exit(0);
    }
    // Waits up to 5 s (250 × 20 ms) for the child's statement to show on the server.
    for (int i = 0; i < 250 && runningStatements("select pg_sleep(40)") != "1"; ++i)
        std::this_thread::sleep_for(20ms);
    // Whether it ran is noted before the kill, so the child is always killed and reaped even when
    // the assert below fails.
    const bool ran = runningStatements("select pg_sleep(40)") == "1";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ran);
    const auto killed = std::chrono::steady_clock::now();
    // Polls up to 5 s (100 × 50 ms); the check below then wants the end within 4 s of the kill.
    for (int i = 0; i < 100 && runningStatements("select pg_sleep(40)") != "0"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runningStatements("select pg_sleep(40)"), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 4s);
}

// A table of the same name in another schema is not the connection's: its unqualified names
// go to the current schema, which is where the catalog looks and creates.
TEST_F(PgTest, OnlyTheCurrentSchemasTablesExistForTheCatalog)
{
    auto& pg = Server::shared();
    // Leftovers of an earlier run are dropped first; the other schema gets a table and a view, and
    // the current schema gets no table of that name.
    ASSERT_TRUE(pg.psql("drop schema if exists erp cascade; drop table if exists clienti_erp; create schema erp; "
                        "create table erp.clienti_erp (id integer); create view erp.vista_erp as select 1 as x"));
    Catalog catalog;
    ASSERT_TRUE(catalog.attach(pg.odbcConnectionString()));
    // Both objects live in the other schema, so for the catalog they do not exist.
    EXPECT_EQ(catalog.tableExists("clienti_erp"), false);
    EXPECT_EQ(catalog.tableExists("vista_erp"), false);
    // The table is created in the current schema even though one of the same name exists
    // elsewhere.
    ASSERT_TRUE(catalog.createTable(TableDef{"clienti_erp", {{"id", ColumnType::Integer, {}, true, false}}, {}}));
    EXPECT_EQ(catalog.tableExists("clienti_erp"), true);
    // A view created in the current schema counts as a table for tableExists.
    ASSERT_TRUE(catalog.connection().execute("create view vista_propria as select 1 as x"));
    EXPECT_EQ(catalog.tableExists("vista_propria"), true);
    // Confirms that the created table landed in current_schema() and not in the other schema.
    auto rs = catalog.connection().query("select count(*) from pg_tables where tablename = 'clienti_erp' and "
                                         "schemaname = current_schema()");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toInt(), 1);
    // A session whose search path names the other schema first finds that schema's tables.
    ASSERT_TRUE(catalog.connection().execute("set search_path = erp, public"));
    // With the other schema first on the search path, it becomes the current schema: its view is
    // found and the own view in public no longer is.
    EXPECT_EQ(catalog.tableExists("vista_erp"), true);
    EXPECT_EQ(catalog.tableExists("vista_propria"), false);
    catalog.close();
    // Cleanup goes through psql, since the catalog is already closed.
    pg.psql("drop schema erp cascade; drop table if exists clienti_erp; drop view if exists vista_propria");
}

TEST_F(PgTest, RowWriterAndCatalogOnTheServer)
{
    Catalog catalog;
    // The connection string names a database of its own, which the test creates and drops.
    std::string cs = Server::shared().odbcConnectionString("zs_dw");
    // A leftover database from an earlier run would make the create below fail.
    Server::shared().psql("drop database if exists zs_dw");
    ASSERT_TRUE(catalog.create(cs)) << catalog.errors().front().description;
    // A second create on a database that already exists fails.
    EXPECT_FALSE(Catalog().create(cs));

    TableDef time{"TIME",
                  {{"Data", ColumnType::Timestamp, {}, false, false},
                   {"giorno", ColumnType::VarWChar, 20, true, false},
                   {"anno", ColumnType::Integer, {}, true, false},
                   {"mesedellanno", ColumnType::WChar, 2, true, false},
                   {"Trimestre", ColumnType::Integer, {}, true, false}},
                  KeyDef{"TIME_PrimaryKey", {"Data"}}};
    // The table is checked before and after its creation, for a name in upper case.
    EXPECT_EQ(catalog.tableExists("TIME"), false);
    ASSERT_TRUE(catalog.createTable(time)) << catalog.errors().front().description;
    EXPECT_EQ(catalog.tableExists("TIME"), true);
    EXPECT_EQ(catalog.tableExists("Mixed Case"), false);
    // A name with a space and mixed case is kept exactly as given: its lower-case form is another,
    // absent name.
    ASSERT_TRUE(catalog.createTable(TableDef{"Mixed Case", {{"X", ColumnType::Integer, {}, true, false}}, {}}));
    EXPECT_EQ(catalog.tableExists("Mixed Case"), true);
    EXPECT_EQ(catalog.tableExists("mixed case"), false);

    auto& c = catalog.connection();
    // The writer is opened under "Time" and still reaches the table created as TIME; its columns
    // below are named in other cases too.
    auto w = c.openRowWriter("Time");
    ASSERT_TRUE(w) << c.errors().front().description;
    for (int day = 1; day <= 2; ++day) {
        w->addNew();
        ASSERT_TRUE(w->set("data", zs::time::DateTime{2005, 1, day, 0, 0, 0}));
        ASSERT_TRUE(w->set("GIORNO", day == 1 ? "Sabato" : "Domenica"));
        // Text is given for an integer column and is stored as a number, as the read-back of 2005
        // shows.
        ASSERT_TRUE(w->set("anno", "2005"));
        ASSERT_TRUE(w->set("mesedellanno", "01"));
        ASSERT_TRUE(w->set("Trimestre", 1));
        ASSERT_TRUE(w->update()) << c.errors().front().description;
    }
    // A row with the key of the first day breaks the primary key, and the server's refusal is
    // numbered as an integrity error.
    w->addNew();
    ASSERT_TRUE(w->set("data", zs::time::DateTime{2005, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(w->update());
    EXPECT_EQ(c.errors().front().number, kErrIntegrity);

    auto rs = c.query("select * from time order by data");
    ASSERT_TRUE(rs);
    // The refused row is not kept: only the two earlier rows are there.
    EXPECT_EQ(rs->rowCount(), 2u);
    EXPECT_EQ(rs->text("giorno"), "Sabato");
    EXPECT_EQ(rs->value("anno"), Value(2005));
    EXPECT_EQ(rs->text("mesedellanno"), "01");
    // The connection is closed first because PostgreSQL refuses to drop a database that still has
    // sessions on it.
    c.close();
    Server::shared().psql("drop database zs_dw");
}

TEST(SqliteOdbc, SecondOdbcTargetRunsAndCancels)
{
    zs::pgtest::usePrivateOdbcIni();
    // The SQLite database file lives in a temporary folder.
    zs::test::TempDir dir;
    Connection db;
    ASSERT_TRUE(db.open("Driver={SQLite3};Database=" + (dir / "x.db").string())) << db.errors().front().description;
    EXPECT_EQ(db.dialect(), Dialect::Sqlite);
    ASSERT_TRUE(db.execute("create table t (a integer, b text)"));
    ASSERT_TRUE(db.execute("insert into t values (1, 'uno')"));
    // The table name is written in upper case in the query, as on the PostgreSQL side.
    auto rs = db.query("select * from T");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->text("B"), "uno");
    // tableNames lists the table with the name it was created under.
    EXPECT_EQ(db.tableNames(), std::vector<std::string>{"t"});

    // A recursive count towards ten billion runs far longer than the test, so there is something
    // to cancel.
    ASSERT_TRUE(db.executeAsync("with recursive c(x) as (select 1 union all select x + 1 from c where x < 10000000000) "
                                "select count(*) from c"));
    // The statement is still running after 100 ms.
    EXPECT_FALSE(db.waitFor(100ms));
    const auto start = std::chrono::steady_clock::now();
    // Cancel must come back in under a second on this driver too.
    EXPECT_TRUE(db.cancel());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(db.endExecute());
    EXPECT_EQ(db.lastErrorClass(), ErrorClass::Cancelled);
}

} // namespace

namespace {

TEST_F(PgTest, QueuedRowsGoInBatchesWithTypedNulls)
{
    ASSERT_TRUE(m_db.execute("drop table if exists queued_rows; create table queued_rows (id integer primary key, "
                             "nome varchar(20) default 'nessuno', peso double precision, data timestamp, ok boolean)"));
    auto w = m_db.openRowWriter("queued_rows");
    ASSERT_TRUE(w);
    // One full batch followed by a shorter last one of 333 rows.
    const std::size_t rows = RowWriter::kBatchRows + 333; // a full batch, a shorter last one
    std::string maxName;
    for (std::size_t i = 0; i < rows; ++i) {
        w->addNew();
        ASSERT_TRUE(w->set("id", static_cast<int>(i)));
        // Every tenth row leaves the name unset, so the column's default fills it: for ids 0 to
        // rows-1 that is (rows + 9) / 10 rows.
        if (i % 10 != 0) {
            ASSERT_TRUE(w->set("nome", "n\xC3\xA0" + std::to_string(i)));
            maxName = std::max(maxName, "n\xC3\xA0" + std::to_string(i));
        }
        // Nulls in typed columns are sent as their column's type.
        ASSERT_TRUE(w->set("peso", i % 2 ? Value(1.5) : Value()));
        ASSERT_TRUE(w->set("data", i % 3 ? Value(zs::time::DateTime{2005, 1, 2, 3, 4, 5}) : Value()));
        ASSERT_TRUE(w->set("ok", i % 4 ? Value(true) : Value()));
        // queue collects the row into the writer's batch; flush sends whatever has not gone yet.
        ASSERT_TRUE(w->queue()) << m_db.errors().front().description;
    }
    ASSERT_TRUE(w->flush()) << m_db.errors().front().description;
    auto rs = m_db.query("select count(*), sum(id), count(*) filter (where nome = 'nessuno'), count(peso), "
                         "count(data), count(ok), max(nome) from queued_rows");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(rows));
    // The ids 0 to rows-1 sum to rows × (rows - 1) / 2, so a lost or doubled row shows here.
    EXPECT_EQ(rs->value(std::size_t{1}).toString(), std::to_string(rows * (rows - 1) / 2));
    EXPECT_EQ(rs->value(std::size_t{2}).toString(), std::to_string((rows + 9) / 10));
    EXPECT_EQ(rs->value(std::size_t{3}).toString(), std::to_string(rows / 2));
    EXPECT_EQ(rs->value(std::size_t{6}).toString(), maxName);

    // A batch the server refuses fails as a whole, with the server's reason.
    w->addNew();
    // Id 1 is already stored, so the one-row batch breaks the primary key.
    ASSERT_TRUE(w->set("id", 1));
    ASSERT_TRUE(w->queue());
    EXPECT_FALSE(w->flush());
    EXPECT_EQ(m_db.errors().front().number, kErrIntegrity);
    ASSERT_TRUE(m_db.execute("drop table queued_rows"));
}

TEST_F(PgTest, AStatementOfATransactionHasNoSavepointOfItsOwnAndItsFailureAbortsTheWhole)
{
    // A row written under a savepoint carries the savepoint's transaction id, not the
    // transaction's own: the driver asked to wrap each statement would show here.
    ASSERT_TRUE(m_db.execute("create table sv (a integer)"));
    // The transaction is begun with a plain statement, not through Transaction.
    ASSERT_TRUE(m_db.execute("BEGIN"));
    ASSERT_TRUE(m_db.execute("insert into sv values (1)"));
    ASSERT_TRUE(m_db.execute("insert into sv values (2)"));
    // xmin holds a 32-bit transaction id, while pg_current_xact_id() carries the epoch as well;
    // the modulo by 2^32 keeps only the 32-bit part, so both sides can be compared.
    auto rs = m_db.query(
        "select count(*) from sv where xmin::text = (pg_current_xact_id()::text::bigint % 4294967296)::text");
    ASSERT_TRUE(rs) << m_db.errors().front().description;
    // Both rows carry the transaction's own id, so neither ran under a savepoint.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "2");
    // A failure is the transaction's: nothing after it runs until it is rolled back.
    EXPECT_FALSE(m_db.execute("insert into sv values ('x')"));
    // A valid insert fails too, because the transaction is aborted until it is rolled back.
    EXPECT_FALSE(m_db.execute("insert into sv values (3)"));
    ASSERT_TRUE(m_db.execute("ROLLBACK"));
    rs = m_db.query("select count(*) from sv");
    ASSERT_TRUE(rs);
    // The rollback takes back the two rows inserted before the failure as well.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "0");
}

TEST_F(PgTest, RowReaderThroughAServerCursorReadsEveryRowAndClosesCleanly)
{
    // 25000 rows, many more than one fetch of 1000, so the reader has to go through many fetches.
    ASSERT_TRUE(m_db.execute("create table lettura as select i as id, 'riga ' || i as nome from "
                             "generate_series(1, 25000) i"));
    // The driver reads a batch a round trip through a server cursor instead of the whole result.
    Connection c;
    ASSERT_TRUE(c.open(Server::shared().odbcConnectionString() + ";UseDeclareFetch=1;Fetch=1000"))
        << c.errors().front().description;
    // A second round shows a reader can be opened again after the first was read to its end.
    for (int round = 0; round < 2; ++round) {
        auto reader = c.openReader("select id, nome from lettura");
        ASSERT_TRUE(reader) << c.errors().front().description;
        long long rows = 0, sum = 0;
        while (!reader->atEnd()) {
            // Asks for up to 1000 rows; rowCount then says how many this call gave.
            ASSERT_TRUE(reader->next(1000)) << c.errors().front().description;
            for (std::size_t r = 0; r < reader->rowCount(); ++r)
                sum += reader->at(r, 0).toInt().value_or(0);
            rows += static_cast<long long>(reader->rowCount());
        }
        EXPECT_EQ(rows, 25000);
        // 1 + 2 + … + 25000 = 25000 × 25001 / 2 = 312512500.
        EXPECT_EQ(sum, 25000LL * 25001 / 2);
    }
    // Closed before its end: the cursor and its transaction end, and the connection goes on.
    {
        // The reader goes out of scope after ten rows, with most of the result unread.
        auto reader = c.openReader("select id from lettura");
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->next(10));
    }
    // The insert runs on the same connection after the abandoned cursor.
    ASSERT_TRUE(c.execute("insert into lettura values (0, 'dopo')")) << c.errors().front().description;
    // Read through the other connection, so the row counts only if it was committed.
    auto rs = m_db.query("select count(*) from lettura where nome = 'dopo'");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "1"); // committed, seen by another session
    std::string idle;
    // No session of this database may be left idle in a transaction.
    Server::shared().psql("select count(*) from pg_stat_activity where state like 'idle in transaction%' and "
                          "datname = current_database()",
                          &idle);
    EXPECT_EQ(trimmed(idle), "0");
}

TEST_F(PgTest, QueuedTextsArriveAsWrittenWhateverTheyHold)
{
    // Alone the rows travel as array literals, in a transaction as COPY text: every character
    // that means something in either must come back as it was, in batch after batch.
    const std::vector<std::string> texts = {
        "",
        " ",
        "NULL",
        "null",
        "a,b",
        "{x}",
        "\"",
        "\\",
        "\\\"",
        "fine\\",
        "\"inizio",
        "due \"\" virgolette",
        "c:\\dati\\file.xml",
        "  margini  ",
        "perch\xC3\xA9 \"s\xC3\xAC\"",
        "tab\tfine",
        "riga\nnuova",
        "ritorno\r\n",
        "\\N",
        "\\t",
        "un testo lungo senza nulla da segnare",
        "un testo lungo con \"virgolette\" dopo otto byte",
        "lungo, e alla fine\\",
        "Articolo perch\xC3\xA9 pi\xC3\xB9 lungo di otto byte",
    };
    // The same rows go once outside a transaction and once inside one, one of each way of sending
    // them.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "COPY" : "arrays");
        ASSERT_TRUE(m_db.execute("drop table if exists queued_texts; create table queued_texts (id integer, t text)"));
        // In the first round the transaction is never begun, and commit on an inactive Transaction
        // just returns true.
        Transaction tx(m_db);
        if (inTransaction) {
            ASSERT_TRUE(tx.begin());
        }
        auto w = m_db.openRowWriter("queued_texts");
        ASSERT_TRUE(w);
        // Two full batches and one more round of texts; cycling through the texts puts each of
        // them into every batch.
        const std::size_t rows = RowWriter::kBatchRows * 2 + texts.size();
        for (std::size_t i = 0; i < rows; ++i) {
            w->addNew();
            ASSERT_TRUE(w->set("id", static_cast<int>(i)));
            ASSERT_TRUE(w->set("t", texts[i % texts.size()]));
            ASSERT_TRUE(w->queue()) << m_db.errors().front().description;
        }
        ASSERT_TRUE(w->flush()) << m_db.errors().front().description;
        ASSERT_TRUE(tx.commit()) << m_db.errors().front().description;
        auto rs = m_db.query("select id, t from queued_texts order by id");
        ASSERT_TRUE(rs);
        std::size_t i = 0;
        for (; !rs->eof(); rs->moveNext(), ++i) {
            ASSERT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(i));
            // ASSERT stops at the first text that differs and names its row.
            ASSERT_EQ(rs->value(std::size_t{1}).toString(), texts[i % texts.size()]) << "row " << i;
        }
        EXPECT_EQ(i, rows);
        ASSERT_TRUE(m_db.execute("drop table queued_texts"));
    }
}

TEST_F(PgTest, RowsOfATransactionGoTogetherWithItsStatementsAndFailWithTheSameText)
{
    // The check makes the server refuse the text 'dodici'; the second table takes plain statements
    // of the same transaction.
    ASSERT_TRUE(m_db.execute(
        "drop table if exists copied; create table copied (id integer primary key, n text check (n <> 'dodici')); "
        "drop table if exists copied_note; create table copied_note (t text)"));
    // A value the column refuses, alone (arrays) and in a transaction (COPY): the same error.
    std::vector<std::string> texts;
    // The refused row is sent once outside and once inside a transaction, and the two error texts
    // are compared.
    for (const bool inTransaction : {false, true}) {
        Transaction tx(m_db);
        if (inTransaction) {
            ASSERT_TRUE(tx.begin());
        }
        auto w = m_db.openRowWriter("copied");
        ASSERT_TRUE(w);
        w->addNew();
        ASSERT_TRUE(w->set("id", 1));
        ASSERT_TRUE(w->set("n", std::string("dodici")));
        ASSERT_TRUE(w->queue());
        EXPECT_FALSE(w->flush(true));
        ASSERT_FALSE(m_db.errors().empty());
        EXPECT_EQ(m_db.errors().front().kind, ErrorClass::Rejected);
        // The first error's description is kept for each path.
        texts.push_back(m_db.errors().front().description);
    }
    EXPECT_EQ(texts[0], texts[1]);
    // copied_n_check is the name PostgreSQL gives the unnamed check on column n of table copied.
    EXPECT_NE(texts[0].find("copied_n_check"), std::string::npos) << texts[0];
    // The same rows and a plain insert, rolled back once and committed once; the rolled-back ids
    // leave no trace for the commit's round.
    for (const bool commit : {false, true}) {
        Transaction tx(m_db);
        ASSERT_TRUE(tx.begin());
        auto w = m_db.openRowWriter("copied");
        ASSERT_TRUE(w);
        for (int i = 0; i < 3; ++i) {
            w->addNew();
            ASSERT_TRUE(w->set("id", i));
            ASSERT_TRUE(w->set("n", std::to_string(i * 2)));
            ASSERT_TRUE(w->queue());
        }
        ASSERT_TRUE(w->flush(true));
        // A plain statement in the same transaction as the queued rows.
        ASSERT_TRUE(m_db.execute("insert into copied_note values ('tre righe')"));
        if (commit) {
            ASSERT_TRUE(tx.commit()) << m_db.errors().front().description;
        } else {
            tx.rollback();
        }
        auto rs = m_db.query("select (select count(*) from copied), (select count(*) from copied_note)");
        ASSERT_TRUE(rs);
        // Rolled back, neither the rows nor the note stay; committed, all three rows and the note
        // do.
        EXPECT_EQ(rs->value(std::size_t{0}).toString(), commit ? "3" : "0");
        EXPECT_EQ(rs->value(std::size_t{1}).toString(), commit ? "1" : "0");
    }
    // A key taken twice in one transaction: a constraint's error, nothing kept.
    Transaction tx(m_db);
    ASSERT_TRUE(tx.begin());
    auto w = m_db.openRowWriter("copied");
    w->addNew();
    // Id 1 was committed by the round above, so this row breaks the primary key.
    ASSERT_TRUE(w->set("id", 1));
    ASSERT_TRUE(w->queue());
    EXPECT_FALSE(w->flush(true));
    ASSERT_FALSE(m_db.errors().empty());
    EXPECT_EQ(m_db.errors().front().number, kErrIntegrity);
    // Rollback keeps the connection's errors and failed table as they were before its ROLLBACK, so
    // the integrity error above stays readable after it.
    tx.rollback();
    ASSERT_TRUE(m_db.execute("drop table copied; drop table copied_note"));
}

TEST_F(PgTest, BatchesOfATableShareOneCopyThatTheNextStatementEndsFirst)
{
    ASSERT_TRUE(m_db.execute("drop table if exists streamed; create table streamed (id integer, n text); "
                             "drop table if exists streamed_note; create table streamed_note (t text)"));
    Transaction tx(m_db);
    ASSERT_TRUE(tx.begin());
    auto w = m_db.openRowWriter("streamed");
    ASSERT_TRUE(w);
    // Five full batches, all queued before any other statement of the transaction.
    const int rows = static_cast<int>(RowWriter::kBatchRows) * 5;
    for (int i = 0; i < rows; ++i) {
        w->addNew();
        ASSERT_TRUE(w->set("id", i));
        ASSERT_TRUE(w->set("n", "riga " + std::to_string(i)));
        ASSERT_TRUE(w->queue()) << m_db.errors().front().description;
    }
    // The five batches are on their way in one COPY, still open: the server has taken them all.
    std::string progress;
    // Polls for up to 20 s until the server shows one COPY into the table, with every queued row
    // already taken.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        Server::shared().psql("select count(*) || ':' || coalesce(max(tuples_processed), 0) from "
                              "pg_stat_progress_copy where relid = 'streamed'::regclass",
                              &progress);
        // The psql answer has the form "copies:tuples", so "1:" followed by the row count.
        if (trimmed(progress) == "1:" + std::to_string(rows))
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(trimmed(progress), "1:" + std::to_string(rows));
    // A statement of the same transaction ends the COPY first, so its rows are there for it.
    ASSERT_TRUE(m_db.execute("insert into streamed_note select count(*)::text from streamed"))
        << m_db.errors().front().description;
    // Commit ends the transaction with both the copied rows and the note.
    ASSERT_TRUE(tx.commit()) << m_db.errors().front().description;
    auto rs = m_db.query("select (select count(*) from streamed), (select t from streamed_note)");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(rows));
    // The note holds the count the statement saw inside the transaction: every copied row.
    EXPECT_EQ(rs->value(std::size_t{1}).toString(), std::to_string(rows));
    ASSERT_TRUE(m_db.execute("drop table streamed; drop table streamed_note"));
}

TEST_F(PgTest, EverySessionOfARunHoldsTheRunLockTheBulkLoadsToo)
{
    // The path carries the process id, so test processes running at the same time get different
    // keys.
    const std::int64_t key = runLockKey("/srv/zentrik/cartella-" + std::to_string(::getpid()));
    const auto statements = runLockStatements(Dialect::PostgreSql, key);
    ASSERT_TRUE(statements);
    // Held from the open on, and, at a COPY, by the libpq session that carries it.
    Connection run;
    // The key is set before the open, so the lock is taken as the session starts.
    ASSERT_TRUE(run.setRunLock(key));
    ASSERT_TRUE(run.open(Server::shared().odbcConnectionString())) << run.errors().front().description;
    ASSERT_TRUE(run.execute("drop table if exists locked_rows; create table locked_rows (id integer)"));
    Transaction tx(run);
    ASSERT_TRUE(tx.begin());
    auto w = run.openRowWriter("locked_rows");
    ASSERT_TRUE(w);
    // One row beyond a full batch, so rows go through the COPY that the existing comment says a
    // second session carries.
    for (int i = 0; i < static_cast<int>(RowWriter::kBatchRows) + 1; ++i) {
        w->addNew();
        ASSERT_TRUE(w->set("id", i));
        ASSERT_TRUE(w->queue());
    }
    ASSERT_TRUE(w->flush(true)) << run.errors().front().description;
    // Counts the distinct sessions of this database that hold a granted advisory lock in share
    // mode.
    const std::string holders = "select count(distinct pid) from pg_locks where locktype = 'advisory' and mode = "
                                "'ShareLock' and granted and database = (select oid from pg_database where datname = "
                                "current_database())";
    auto rs = m_db.query(holders);
    ASSERT_TRUE(rs);
    // Two holders: the ODBC session and the session that carries the COPY.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "2");
    // A starting run cannot take it while they live…
    rs = m_db.query(statements->tryExclusive);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "0");
    ASSERT_TRUE(tx.commit()) << run.errors().front().description;
    // Closing ends both sessions on the client side; the server may let go of their locks a little
    // later.
    run.close();
    // …and takes it once they have ended (the server ends a closed session soon after), then
    // lets it go.
    std::string taken;
    // Tries again for up to 20 s until the exclusive lock is granted.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         taken != "1" && std::chrono::steady_clock::now() < until;) {
        rs = m_db.query(statements->tryExclusive);
        ASSERT_TRUE(rs);
        taken = rs->value(std::size_t{0}).toString();
        if (taken != "1")
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(taken, "1");
    // The exclusive lock is let go, so the reopened connection below can take its share.
    EXPECT_TRUE(m_db.execute(statements->release));
    // Taken by a connection already open, at once.
    ASSERT_TRUE(run.open(Server::shared().odbcConnectionString()));
    ASSERT_TRUE(run.setRunLock(key));
    rs = m_db.query(holders);
    ASSERT_TRUE(rs);
    // One holder now: the reopened connection, with no COPY session running.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "1");
    ASSERT_TRUE(run.execute("drop table locked_rows"));
}

TEST(RunLock, OneKeyPerFolderAndNoneOnSqlite)
{
    // The key depends only on the folder's path: the same path gives the same key.
    EXPECT_EQ(runLockKey("/srv/a"), runLockKey("/srv/a"));
    EXPECT_NE(runLockKey("/srv/a"), runLockKey("/srv/b"));
    // Neither SQLite nor a generic ODBC target has run-lock statements.
    EXPECT_FALSE(runLockStatements(Dialect::Sqlite, 1));
    EXPECT_FALSE(runLockStatements(Dialect::OtherOdbc, 1));
    for (Dialect d : {Dialect::PostgreSql, Dialect::SqlServer, Dialect::Oracle}) {
        // A negative key is accepted like any other.
        const auto s = runLockStatements(d, -5);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->share.empty());
        EXPECT_FALSE(s->exclusive.empty());
        EXPECT_FALSE(s->release.empty());
    }
}

TEST_F(PgTest, AnOpenCopysRefusalNamesItsTableAndTheConnectionGoesOn)
{
    // The check refuses id 2500, which falls in the second of three batches of primi.
    ASSERT_TRUE(m_db.execute("drop table if exists primi; create table primi (id integer check (id <> 2500)); "
                             "drop table if exists secondi; create table secondi (id integer)"));
    const int rows = static_cast<int>(RowWriter::kBatchRows) * 3;
    // Rows of `primi` (with `bad`, a row its check refuses, in the second batch) left on their way,
    // then rows of `secondi`: whichever call shows the refusal, it is charged to `primi`. Then a
    // rollback, and `clean` loads again on the same connection.
    const auto load = [&](bool bad, std::string& failedTable) {
        Transaction tx(m_db);
        if (!tx.begin())
            return false;
        auto p = m_db.openRowWriter("primi");
        auto s = m_db.openRowWriter("secondi");
        if (!p || !s)
            return false;
        bool ok = true;
        for (int i = 0; ok && i < rows; ++i) {
            p->addNew();
            // Parsed as (bad || i != 2500) ? i : -1: without `bad` the row that would be 2500 is
            // sent as -1, which the check accepts.
            ok = p->set("id", bad || i != 2500 ? i : -1) && p->queue();
        }
        // The rows of primi are flushed with false before any row of secondi is queued.
        ok = ok && p->flush(false);
        for (int i = 0; ok && i < rows; ++i) {
            s->addNew();
            ok = s->set("id", i) && s->queue();
        }
        // Short-circuits: after the first failure neither the flush of secondi nor the commit
        // runs.
        ok = ok && s->flush(true) && tx.commit();
        if (!ok) {
            // The failed table is read before the rollback; rollback also puts it back after its
            // own ROLLBACK.
            failedTable = m_db.failedInsertTable();
            tx.rollback();
        }
        return ok;
    };
    std::string failedTable;
    EXPECT_FALSE(load(true, failedTable));
    // Whichever call surfaced the refusal, it is charged to primi, the table whose check refused.
    EXPECT_EQ(failedTable, "primi");
    ASSERT_FALSE(m_db.errors().empty());
    EXPECT_NE(m_db.errors().front().description.find("primi_id_check"), std::string::npos)
        << m_db.errors().front().description;
    auto rs = m_db.query("select (select count(*) from primi), (select count(*) from secondi)");
    ASSERT_TRUE(rs) << m_db.errors().front().description;
    // The rollback leaves neither table with any row.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "0");
    EXPECT_EQ(rs->value(std::size_t{1}).toString(), "0");

    failedTable.clear();
    // The same connection loads again after the failed run, this time with no refused row.
    EXPECT_TRUE(load(false, failedTable)) << failedTable << ": " << m_db.errors().front().description;
    rs = m_db.query("select (select count(*) from primi), (select count(*) from secondi)");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(rows));
    EXPECT_EQ(rs->value(std::size_t{1}).toString(), std::to_string(rows));

    // Stopped while rows are on their way: the rollback throws them away, and nothing of the
    // COPY or its transaction stays on the server.
    {
        Transaction tx(m_db);
        ASSERT_TRUE(tx.begin());
        auto p = m_db.openRowWriter("primi");
        ASSERT_TRUE(p);
        for (int i = 0; i < rows; ++i) {
            p->addNew();
            ASSERT_TRUE(p->set("id", i));
            ASSERT_TRUE(p->queue());
        }
        // Rollback cancels a running statement, settles the batch and then sends ROLLBACK.
        tx.rollback();
    }
    rs = m_db.query("select count(*) from primi");
    ASSERT_TRUE(rs) << m_db.errors().front().description;
    // primi still holds only the rows of the clean load: none of the thrown-away rows arrived.
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(rows));
    std::string left;
    // The answer has the form "copies:idle sessions" and must be "0:0".
    Server::shared().psql("select (select count(*) from pg_stat_progress_copy) || ':' || (select count(*) from "
                          "pg_stat_activity where state like 'idle in transaction%' and datname = current_database())",
                          &left);
    EXPECT_EQ(trimmed(left), "0:0");
    ASSERT_TRUE(m_db.execute("drop table primi; drop table secondi"));
}

TEST_F(PgTest, QueuedDoublesArriveAsExactlyTheSameNumbers)
{
    // Amounts with a few decimals travel in a short form of their own, every other double in
    // its shortest form: either way the server must store the very same double.
    const std::vector<double> numbers = {1234.56,     0.05,       -3.5,      1e20,     0.1 + 0.2,
                                         42.0,        -0.001,     2.675,     1e-7,     5e-324,
                                         -1e15 + 0.5, 1e15 - 0.5, 123456.7,  9e15 + 1, 1.7976931348623157e308,
                                         1.0 / 3,     -0.0,       999999.99, 0.000001, 4503599627370495.5,
                                         -7e-3,       1e6};
    // A double precision column, so the server stores each value as a double.
    ASSERT_TRUE(m_db.execute(
        "drop table if exists queued_doubles; create table queued_doubles (id integer, v double precision)"));
    auto w = m_db.openRowWriter("queued_doubles");
    ASSERT_TRUE(w);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        w->addNew();
        ASSERT_TRUE(w->set("id", static_cast<int>(i)));
        ASSERT_TRUE(w->set("v", numbers[i]));
        ASSERT_TRUE(w->queue()) << m_db.errors().front().description;
    }
    // All values fit in one batch, sent by flush.
    ASSERT_TRUE(w->flush()) << m_db.errors().front().description;
    // The stored doubles' shortest forms, read back as doubles here.
    auto rs = m_db.query("select id, v::text from queued_doubles order by id");
    ASSERT_TRUE(rs);
    std::size_t i = 0;
    for (; !rs->eof(); rs->moveNext(), ++i) {
        const std::string text = rs->value(std::size_t{1}).toString();
        double back = 0;
        // from_chars parses the text to the nearest double, independent of the locale.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        // The parse must succeed on the server's text.
        ASSERT_EQ(r.ec, std::errc()) << text;
        // Exact equality; EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of zero is not
        // compared.
        EXPECT_EQ(back, numbers[i]) << "row " << i << ": " << text;
    }
    // Every queued number came back, none missing.
    EXPECT_EQ(i, numbers.size());
    ASSERT_TRUE(m_db.execute("drop table queued_doubles"));
}

} // namespace
