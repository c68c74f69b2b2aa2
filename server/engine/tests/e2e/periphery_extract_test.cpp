// Failures of whole runs through the zs-extract driver on SQLite files: a compaction of a file
// another connection holds, statistics that cannot be saved, and errors that no wait can mend;
// none of them may end in a success line.

#include "ExtractDriver.h"
#include "db/Connection.h"
#include "process/Process.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace zs::engine::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder()
    {
        home = env.home();
        fs::create_directories(home);
        target = home / "vendite.mdb";
        // An empty file stands as the database; this connection then gives it table T with the two
        // rows 'a' and 'b', which each test starts from.
        zs::test::writeFile(target, "");
        db::Connection t;
        EXPECT_TRUE(t.open(accessCs(target)));
        EXPECT_TRUE(t.execute("create table T (x text)"));
        EXPECT_TRUE(t.execute("insert into T values ('a'), ('b')"));
        writeAccessSettings(home, target);
    }
    void steps(const std::string& xml)
    {
        // Wraps the given step elements in the Estrattore root, replacing the whole loading file
        // on each call.
        zs::test::writeFile(home / "zentrikLoading.xml", "<?xml version=\"1.0\"?><Estrattore>" + xml + "</Estrattore>");
    }
    process::RunResult run() { return runExtract(home); }
    std::string dayLog() const
    {
        std::string all;
        // Joins every file of the log folder, whatever its extension; the folder exists only after
        // a run, so calling this before one throws a filesystem error.
        for (const auto& e : fs::directory_iterator(home / "log"))
            all += zs::test::readFile(e.path());
        return all;
    }
    zs::test::ScopedTestEnv env;
    fs::path home, target;
};

TEST(PeripheryExtraction, ACompactionOfAHeldFileFailsItsStepAndTheRun)
{
    Folder f;
    f.steps("<COMPATTA><esegui>si</esegui><operazione>Compattazione</operazione></COMPATTA>"
            "<T><esegui>si</esegui><operazione>Dopo</operazione><query>insert into T values ('c')</query></T>");
    // The open transaction's read keeps a shared lock on the file until the rollback, so the
    // compaction cannot get the exclusive access it needs.
    db::Connection holder; // another user reading the database keeps it from being rebuilt
    ASSERT_TRUE(holder.open(accessCs(f.target)));
    ASSERT_TRUE(holder.execute("begin"));
    ASSERT_TRUE(holder.query("select count(*) from T"));
    const auto result = f.run();
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    // Only the prefix is matched, since the message ends in the reason the database gives.
    const std::string failure = "Compattazione del database " + f.target.string() + " non riuscita: ";
    EXPECT_EQ(occurrences(result.output, "ERRORE  " + failure), 1u) << result.output;
    EXPECT_EQ(occurrences(result.output, "eseguito con successo"), 0u) << result.output;
    EXPECT_EQ(occurrences(result.output, "Dopo"), 0u) << result.output; // the run ended with the failed step
    EXPECT_NE(result.output.find("ERRORE  Estrazione terminata con errori."), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("terminata con successo"), std::string::npos) << result.output;
    const std::string log = f.dayLog();
    EXPECT_EQ(occurrences(log, failure), 1u) << log; // logged once
    EXPECT_EQ(occurrences(log, "eseguito con successo"), 0u) << log;
    (void)holder.execute("rollback");
    holder.close();
    db::Connection t;
    ASSERT_TRUE(t.open(accessCs(f.target)));
    auto rs = t.query("select count(*) from T");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), "2");
}

TEST(PeripheryExtraction, StatisticsThatCannotBeSavedFailTheRun)
{
    Folder f;
    f.steps("<T><esegui>si</esegui><operazione>Copia</operazione><query>insert into T values ('c')</query></T>");
    zs::test::writeFile(f.home / "stat.xml", "<stat><Copia"); // unreadable: never overwritten
    const auto result = f.run();
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    EXPECT_NE(result.output.find("ERRORE  Impossibile salvare le statistiche"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ERRORE  Estrazione terminata con errori."), std::string::npos) << result.output;
    // The file keeps its broken content unchanged, so the run never replaced statistics it could
    // not read.
    EXPECT_EQ(zs::test::readFile(f.home / "stat.xml"), "<stat><Copia");
}

TEST(PeripheryExtraction, ErrorsThatNoWaitMendsAreNotRetried)
{
    // A retry would wait a minute twice on the real clock: the run must end long before.
    Folder f;
    // The folder "manca" is never made, so the copy cannot be opened; waiting would not change
    // that.
    f.steps("<T><esegui>si</esegui><operazione>Copia</operazione><query>vacuum into '" +
            (f.home / "manca" / "copia.db").string() + "'</query></T>");
    const auto start = std::chrono::steady_clock::now();
    const auto result = f.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 1) << result.output << result.error;
    // One execution error and no "Tentativo" line show the query was run once and not retried.
    EXPECT_EQ(occurrences(result.output, "Errore in fase di esecuzione query"), 1u) << result.output;
    EXPECT_EQ(occurrences(result.output, "Tentativo"), 0u) << result.output;
    // The database's own reason reaches the output, after the program's message.
    EXPECT_NE(result.output.find("unable to open database"), std::string::npos) << result.output;
}

} // namespace
} // namespace zs::engine::test
