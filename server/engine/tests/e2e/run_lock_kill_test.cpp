// Every kind of step that writes the target, its run killed (kill -9 of the zs-extract driver) at
// its busiest statement and a new run started at once: the target holds the source's rows once.
// On PostgreSQL the dead run's commit is held open by a synchronous standby that answers only
// when the test says (a standby name that no standby has, on a server of the test's own), so the
// dead run's session is still at work when the new run starts: the new run waits for it, says so
// in its day log, and replaces or keeps its rows instead of adding its own to them. On a SQLite
// file the killed writer's transaction goes with it: the new run has nothing to wait for.

#include "ExtractDriver.h"
#include "PgTarget.h"
#include "db/Connection.h"
#include "db/RunLock.h"
#include "pgtest/PgServer.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zs::engine {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRows = 200000;
constexpr int kImportRows = 20000;
// Without its ellipsis, which the day log holds in its own code page.
constexpr const char* kWaited = "in attesa che il server termini il lavoro di un'elaborazione precedente";

enum class Kind { Incremental, Plain, Sincronia, Import };

struct Case {
    const char* name;
    Kind kind;
    bool pg;
};

const Case kCases[] = {
    {"PgIncremental", Kind::Incremental, true},      {"PgPlain", Kind::Plain, true},
    {"PgSincronia", Kind::Sincronia, true},          {"PgImport", Kind::Import, true},
    {"SqliteIncremental", Kind::Incremental, false}, {"SqlitePlain", Kind::Plain, false},
    {"SqliteSincronia", Kind::Sincronia, false},     {"SqliteImport", Kind::Import, false},
};

/// The step's table, its key column and the rows it must hold.
struct Filled {
    std::string table;
    std::string key;
    int rows;
};

Filled filledBy(Kind kind)
{
    switch (kind) {
    case Kind::Incremental:
        return {"vendite", "id", kRows};
    case Kind::Plain:
        return {"clienti", "id", kRows};
    case Kind::Sincronia:
        return {"sqlserver_sorgente", "id", kRows};
    case Kind::Import:
        break;
    }
    return {"righe", "codice", kImportRows};
}

std::string loadingXml(Kind kind, const fs::path& home)
{
    std::string step;
    switch (kind) {
    case Kind::Incremental:
        step = "<VENDITE><esegui>si</esegui><operazione>Vendite nuove</operazione><svuota>si</svuota>"
               "<incrementale attivo=\"si\" svuota=\"id\" riempi=\"VENDITE.id\" autoupdate=\"si\" "
               "datatype=\"numerico\">0</incrementale><query>insert into vendite (id, descrizione) select id, "
               "descrizione from sorgente where id &gt; [incrementale]</query></VENDITE>";
        break;
    case Kind::Plain:
        step = "<CLIENTI><esegui>si</esegui><operazione>Anagrafica clienti</operazione><svuota>si</svuota>"
               "<query>insert into clienti (id, descrizione) select id, descrizione from sorgente</query></CLIENTI>";
        break;
    case Kind::Sincronia:
        step = "<SINCRONIA><esegui>si</esegui><operazione>Copia nelle tabelle gemelle</operazione>"
               "<query>sorgente</query></SINCRONIA>";
        break;
    case Kind::Import:
        step = "<IMPORTXML><esegui>si</esegui><operazione>Importazione righe</operazione><path>" +
               (home / "in").string() + "</path><oldpath>" + (home / "old").string() + "</oldpath><schema>" +
               (home / "righe.xsd").string() + "</schema></IMPORTXML>";
        break;
    }
    return "<?xml version=\"1.0\"?><Estrattore>" + step + "</Estrattore>";
}

/// The statements that make the target's tables, empty but for the source.
std::vector<std::string> targetTables(bool pg)
{
    const std::string fill =
        pg ? "insert into sorgente select g, 'articolo numero ' || g from generate_series(1, " + std::to_string(kRows) +
                 ") g"
           : "insert into sorgente with recursive n(g) as (select 1 union all select g + 1 from n where g < " +
                 std::to_string(kRows) + ") select g, 'articolo numero ' || g from n";
    return {"create table sorgente (id integer primary key, descrizione varchar(60))",
            fill,
            "create table vendite (id integer, descrizione varchar(60))",
            "create table clienti (id integer, descrizione varchar(60))",
            "create table sqlserver_sorgente (id integer, descrizione varchar(60))",
            "create table righe (codice varchar(20), quantita integer)"};
}

/// Starts the driver over `home`, its output to `out`; the child's id, or -1.
pid_t startExtract(const fs::path& home, const fs::path& out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = ZS_EXTRACT_PATH, folder = home.string();
    std::vector<char*> argv{program.data(), folder.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/// The driver's exit code, waiting at most `limit` (then it is killed: -1).
int finish(pid_t pid, std::chrono::seconds limit)
{
    const auto start = Steady::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Steady::now() - start > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void killNow(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

/// Every day log of the folder, one after the other.
std::string dayLogs(const fs::path& home)
{
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "log", ec))
        all += zs::test::readFile(e.path());
    return all;
}

class RunLockKill : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override
    {
        const Case& c = GetParam();
        m_home = m_env.home();
        fs::create_directories(m_home / "in");
        fs::create_directories(m_home / "old");
        zs::test::writeFile(m_home / "righe.xsd",
                            "<xsd:schema xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
                            "xmlns:sql='urn:zentrik:mapping'><xsd:element name='Riga' sql:relation='righe'>"
                            "<xsd:complexType><xsd:attribute name='Codice' sql:field='codice'/>"
                            "<xsd:attribute name='Quantita' sql:field='quantita'/>"
                            "</xsd:complexType></xsd:element></xsd:schema>");
        std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<RIGHE>\n";
        for (int i = 1; i <= kImportRows; ++i)
            xml += "<Riga Codice='C" + std::to_string(i) + "' Quantita='" + std::to_string(i % 100) + "'/>\n";
        zs::test::writeFile(m_home / "in/righe.xml", xml + "</RIGHE>\n");
        zs::test::writeFile(m_home / "zentrikLoading.xml", loadingXml(c.kind, m_home));
        if (c.pg) {
            pgtest::usePrivateOdbcIni();
            m_pg = pgtest::Server::startOwn();
            ASSERT_TRUE(m_pg->ok()) << m_pg->error();
            for (const std::string& sql : targetTables(true))
                ASSERT_TRUE(psql(sql)) << sql;
            // The import's record table as the program makes it, so that the dead run's only
            // commit is the one of its rows.
            ASSERT_TRUE(psql("create table zentrik_importxml (cartella text not null, nomefile text not null, "
                             "dimensione bigint not null, modificato bigint not null)"));
            ASSERT_TRUE(psql("create unique index zentrik_importxml_file on zentrik_importxml (cartella, nomefile)"));
            test::writePgSettings(m_home, 600, *m_pg);
        } else {
            m_target = m_home / "target.db";
            zs::test::writeFile(m_target, "");
            db::Connection t;
            ASSERT_TRUE(t.open(test::accessCs(m_target)));
            for (const std::string& sql : targetTables(false))
                ASSERT_TRUE(t.execute(sql)) << sql;
            test::writeAccessSettings(m_home, m_target);
        }
    }

    bool psql(const std::string& sql, std::string* out = nullptr) { return m_pg->psql(sql, out); }

    /// The first line of `sql`'s output on the test's own server after `tag`, without it.
    std::string tagged(const std::string& sql, const std::string& tag) { return test::tagged(sql, tag, *m_pg); }

    /// "rows,distinct keys" of the step's table.
    std::string held()
    {
        const Filled f = filledBy(GetParam().kind);
        const std::string sql = "select 'rows=' || count(*) || ',' || count(distinct " + f.key + ") from " + f.table;
        if (m_pg)
            return tagged(sql, "rows=");
        db::Connection t;
        if (!t.open(test::accessCs(m_target)))
            return "no target";
        auto rs = t.query(sql);
        return rs && !rs->eof() ? rs->value(std::size_t{0}).toString().substr(5) : "no rows";
    }

    /// Makes every commit on the test's server wait for a standby that never answers.
    bool holdCommits()
    {
        if (!psql("alter system set synchronous_standby_names = 'zs_nessuno'") || !psql("select pg_reload_conf()"))
            return false;
        const auto start = Steady::now();
        while (tagged("select 'names=' || current_setting('synchronous_standby_names')", "names=") != "zs_nessuno")
            if (Steady::now() - start > 30s)
                return false;
        return true;
    }

    /// The standby "answers": the commits held go through.
    bool releaseCommits()
    {
        return psql("alter system reset synchronous_standby_names") && psql("select pg_reload_conf()");
    }

    bool waitFor(const std::string& countSql, std::chrono::seconds limit)
    {
        const auto start = Steady::now();
        while (tagged(countSql, "n=") != "1") {
            if (Steady::now() - start > limit)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    zs::test::ScopedTestEnv m_env;
    fs::path m_home;
    fs::path m_target;
    std::unique_ptr<pgtest::Server> m_pg;
};

TEST_P(RunLockKill, ARunStartedAtOnceAfterAKillLeavesTheSourcesRowsOnce)
{
    const Case& c = GetParam();
    const Filled filled = filledBy(c.kind);
    const std::string once = std::to_string(filled.rows) + "," + std::to_string(filled.rows);
    constexpr int kRounds = 2;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 1) {
            // Each round starts from an empty table, so that the first run's busiest statement
            // is its first commit; the import's file comes back to be loaded anew.
            if (c.kind == Kind::Import)
                fs::rename(m_home / "old/righe.xml", m_home / "in/righe.xml");
            if (m_pg) {
                ASSERT_TRUE(psql("truncate " + filled.table));
            } else {
                db::Connection t;
                ASSERT_TRUE(t.open(test::accessCs(m_target)));
                ASSERT_TRUE(t.execute("delete from " + filled.table));
            }
        }
        if (m_pg) {
            ASSERT_TRUE(holdCommits());
        }
        const pid_t first = startExtract(m_home, m_home / "first.out");
        ASSERT_GT(first, 0);
        bool atWork = false;
        if (m_pg) {
            // Its busiest statement has done its work and waits for the standby to confirm it.
            atWork = waitFor("select 'n=' || count(*) from pg_stat_activity where datname = current_database() "
                             "and wait_event = 'SyncRep'",
                             120s);
        } else {
            const auto start = Steady::now();
            while (!atWork && Steady::now() - start < 60s) {
                const std::string log = dayLogs(m_home);
                atWork = log.find(c.kind == Kind::Import      ? "importazione xml del file"
                                  : c.kind == Kind::Sincronia ? "Copia nelle tabelle gemelle"
                                                              : "insert into") != std::string::npos;
                if (!atWork)
                    std::this_thread::sleep_for(5ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        }
        killNow(first);
        ASSERT_TRUE(atWork) << "the first run never reached its busiest statement: "
                            << zs::test::readFile(m_home / "first.out");

        const std::size_t logBefore = dayLogs(m_home).size();
        const pid_t second = startExtract(m_home, m_home / "second.out");
        ASSERT_GT(second, 0);
        if (m_pg) {
            const bool waits = waitFor("select 'n=' || count(*) from pg_stat_activity where datname = "
                                       "current_database() and wait_event_type = 'Lock' and wait_event = 'advisory'",
                                       60s);
            EXPECT_TRUE(waits) << "the new run did not wait for the dead run's session";
            ASSERT_TRUE(releaseCommits());
        }
        const int rc = finish(second, 300s);
        const std::string output = zs::test::readFile(m_home / "second.out");
        EXPECT_EQ(rc, 0) << output;
        EXPECT_EQ(held(), once) << output;
        const std::string log = dayLogs(m_home).substr(logBefore);
        if (m_pg) {
            EXPECT_NE(log.find(kWaited), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find(kWaited), std::string::npos) << log;
        }
        if (c.kind == Kind::Import) {
            EXPECT_TRUE(fs::exists(m_home / "old/righe.xml"));
            EXPECT_FALSE(fs::exists(m_home / "in/righe.xml"));
        }
    }
}

/// A session of an earlier run that is still at work: the run lock of `home`'s runs, held.
struct EarlierRun {
    explicit EarlierRun(const fs::path& home)
    {
        const std::string folder = fs::weakly_canonical(fs::absolute(home)).string();
        EXPECT_TRUE(session.setRunLock(db::runLockKey(folder)));
        EXPECT_TRUE(session.open(pgtest::Server::shared().odbcConnectionString()));
    }
    db::Connection session;
};

class RunLockWait : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ZS_REQUIRE_PG();
        pgtest::usePrivateOdbcIni();
        m_home = m_env.home();
        ASSERT_TRUE(pgtest::Server::shared().psql("drop table if exists attesa; create table attesa (id integer)"));
        zs::test::writeFile(m_home / "zentrikLoading.xml",
                            "<?xml version=\"1.0\"?><Estrattore><ATTESA><esegui>si</esegui><operazione>Attesa"
                            "</operazione><query>insert into attesa values (1)</query></ATTESA></Estrattore>");
    }
    void TearDown() override { pgtest::Server::shared().psql("drop table if exists attesa"); }

    /// Whether, within a minute, one session of the test's database waits on an advisory lock.
    static bool oneSessionWaitsOnTheRunLock()
    {
        const auto start = Steady::now();
        while (Steady::now() - start < 60s) {
            if (test::tagged("select 'n=' || count(*) from pg_stat_activity where datname = current_database() "
                             "and wait_event_type = 'Lock' and wait_event = 'advisory'",
                             "n=") == "1")
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    zs::test::ScopedTestEnv m_env;
    fs::path m_home;
};

TEST_F(RunLockWait, TheWaitIsBoundedByTheTimeOutAndTheRunDoesNothing)
{
    EarlierRun earlier(m_home);
    test::writePgSettings(m_home, 2);
    const auto start = Steady::now();
    const auto run = test::runExtract(m_home, {}, 120s);
    EXPECT_LT(Steady::now() - start, 60s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string log = dayLogs(m_home);
    EXPECT_NE(log.find(kWaited), std::string::npos) << log;
    EXPECT_NE(log.find("Il server non ha terminato il lavoro di un'elaborazione precedente"), std::string::npos) << log;
    EXPECT_EQ(test::tagged("select 'rows=' || count(*) from attesa", "rows="), "0");
}

TEST_F(RunLockWait, StopEndsTheWaitAndTheRunDoesNothing)
{
    EarlierRun earlier(m_home);
    test::writePgSettings(m_home, 600);
    const pid_t run = startExtract(m_home, m_home / "run.out");
    ASSERT_GT(run, 0);
    EXPECT_TRUE(oneSessionWaitsOnTheRunLock());
    ::kill(run, SIGTERM);
    const auto stopped = Steady::now();
    EXPECT_EQ(finish(run, 60s), 1) << zs::test::readFile(m_home / "run.out");
    EXPECT_LT(Steady::now() - stopped, 10s);
    const std::string log = dayLogs(m_home);
    EXPECT_NE(log.find(kWaited), std::string::npos) << log;
    EXPECT_EQ(log.find(kWaited), log.rfind(kWaited)) << "said more than once: " << log;
    EXPECT_EQ(test::tagged("select 'rows=' || count(*) from attesa", "rows="), "0");
}

TEST_F(RunLockWait, TheRunGoesOnOnceTheEarlierSessionHasEnded)
{
    auto earlier = std::make_unique<EarlierRun>(m_home);
    test::writePgSettings(m_home, 600);
    const pid_t run = startExtract(m_home, m_home / "run.out");
    ASSERT_GT(run, 0);
    EXPECT_TRUE(oneSessionWaitsOnTheRunLock());
    earlier.reset();
    EXPECT_EQ(finish(run, 120s), 0) << zs::test::readFile(m_home / "run.out");
    EXPECT_EQ(test::tagged("select 'rows=' || count(*) from attesa", "rows="), "1");
    const std::string log = dayLogs(m_home);
    EXPECT_NE(log.find(kWaited), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Steps, RunLockKill, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

} // namespace
} // namespace zs::engine
