// The extraction run's control flow over a recording database: which steps run, in what
// order the connection, emptying, counter and jobs go, the watermark, the special steps, and
// how stops, pauses and failures end the run.

#include "EngineTestSupport.h"

#include "engine/EngineHost.h"
#include "engine/ExtractionRun.h"
#include "engine/StepTree.h"
#include "program/testsupport/ShellDoubles.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zs::engine::test {
namespace {

class RecordingHost : public EngineHost {
  public:
    // Appends each step number the run reports. The two-step case expects {1, 2}, one entry per
    // step the run started.
    void UpdateProgressBar(int step) override { progress.push_back(step); }
    // Joins task and parameters with "|" so a case can check each call, such as "bus:TASK|p1".
    // Every call reports the same `busOk`, so the run's final result follows that flag.
    void BusAndTask(const std::string& task, const std::string& parameters, bool& ok) override
    {
        calls.push_back("bus:" + task + "|" + parameters);
        ok = busOk;
    }
    // Returns `compactOk`, so a case can make the COMPATTA step fail by clearing that flag.
    bool CompattaDatabase(const std::string& file) override
    {
        calls.push_back("compact:" + file);
        return compactOk;
    }
    // Always reports success, which is why the ELABORACUBI step in the dispatch case ends with
    // "success".
    void Elaborazione(bool& ok) override
    {
        calls.push_back("cubes");
        ok = true;
    }
    // The comma operator records the call and then yields true in a single expression.
    bool ImportXmlStep(const xml::Element&) override { return calls.push_back("importxml"), true; }
    // Always returns false, so in the dispatch case the IMPORTEMAIL step ends in "nosuccess", the
    // run returns false and the ALTRO step after it never opens.
    bool MailOrdersStep(const xml::Element&) override { return calls.push_back("mail"), false; }
    bool ExecuteDtsStep(const xml::Element&) override { return calls.push_back("dts"), true; }
    // Holds only the host's own calls. The database calls are kept apart in `f.db.calls`, so each
    // can be compared exactly.
    std::vector<std::string> calls;
    std::vector<int> progress;
    bool compactOk = true;
    bool busOk = true;
};

// Builds one run's inputs from a database kind and a step body, then runs it on demand. Setup
// lambdas change the fixture, host or tree between construction and `go()`.
struct RunFx {
    // `tipo` is the database kind given to the fixture. It decides the SQL dialect the cases
    // expect: "delete from" and COUNTER for access, Truncate Table and CHECKIDENT for sqlserver.
    explicit RunFx(std::string tipo, const std::string& body)
        : f(std::move(tipo))
    {
        // An empty body gives a root with no step elements, which is the first case: nothing
        // opened and a false result.
        auto d = xml::Document::loadString("<Estrattore>" + body + "</Estrattore>");
        EXPECT_TRUE(d);
        doc = std::move(*d);
        // The tree is built from the same root the run later receives. Cases can therefore untick
        // or rename entries in `tree` while the run reads the elements from `doc`.
        CaricaAlberoXML(tree, doc.root());
    }
    // Makes a fresh ExtractionRun over the fixture's context, this host, the home folder and the
    // messages. It returns what EseguiEstrazione reports for the tree and root built in the
    // constructor.
    bool go()
    {
        ExtractionRun run(f.ctx, host, f.env.home(), messages);
        return run.EseguiEstrazione(tree, doc.root());
    }
    /// The database calls without the step lines' bookkeeping.
    std::vector<std::string> dbCalls() const { return f.db.calls; }
    // Holds the database double (its call list, failure `rules`, `openResults`, `maxValue`), the
    // clock, the yield hook, the run state and the log. Each of these is read by the cases below.
    EngineFixture f;
    RecordingHost host;
    zs::test::RecordingMessages messages;
    xml::Document doc;
    // Its entries carry `text` and `image`. Renaming step 0 to "Altro" skips it, and setting a
    // job's `image` to 2 unticks it.
    StepTree tree;
};

// One row of the edge-case table. `setup` runs after the fixture is built and before the run,
// `check` runs after the calls are compared, and a null function is skipped.
struct RunCase {
    const char* name;
    const char* tipo;
    const char* body;
    std::function<void(RunFx&)> setup;
    // The value EseguiEstrazione must return for this case.
    bool expected;
    std::vector<std::string> calls; ///< the database calls, in order
    std::function<void(RunFx&)> check;
};

// Two steps in order. CLIENTI has emptying, counter ID reset and one query. ORDINI has three
// queries, each run as its own job, so an unticked or failing job shows up directly in the call
// list.
const char* kTwoSteps = "<CLIENTI><operazione>Clienti</operazione><svuota>si</svuota><contatore>ID</contatore>"
                        "<azzeracontatore>si</azzeracontatore><query>insert into CLIENTI select 1</query></CLIENTI>"
                        "<ORDINI><operazione>Ordini</operazione><query>q1</query><query>q2</query><query>q3</query>"
                        "</ORDINI>";

TEST(ExtractionRun, EdgeCases)
{
    // Each step appears in the expected calls as its own "open" … "close" followed by "success" or
    // "nosuccess". Within a step the order is emptying, then counter reset, then the jobs.
    const std::vector<RunCase> cases = {
        {"empty loading XML: nothing opened, false, stat.xml written",
         "access",
         "",
         nullptr,
         false,
         {},
         [](RunFx& r) { EXPECT_TRUE(std::filesystem::exists(r.f.env.home() / "stat.xml")); }},
        {"two steps in order",
         "access",
         kTwoSteps,
         nullptr,
         true,
         {"open", "step:Clienti", "exec:delete from CLIENTI ",
          "exec:ALTER TABLE CLIENTI ALTER COLUMN ID COUNTER (1, 1)", "exec:insert into CLIENTI select 1", "close",
          "success", "open", "step:Ordini", "exec:q1", "exec:q2", "exec:q3", "close", "success"},
         [](RunFx& r) {
             // One progress value per step that ran.
             EXPECT_EQ(r.host.progress, (std::vector<int>{1, 2}));
             // The statistics file in the home folder names the last step that ran.
             const auto stat = zs::test::readFile(r.f.env.home() / "stat.xml");
             EXPECT_NE(stat.find("<operazione>Ordini</operazione>"), std::string::npos);
             // The statistics update is the last line the run logs.
             EXPECT_NE(r.f.logTexts().back().find("Aggiornamento statistiche di estrazione"), std::string::npos);
         }},
        {"unticked and unknown steps are skipped",
         "access",
         kTwoSteps,
         [](RunFx& r) { r.tree.steps()[0].text = "Altro"; },
         true,
         {"open", "step:Ordini", "exec:q1", "exec:q2", "exec:q3", "close", "success"},
         nullptr},
        {"unticked job is not run",
         "access",
         kTwoSteps,
         [](RunFx& r) { r.tree.steps()[1].children[1].image = 2; },
         true,
         {"open", "step:Clienti", "exec:delete from CLIENTI ",
          "exec:ALTER TABLE CLIENTI ALTER COLUMN ID COUNTER (1, 1)", "exec:insert into CLIENTI select 1", "close",
          "success", "open", "step:Ordini", "exec:q1", "exec:q3", "close", "success"},
         nullptr},
        {"second job fails: third not run, no success line, run ends",
         "access",
         "<ORDINI><operazione>Ordini</operazione><query>q1</query><query>bad</query><query>q3</query></ORDINI>"
         "<ALTRO><operazione>Altro</operazione><query>x</query></ALTRO>",
         [](RunFx& r) { r.f.db.rules.push_back({"bad"}); },
         false,
         {"open", "step:Ordini", "exec:q1", "exec:bad", "close", "nosuccess"},
         nullptr},
        {"sql server truncates and reseeds",
         "sqlserver",
         kTwoSteps,
         nullptr,
         true,
         {"open", "step:Clienti", "exec:Truncate Table CLIENTI", "exec:EXEC ('DBCC CHECKIDENT (CLIENTI,RESEED,1)')",
          "exec:insert into CLIENTI select 1", "close", "success", "open", "step:Ordini", "exec:q1", "exec:q2",
          "exec:q3", "close", "success"},
         nullptr},
        {"counter before emptying resets nothing",
         "access",
         "<T1><operazione>T1</operazione><azzeracontatore>si</azzeracontatore><svuota>si</svuota></T1>",
         nullptr,
         true,
         {"open", "step:T1", "exec:delete from T1 ", "close", "success"},
         nullptr},
        {"oracle keeps TIME and ZONE bare",
         "oracle",
         "<TIME><operazione>Tempo</operazione><svuota>si</svuota><query>2005</query></TIME>"
         "<zone><operazione>Zone</operazione><svuota>si</svuota><query>insert into ZONE select 1</query></zone>",
         nullptr,
         true,
         {"open", "step:Tempo", "exec:delete from TIME ", "rows:Time", "close", "success", "open", "step:Zone",
          "exec:delete from ZONE ", "exec:insert into ZONE select 1", "close", "success"},
         [](RunFx& r) { EXPECT_EQ(r.f.db.rows.size(), 365u); }},
        {"access brackets TIME",
         "access",
         "<time><operazione>Tempo</operazione><svuota>si</svuota><query>2005</query></time>",
         nullptr,
         true,
         {"open", "step:Tempo", "exec:delete from [TIME] ", "rows:[Time]", "close", "success"},
         nullptr},
        {"failed emptying: calendar not written, step fails",
         "access",
         "<TIME><operazione>Tempo</operazione><svuota>si</svuota><query>2005</query></TIME>",
         [](RunFx& r) { r.f.db.rules.push_back({"delete"}); },
         false,
         {"open", "step:Tempo", "exec:delete from [TIME] ", "close", "nosuccess"},
         [](RunFx& r) { EXPECT_TRUE(r.f.db.rows.empty()); }},
        {"text watermark quoted (quotes doubled), attivo in capitals",
         "sqlserver",
         "<ORDINI><operazione>Ordini</operazione><svuota>si</svuota><contatore>ID</contatore>"
         "<azzeracontatore>si</azzeracontatore><incrementale attivo=\"SI\" svuota=\"data\" datatype=\"Numerico\">"
         "O'Brien12</incrementale><query>insert into ORDINI select * from S where x &gt; [incrementale]</query>"
         "</ORDINI>",
         nullptr,
         true,
         {"open", "step:Ordini", "exec:delete from ORDINI where data > 'O''Brien12'",
          "exec:EXEC ('DBCC CHECKIDENT (ORDINI,RESEED,0)')",
          "exec:insert into ORDINI select * from S where x > 'O''Brien12'", "close", "success"},
         nullptr},
        {"numeric watermark loses its leading zeros",
         "access",
         "<ORDINI><operazione>Ordini</operazione><incrementale attivo=\"si\" datatype=\"numerico\">00042</incrementale>"
         "<query>insert into O select * from S where id &gt; [incrementale] and [INCREMENTALE]=1</query></ORDINI>",
         nullptr,
         true,
         {"open", "step:Ordini", "exec:insert into O select * from S where id > 42 and [INCREMENTALE]=1", "close",
          "success"},
         nullptr},
        {"numeric watermark that is not a number fails the step",
         "access",
         "<ORDINI><operazione>Ordini</operazione><incrementale attivo=\"si\" datatype=\"numerico\">4x</incrementale>"
         "<query>q [incrementale]</query></ORDINI>",
         nullptr,
         false,
         {"open", "step:Ordini", "close", "nosuccess"},
         nullptr},
        {"watermark written back after success",
         "access",
         "<ORDINI><operazione>Ordini</operazione><incrementale attivo=\"si\" datatype=\"numerico\" autoupdate=\"si\" "
         "riempi=\"ORDINI.id\">7</incrementale><query>q [incrementale]</query></ORDINI>",
         [](RunFx& r) { r.f.db.maxValue = std::int64_t{19}; },
         true,
         {"open", "step:Ordini", "exec:q 7", "query:select max( ORDINI.id) from ORDINI", "close", "success"},
         [](RunFx& r) { EXPECT_EQ(r.doc.root().firstChild().child("incrementale").text(), "19"); }},
        {"date maximum written back in a form SQL reads",
         "access",
         "<ORDINI><operazione>Ordini</operazione><incrementale attivo=\"si\" autoupdate=\"si\" "
         "riempi=\"ORDINI.data\">2004-01-01</incrementale><query>q</query></ORDINI>",
         [](RunFx& r) { r.f.db.maxValue = time::DateTime{2005, 3, 4, 10, 5, 6}; },
         true,
         {"open", "step:Ordini", "exec:q", "query:select max( ORDINI.data) from ORDINI", "close", "success"},
         [](RunFx& r) { EXPECT_EQ(r.doc.root().firstChild().child("incrementale").text(), "2005-03-04 10:05:06"); }},
        {"no write-back after a failed step, nor of a null maximum",
         "access",
         "<A><operazione>A</operazione><incrementale attivo=\"si\" autoupdate=\"si\" riempi=\"A.id\">5</incrementale>"
         "<query>ok</query></A>"
         "<B><operazione>B</operazione><incrementale attivo=\"si\" autoupdate=\"si\" riempi=\"B.id\">5</incrementale>"
         "<query>bad</query></B>",
         [](RunFx& r) { r.f.db.rules.push_back({"bad"}); },
         false,
         {"open", "step:A", "exec:ok", "query:select max( A.id) from A", "close", "success", "open", "step:B",
          "exec:bad", "close", "nosuccess"},
         [](RunFx& r) {
             // A's maximum is never set in this case (`maxValue` is left unset), so its write-back
             // has a null value and the text stays "5".
             EXPECT_EQ(r.doc.root().children()[0].child("incrementale").text(), "5");
             // B failed on "bad", so its watermark stays "5" as well.
             EXPECT_EQ(r.doc.root().children()[1].child("incrementale").text(), "5");
         }},
        {"BUSANDTASK with one job makes no call",
         "access",
         "<BUSANDTASK><operazione>Bus</operazione><query>TASK</query></BUSANDTASK>",
         nullptr,
         true,
         {"open", "step:Bus", "close", "success"},
         [](RunFx& r) { EXPECT_TRUE(r.host.calls.empty()); }},
        {"BUSANDTASK calls once per further job, last result counts",
         "access",
         "<BUSANDTASK><operazione>Bus</operazione><query>TASK</query><query>p1</query><query>p2</query></BUSANDTASK>",
         [](RunFx& r) { r.host.busOk = false; },
         false,
         {"open", "step:Bus", "close", "nosuccess"},
         [](RunFx& r) {
             // The first query, TASK, names the task. Each later query, p1 and p2, is one call
             // with it as parameters, and the last false result makes the step fail.
             EXPECT_EQ(r.host.calls, (std::vector<std::string>{"bus:TASK|p1", "bus:TASK|p2"}));
         }},
        {"COMPATTA closes and compacts the Access file",
         "access",
         "<COMPATTA><operazione>Compatta</operazione></COMPATTA>",
         [](RunFx& r) { r.f.settings.PercorsoAccess = "/x.db"; },
         true,
         {"open", "step:Compatta", "close", "close", "success"},
         [](RunFx& r) { EXPECT_EQ(r.host.calls, (std::vector<std::string>{"compact:/x.db"})); }},
        {"a failed COMPATTA fails its step and ends the run",
         "access",
         "<COMPATTA><operazione>Compatta</operazione></COMPATTA><ALTRO><operazione>Z</operazione></ALTRO>",
         [](RunFx& r) { r.host.compactOk = false; },
         false,
         {"open", "step:Compatta", "close", "close", "nosuccess"},
         nullptr},
        {"special steps dispatch to the host",
         "access",
         "<ELABORACUBI><operazione>C</operazione></ELABORACUBI><IMPORTXML><operazione>X</operazione></IMPORTXML>"
         "<EXECUTEDTS><operazione>D</operazione></EXECUTEDTS><IMPORTEMAIL><operazione>M</operazione></IMPORTEMAIL>"
         "<ALTRO><operazione>Z</operazione></ALTRO>",
         nullptr,
         false,
         {"open", "step:C", "close", "success", "open", "step:X", "close", "success", "open", "step:D", "close",
          "success", "open", "step:M", "close", "nosuccess"},
         [](RunFx& r) {
             // The host calls come in step order. IMPORTEMAIL maps to the mail call, whose false
             // result ends the run before ALTRO.
             EXPECT_EQ(r.host.calls, (std::vector<std::string>{"cubes", "importxml", "dts", "mail"}));
         }},
        {"SINCRONIA never inserts after a failed delete and fails",
         "sqlserver",
         "<SINCRONIA><operazione>Sync</operazione><query>A,B</query></SINCRONIA>",
         [](RunFx& r) { r.f.db.rules.push_back({"DELETE FROM SQLServer_A"}); },
         false,
         {"open", "step:Sync", "exec:DELETE FROM SQLServer_A", "exec:DELETE FROM SQLServer_B",
          "exec:INSERT INTO SQLServer_B SELECT * FROM B", "close", "nosuccess"},
         nullptr},
        {"STAGE runs the staging statement",
         "sqlserver",
         "<STAGE><operazione>Stage</operazione><query>ART;LNK</query><query>bad</query></STAGE>",
         nullptr,
         false,
         {"open", "step:Stage",
          "exec:if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[STA_ART]') and "
          "OBJECTPROPERTY(id, N'IsUserTable') = 1) drop table [dbo].[STA_ART];select ART.* into STA_ART from "
          "openquery(LNK,'select * from ART   ') ART where ditta in (select ditta from ditte) ;",
          "close", "nosuccess"},
         nullptr},
        {"connection fails three times: run ends",
         "access",
         kTwoSteps,
         [](RunFx& r) {
             // Three refused opens give three "open" calls and one closing "close". The clock
             // reaching at least 20000 ms shows that the run waited between tries.
             r.f.db.openResults = {false, false, false};
         },
         false,
         {"open", "open", "open", "close"},
         [](RunFx& r) { EXPECT_GE(r.f.clock.tickMs(), 20000); }},
        {"a refusal no new try can change: one try, no wait",
         "access",
         kTwoSteps,
         [](RunFx& r) {
             // The same three refusals, but marked as final.
             r.f.db.openResults = {false, false, false};
             // With this flag the run stops after one open, and the clock stays under 10000 ms
             // because no wait between tries takes place.
             r.f.db.refusedForGood = true;
         },
         false,
         {"open", "close"},
         [](RunFx& r) { EXPECT_LT(r.f.clock.tickMs(), 10000); }},
        {"stop during the wait between connection tries: no third try",
         "access",
         kTwoSteps,
         [](RunFx& r) {
             // The yield hook receives a count `n`.
             r.f.db.openResults = {false, false, false};
             r.f.yield.onYield = [&r](int n) {
                 // Stopping at the third yield lands before the second open, so only one "open" is
                 // seen before the closing "close".
                 if (n == 3)
                     r.f.state.setStatoProcesso(RunState::kStopped);
             };
         },
         false,
         {"open", "close"},
         nullptr},
        {"stop after a step ends the run, which then did not do all it was asked",
         "access",
         kTwoSteps,
         [](RunFx& r) {
             r.f.yield.onYield = [&r](int) {
                 // The stop is set as soon as the first step has logged "success". The run then
                 // never opens ORDINI and returns false although it stopped cleanly.
                 if (std::count(r.f.db.calls.begin(), r.f.db.calls.end(), "success") == 1)
                     r.f.state.setStatoProcesso(RunState::kStopped);
             };
         },
         false,
         {"open", "step:Clienti", "exec:delete from CLIENTI ",
          "exec:ALTER TABLE CLIENTI ALTER COLUMN ID COUNTER (1, 1)", "exec:insert into CLIENTI select 1", "close",
          "success"},
         nullptr},
        {"pause holds the run between steps until play",
         "access",
         kTwoSteps,
         [](RunFx& r) {
             r.f.yield.onYield = [&r](int) {
                 // Counts the steps finished so far. Pausing is allowed only after the first step.
                 const auto ok = std::count(r.f.db.calls.begin(), r.f.db.calls.end(), "success");
                 // The `tickMs() < 1000` guard stops the hook from pausing again after the resume
                 // at 5000 ms. Without it, the count would still be 1 with the state Running, and
                 // the run would pause again each time.
                 if (ok == 1 && r.f.state.StatoProcesso() == RunState::kRunning && r.f.clock.tickMs() < 1000)
                     r.f.state.setStatoProcesso(RunState::kPaused);
                 else if (r.f.state.StatoProcesso() == RunState::kPaused && r.f.clock.tickMs() >= 5000)
                     r.f.state.setStatoProcesso(RunState::kRunning);
             };
         },
         true,
         {"open", "step:Clienti", "exec:delete from CLIENTI ",
          "exec:ALTER TABLE CLIENTI ALTER COLUMN ID COUNTER (1, 1)", "exec:insert into CLIENTI select 1", "close",
          "success", "open", "step:Ordini", "exec:q1", "exec:q2", "exec:q3", "close", "success"},
         [](RunFx& r) { EXPECT_GE(r.f.clock.tickMs(), 5000); }},
    };
    // Each case gets a fresh RunFx, so no database calls, host flags or clock time leak from one
    // case to the next.
    for (const RunCase& c : cases) {
        // Makes a failure report the case's name.
        SCOPED_TRACE(c.name);
        RunFx r(c.tipo, c.body);
        if (c.setup)
            c.setup(r);
        EXPECT_EQ(r.go(), c.expected);
        // The database calls are compared as a whole list, so an extra, missing or reordered
        // statement fails the case.
        EXPECT_EQ(r.dbCalls(), c.calls);
        if (c.check)
            c.check(r);
    }
}

// On sqlserver the run takes a run lock before any step and releases it at the end. This test
// checks the lock's calls, whether the steps run, and whether the waiting line is logged once.
TEST(ExtractionRun, OnAServerTargetTheRunFirstWaitsForEarlierRunsOnce)
{
    // The exact log text counted below. It must appear once when `said` is set and never
    // otherwise.
    const std::string waiting = "in attesa che il server termini il lavoro di un'elaborazione precedente …";
    struct Case {
        const char* name;
        bool quickTry;                     ///< the server can say at once whether the lock is free
        std::int64_t free;                 ///< what the quick try answers
        int waitMs;                        ///< how long the exclusive wait lasts on the clock
        std::function<void(RunFx&)> setup; ///< stops, failures
        bool expected;
        std::vector<std::string> calls; ///< the run lock's calls and the jobs, in order
        // Whether the waiting line is expected in the log.
        bool said;
    };
    // When the quick try answers 1, the run goes straight to REL without EXCL. When it answers 0,
    // or there is no quick try, EXCL runs first. The waiting line depends on how long EXCL lasts:
    // 300 ms says nothing, 5000 ms says it once.
    const std::vector<Case> cases = {
        {"free at once: no wait, nothing said",
         true,
         1,
         0,
         nullptr,
         true,
         {"query:TRY", "exec:REL", "hold", "exec:insert into CLIENTI select 1", "exec:q1", "exec:q2", "exec:q3",
          "hold none"},
         false},
        {"held: said once, waited for, then the steps",
         true,
         0,
         5000,
         nullptr,
         true,
         {"query:TRY", "exec:EXCL", "exec:REL", "hold", "exec:insert into CLIENTI select 1", "exec:q1", "exec:q2",
          "exec:q3", "hold none"},
         true},
        {"no quick try, a short wait: nothing said",
         false,
         0,
         300,
         nullptr,
         true,
         {"exec:EXCL", "exec:REL", "hold", "exec:insert into CLIENTI select 1", "exec:q1", "exec:q2", "exec:q3",
          "hold none"},
         false},
        {"no quick try, a long wait: said once",
         false,
         0,
         5000,
         nullptr,
         true,
         {"exec:EXCL", "exec:REL", "hold", "exec:insert into CLIENTI select 1", "exec:q1", "exec:q2", "exec:q3",
          "hold none"},
         true},
        {"Stop during the wait cancels it and nothing runs",
         true,
         0,
         60000,
         [](RunFx& r) {
             r.f.yield.onYield = [&r](int) {
                 // The stop lands 2000 ms into a 60000 ms wait. The expected calls then end with
                 // "cancel" and no job runs.
                 if (r.f.clock.tickMs() > 2000)
                     r.f.state.setStatoProcesso(RunState::kStopped);
             };
         },
         false,
         {"query:TRY", "exec:EXCL", "cancel"},
         true},
        {"a wait the time-out ends fails the run and nothing runs",
         true,
         0,
         5000,
         [](RunFx& r) {
             r.f.db.failLate = true;
             // EXCL is made to fail as a time-out, so the calls end at EXCL with no REL, no hold
             // and no jobs, and the run returns false.
             r.f.db.rules.push_back({"EXCL", FailureKind::TimedOut, 1});
         },
         false,
         {"query:TRY", "exec:EXCL"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same two steps on sqlserver. Their emptying and reseed statements
        // are left out by the filter below.
        RunFx r("sqlserver", kTwoSteps);
        // An empty quick-try statement means the run has no quick try and goes straight to EXCL.
        r.f.db.runLock = db::RunLockStatements{"SHARE", c.quickTry ? "TRY" : "", "EXCL", "REL"};
        // Here `maxValue` serves as the quick try's answer: 1 means the lock is free, 0 means it
        // is held.
        r.f.db.maxValue = c.free;
        // The exclusive wait is the run's first statement that runs on the clock: it lasts
        // `waitMs`, every later one ends at once.
        r.f.db.runUntilMs = r.f.clock.tickMs() + c.waitMs;
        if (c.setup)
            c.setup(r);
        EXPECT_EQ(r.go(), c.expected);
        // Keeps only the lock's calls and the jobs' statements. "exec:insert" matches the CLIENTI
        // job, and "exec:q" matches q1 to q3.
        std::vector<std::string> relevant;
        for (const std::string& call : r.f.db.calls)
            if (call == "query:TRY" || call == "exec:EXCL" || call == "exec:REL" || call == "hold" ||
                call == "hold none" || call == "cancel" || call.starts_with("exec:insert") ||
                call.starts_with("exec:q"))
                relevant.push_back(call);
        EXPECT_EQ(relevant, c.calls);
        const auto texts = r.f.logTexts();
        // Counts exact matches, so a waiting line repeated during a long wait would fail a case
        // that expects one.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), waiting), c.said ? 1 : 0);
    }
}

// A host with no connection to the special steps makes such a step fail. The log line names the
// step's element tag, IMPORTXML, not its operazione text X.
TEST(ExtractionRun, UnconnectedHostFailsItsStepsWithALogLine)
{
    RunFx r("access", "<IMPORTXML><operazione>X</operazione></IMPORTXML>");
    // Replaces the recording host, so that this run reaches the unconnected one.
    UnconnectedEngineHost host(r.f.log);
    ExtractionRun run(r.f.ctx, host, r.f.env.home(), r.messages);
    EXPECT_FALSE(run.EseguiEstrazione(r.tree, r.doc.root()));
    const auto texts = r.f.logTexts();
    // Searches every log text, not only the last, because other lines may follow the one for the
    // step.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Passo non disponibile in questa installazione: IMPORTXML"),
              texts.end());
}

} // namespace
} // namespace zs::engine::test
