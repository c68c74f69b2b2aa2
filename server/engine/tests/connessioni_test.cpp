// The connection slot, the step log lines and the error text, over real SQLite files and a
// real PostgreSQL server.

#include "engine/Connessioni.h"
#include "engine/DescriviErrore.h"

#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "db/Transaction.h"
#include "pgtest/PgServer.h"
#include "program/Crono.h"
#include "program/ProgramLog.h"
#include "program/ProgramSettings.h"
#include "program/ShellServices.h"
#include "program/testsupport/ShellDoubles.h"
#include "testsupport/TestEnv.h"
#include "time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace zs;
using engine::Connessioni;
using engine::RunTimeError;

namespace {

using zs::test::CountingYield;

class ConnessioniTest : public ::testing::Test {
  protected:
    // Sleeps are recorded rather than slept. The tree-view callbacks keep each node's last
    // expanded state and the order in which nodes were made visible.
    ConnessioniTest()
    {
        m_slot.setSleeper([this](int ms) { m_sleeps.push_back(ms); });
        m_slot.setTreeView({[this](program::LogNodeId id, bool e) { m_expanded[id] = e; },
                            [this](program::LogNodeId id) { m_visible.push_back(id); }});
    }

    /// The lines of the run log, "E:" marking error lines, "  " marking level-1 lines.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& n : m_log.nodes())
            out.push_back(std::string(n.parent ? "  " : "") + (n.error ? "E:" : "") + n.text);
        return out;
    }
    std::string dayLog() const { return test::readFile(m_dayLog.currentFile()); }

    test::TempDir m_dir;
    // A fixed starting moment, so the timings the tests expect come only from advanceMs.
    time::FakeClock m_clock{{2005, 1, 1, 8, 0, 0}};
    program::DayLog m_dayLog{m_dir.path(), m_clock};
    program::ProgramLog m_log{m_dayLog};
    program::ProgramSettings m_settings;
    program::Crono m_crono{m_clock};
    CountingYield m_yield;
    // Declared last, so the log, settings, timer and yield it takes by reference are built first.
    Connessioni m_slot{m_log, m_settings, m_crono, m_yield};
    std::vector<int> m_sleeps;
    std::map<program::LogNodeId, bool> m_expanded;
    std::vector<program::LogNodeId> m_visible;
};

// The Access tests append the file path to this; the logged opening line adds a ';' after the
// path.
constexpr const char* kJet = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";

TEST(ServerConnectionString, FillsTheTemplateItems)
{
    struct Case {
        const char* name;
        const char* tmpl;
        const char* expected; // "" for a refused template
    };
    // Position, not item name, decides the fill. The first item is kept, and items two to five get
    // server, database, user and password; the oracle case puts the database into Extended
    // Properties. An item past the fifth passes unchanged, and fewer than five items are refused
    // with a reason holding "almeno cinque".
    const Case cases[] = {
        {"sql server, five items", "Provider=SQLOLEDB.1;Data Source=;Initial Catalog=;User ID=;Password=",
         "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=dw;User ID=sa;Password=pw"},
        {"a sixth item passes unchanged",
         "Provider=SQLOLEDB.1;Data Source=;Initial Catalog=;User ID=;Password=;Persist Security Info=False",
         "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=dw;User ID=sa;Password=pw;Persist Security Info=False"},
        {"oracle", "Provider=MSDAORA.1;Data Source=;Extended Properties=;User ID=;Password=",
         "Provider=MSDAORA.1;Data Source=srv;Extended Properties=dw;User ID=sa;Password=pw"},
        {"odbc keywords",
         "Driver={FreeTDS};Server=;Database=;UID=;PWD=", "Driver={FreeTDS};Server=srv;Database=dw;UID=sa;PWD=pw"},
        {"four items are too few", "Provider=SQLOLEDB.1;Data Source=;User ID=;Password=", ""},
        {"empty template", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto cs = Connessioni::buildServerConnectionString(c.tmpl, "srv", "dw", "sa", "pw", reason);
        // An empty expected text marks a template that must be refused.
        if (*c.expected) {
            ASSERT_TRUE(cs) << reason;
            EXPECT_EQ(*cs, c.expected);
        } else {
            EXPECT_FALSE(cs);
            EXPECT_NE(reason.find("almeno cinque"), std::string::npos) << reason;
        }
    }
}

TEST(ServerConnectionString, AValueWithAnyCharacterGoesInBracesAndReadsBackWhole)
{
    struct Case {
        const char* name;
        const char* value;
        const char* item; // how the password item is written
    };
    // A value holding ';' or '}', starting with '{', a blank or a quote, or ending with a blank,
    // goes in braces with each '}' doubled: "Pa;ss}w{rd=1" becomes "{Pa;ss}}w{rd=1}". An '=' alone
    // needs no braces, and an empty value stays empty.
    const Case cases[] = {
        {"semicolon, braces and equals", "Pa;ss}w{rd=1", "PWD={Pa;ss}}w{rd=1}"},
        {"a closing brace alone", "}", "PWD={}}}"},
        {"an opening brace first", "{pw", "PWD={{pw}"},
        {"blanks around", " pw ", "PWD={ pw }"},
        {"a leading quote", "\"pw'", "PWD={\"pw'}"},
        {"equals only", "pw=1", "PWD=pw=1"},
        {"empty", "", "PWD="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // "Database= " has a blank after its '=' and is still filled. The same value goes in as
        // user and password, and parsing the result back must give each value whole.
        const auto cs = Connessioni::buildServerConnectionString("Driver={X};Server=;Database= ;UID=;PWD=", "srv",
                                                                 "d;w", c.value, c.value, reason);
        ASSERT_TRUE(cs) << reason;
        EXPECT_TRUE(cs->ends_with(c.item)) << *cs;
        std::string error;
        const auto parsed = db::ConnectionString::parse(*cs, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->get("Database"), "d;w");
        EXPECT_EQ(parsed->get("UID"), c.value);
        EXPECT_EQ(parsed->get("PWD"), c.value);
        EXPECT_EQ(parsed->get("Server"), "srv");
    }
    // Such a value cannot be carried by an item without "=": refused, naming no value.
    std::string reason;
    // The last item has no '=', so a value needing braces has nowhere to go. The reason must not
    // echo any part of the password.
    EXPECT_FALSE(Connessioni::buildServerConnectionString("Driver={X};Server=;Database=;UID=;PWD", "srv", "dw", "sa",
                                                          "se;greta", reason));
    EXPECT_NE(reason.find("la password va tra parentesi graffe"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("greta"), std::string::npos);
}

TEST(ServerConnectionString, TheLogLineShowsWhatWasSetWithThePasswordMasked)
{
    // The password shows as ****, while other values are braced as in the real string; an empty
    // password stays empty rather than masked.
    EXPECT_EQ(Connessioni::connectionLine("Driver={X};Server=;Database=;UID=;PWD=", "srv", "dw", "sa", "se;gr}eta"),
              "Driver={X};Server=srv;Database=dw;UID=sa;PWD=****");
    EXPECT_EQ(Connessioni::connectionLine("Provider=SQLOLEDB.1;Data Source=;Initial Catalog=", "srv", "d;w", "sa", "x"),
              "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog={d;w}");
    EXPECT_EQ(Connessioni::connectionLine("Driver={X};Server=;Database=;UID=;PWD=", "srv", "dw", "sa", ""),
              "Driver={X};Server=srv;Database=dw;UID=sa;PWD=");
}

TEST(TimeText, SplitsMinutesAndWritesTheShortestSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Decimals use a comma and at most three places, with trailing zeros dropped: 3.14159 gives
    // "3,142". Rounding comes before the minute split, so 119.9996 gives "2 minuti e 0"; negatives
    // read as 0.
    const Case cases[] = {{59.6, "59,6"},        {61.25, "1 minuti e 1,25"}, {0.0004, "0"},      {0, "0"},  {-3, "0"},
                          {120, "2 minuti e 0"}, {119.9996, "2 minuti e 0"}, {3.14159, "3,142"}, {42, "42"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Connessioni::testoTempo(c.seconds), c.text);
    }
}

TEST(PauseSetting, ReadsTheLeadingNumber)
{
    struct Case {
        const char* text;
        double value;
    };
    // Blanks inside the number are skipped (" 1 000 " is 1000), a trailing unit is ignored, an
    // exponent is read, and text with no leading number reads as 0.
    const Case cases[] = {{"1500", 1500}, {"250ms", 250}, {" 1 000 ", 1000}, {"", 0},
                          {"abc", 0},     {"2.5", 2.5},   {"-7", -7},        {"1e3", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Connessioni::leadingNumber(c.text), c.value);
    }
}

// The pause is read before each attempt. Unset, or reading as 0 as "abc" does, means no sleep. The
// server attempt with a bad template still sleeps 250 before it fails.
TEST_F(ConnessioniTest, PauseIsSleptBeforeEachAttemptOnlyWhenSet)
{
    test::writeFile(m_dir / "dw.mdb", "");
    std::optional<std::string> pause;
    m_slot.setPauseReader([&] { return pause; });
    (void)m_slot.ApriConnessione(kJet, (m_dir / "missing.mdb").string());
    pause = "1500";
    (void)m_slot.ApriConnessione(kJet, (m_dir / "missing.mdb").string());
    pause = "abc";
    (void)m_slot.ApriConnessione(kJet, (m_dir / "missing.mdb").string());
    pause = "250";
    (void)m_slot.ApriConnessioneServer("too;few", "s", "d", "u", "p");
    EXPECT_EQ(m_sleeps, (std::vector<int>{1500, 250}));
}

TEST_F(ConnessioniTest, AccessConnectionOpensLogsAndCloses)
{
    test::writeFile(m_dir / "dw.mdb", ""); // SQLite takes an empty file as an empty database
    ASSERT_TRUE(m_slot.ApriConnessione(kJet, (m_dir / "dw.mdb").string()));
    ASSERT_NE(m_slot.Connessione(), nullptr);
    EXPECT_TRUE(m_slot.Connessione()->isOpen());
    EXPECT_TRUE(m_slot.Connessione()->execute("create table T (x integer)"));
    // The opening line goes only to the day log, in its three-blank, colon-separated form ending
    // in CRLF.
    EXPECT_NE(dayLog().find("   :Apertura connessione:" + std::string(kJet) + (m_dir / "dw.mdb").string() + ";\r\n"),
              std::string::npos)
        << dayLog();
    EXPECT_TRUE(m_log.nodes().empty()); // the day log only
    m_slot.ChiudiConnessione();
    EXPECT_EQ(m_slot.Connessione(), nullptr);
    m_slot.ChiudiConnessione(); // twice is harmless
}

TEST_F(ConnessioniTest, AnAccessFileWhosePathHoldsSemicolonsAndBracesOpens)
{
    // A path holding ';' and braces must reach the driver whole, and a successful open leaves no
    // refusal for good.
    const auto file = m_dir / "dati; {vendite} 2005.mdb";
    test::writeFile(file, "");
    ASSERT_TRUE(m_slot.ApriConnessione(kJet, file.string()));
    EXPECT_TRUE(m_slot.Connessione()->execute("create table T (x integer)"));
    m_slot.ChiudiConnessione();
    EXPECT_FALSE(m_slot.openRefusedForGood());
}

TEST_F(ConnessioniTest, MissingAccessFileIsReportedWithTheDatabaseErrorAndNotCreated)
{
    const auto path = m_dir / "assente.mdb";
    // The missing file must not be created by the open, and the failure gives two error lines: the
    // template with the path, then the database's detail with its code and source.
    EXPECT_FALSE(m_slot.ApriConnessione(kJet, path.string()));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The failed connection stays in the slot until the next close.
    ASSERT_NE(m_slot.Connessione(), nullptr);
    EXPECT_FALSE(m_slot.Connessione()->isOpen());
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "E:Impossibile aprire la connessione:" + std::string(kJet) + path.string() + ";");
    EXPECT_EQ(l[1], "  E: [80004005] Could not find file '" + path.string() + "'.SQLite");
    m_slot.ChiudiConnessione();
    EXPECT_EQ(m_slot.Connessione(), nullptr);
}

TEST_F(ConnessioniTest, StepLinesTimeTheStepAndMarkSuccess)
{
    // A new step line is expanded, and its detail lines hang under it.
    const auto step = m_slot.InizioPasso("CLIENTI");
    EXPECT_TRUE(m_expanded[step]);
    const auto detail = m_slot.DettaglioPasso("delete from CLIENTI ");
    EXPECT_EQ(m_log.node(detail)->parent, step);
    // 59600 ms reads as "59,6". Three log calls were made and the yield counter reads 3, so the
    // log calls give the shell a turn.
    m_clock.advanceMs(59600);
    m_slot.LogSuccesso(true);
    EXPECT_EQ(m_yield.count, 3);
    const auto& last = m_log.nodes().back();
    EXPECT_EQ(last.text, "eseguito con successo in 59,6 secondi.");
    EXPECT_EQ(last.parent, step);
    EXPECT_EQ(last.image, program::LogImage::Start);
    // Success collapses the step and makes it visible once, and the success line carries the Start
    // image.
    EXPECT_FALSE(m_expanded[step]);
    EXPECT_EQ(m_visible, std::vector<program::LogNodeId>{step});

    m_slot.InizioPasso("ORDINI");
    m_clock.advanceMs(61250);
    m_slot.LogSuccesso(true);
    EXPECT_EQ(m_log.nodes().back().text, "eseguito con successo in 1 minuti e 1,25 secondi.");

    // After DescriviErrore, LogSuccesso(false) adds no line, and the step stays expanded with the
    // Error image.
    const auto failed = m_slot.InizioPasso("ARTICOLI");
    m_slot.DescriviErrore("Errore in fase di eliminazione record dalla tabella ARTICOLI");
    const std::size_t before = m_log.nodes().size();
    m_clock.advanceMs(10);
    m_slot.LogSuccesso(false);
    EXPECT_EQ(m_log.nodes().size(), before);
    EXPECT_TRUE(m_log.node(failed)->expanded);
    EXPECT_EQ(m_log.node(failed)->image, program::LogImage::Error);
}

TEST_F(ConnessioniTest, StepTimeSurvivesTheTickWrap)
{
    time::FakeClock late{{2005, 1, 1, 0, 0, 0}};
    // The tick count is 500 ms short of 2^32-1, so the further 1500 ms crosses that boundary; the
    // expected 1,5 seconds shows the timer measures across it.
    late.advanceMs(0xFFFFFFFFll - 500);
    program::Crono crono(late);
    Connessioni slot(m_log, m_settings, crono, m_yield);
    slot.InizioPasso("TIME");
    late.advanceMs(1500);
    slot.LogSuccesso(true);
    EXPECT_EQ(m_log.nodes().back().text, "eseguito con successo in 1,5 secondi.");
}

// The error-text cases as one table: each builds the state and the expected lines.
TEST_F(ConnessioniTest, ErrorTextCases)
{
    test::writeFile(m_dir / "e.mdb", "");
    db::Connection withErrors;
    ASSERT_TRUE(withErrors.open(std::string(kJet) + (m_dir / "e.mdb").string()));
    // A recursive count large enough to still be running when cancelled. Ending it leaves the
    // cancel and SQLite's own interruption as two errors.
    ASSERT_TRUE(withErrors.executeAsync("with recursive c(x) as (select 1 union all select x + 1 from c "
                                        "where x < 10000000000) select count(*) from c"));
    withErrors.cancel();
    ASSERT_FALSE(withErrors.endExecute());
    ASSERT_EQ(withErrors.errors().size(), 2u); // the cancel and the database's own error
    db::Connection clean;
    ASSERT_TRUE(clean.open(std::string(kJet) + (m_dir / "e.mdb").string()));

    struct Case {
        const char* name;
        std::string first;
        const db::Connection* connection;
        RunTimeError current;
        std::vector<std::string> expected;
    };
    // With no connection, a run-time error shows its detail line, but a negative number adds
    // nothing. A connection's errors replace the run-time error entirely. A connection with no
    // errors shows the run-time error as "Errore indefinito: number - description".
    const Case cases[] = {
        {"no connection, no error", "Errore X", nullptr, {}, {"  E:Errore X"}},
        {"no connection, error 9",
         "Errore X",
         nullptr,
         {9, "Subscript out of range", "ZentrikServer"},
         {"  E:Errore X", "  E: [9] Subscript out of range.ZentrikServer"}},
        {"no connection, negative error",
         "Errore X",
         nullptr,
         {-2147467259, "Unspecified error", "ADO"},
         {"  E:Errore X"}},
        {"two database errors win over the run-time error",
         "Errore Y",
         &withErrors,
         {13, "Type mismatch", "Z"},
         {"  E:Errore Y", "  E: [80040E4E] Operation cancelled.SQLite", "  E: [80040E4E] interrupted.SQLite"}},
        {"connection without errors, error 9",
         "Errore Z",
         &clean,
         {9, "Subscript out of range", "ZentrikServer"},
         {"  E:Errore Z", "  E:Errore indefinito: 9 - Subscript out of range"}},
        {"connection without errors, no error", "Errore Z", &clean, {}, {"  E:Errore Z"}},
        {"empty first line", "", nullptr, {}, {"  E:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty log with a "PASSO" parent line, which is removed before
        // the lines are compared.
        m_log.InitializeResponse();
        m_log.OutputResponse("PASSO", false, 0);
        engine::DescriviErrore(m_log, c.first, c.connection, c.current);
        auto got = lines();
        got.erase(got.begin());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(m_log.nodes().front().colour, program::kLogRed); // the step line turns red
    }
}

TEST(ErrorDetailLine, WritesTheNumberInHexadecimal)
{
    // Upper-case hex without padding: 255 is FF and 0 is 0. A negative number shows its 32-bit
    // pattern, so -1 is FFFFFFFF.
    EXPECT_EQ(engine::errorDetailLine(-1, "d", "s"), " [FFFFFFFF] d.s");
    EXPECT_EQ(engine::errorDetailLine(static_cast<std::int32_t>(0x80040E14), "Sintassi", "Provider"),
              " [80040E14] Sintassi.Provider");
    EXPECT_EQ(engine::errorDetailLine(255, "", ""), " [FF] .");
    EXPECT_EQ(engine::errorDetailLine(0, "x", "y"), " [0] x.y");
}

TEST(ErrorDetailLine, NeverDoublesTheStopNorShowsAnInternalName)
{
    // No '.' is added after a description that already ends with one, while "" with "" still gives
    // " [FF] .". A source beginning "zs::" shows as ZentrikServer, and an empty source adds
    // nothing.
    EXPECT_EQ(engine::errorDetailLine(5, "\xc3\x88 una directory.", "zs::dialogs"),
              " [5] \xc3\x88 una directory.ZentrikServer");
    EXPECT_EQ(engine::errorDetailLine(5, "Could not find file 'x'.", ""), " [5] Could not find file 'x'.");
    EXPECT_EQ(engine::errorDetailLine(5, "Error parsing start element tag", "zs::olap"),
              " [5] Error parsing start element tag.ZentrikServer");
}

class ConnessioniPgTest : public ConnessioniTest {
  protected:
    // The PostgreSQL cases are skipped when no test server can be had.
    void SetUp() override { ZS_REQUIRE_PG(); }
    std::string tmpl() const
    {
        // The Port item is the sixth, so it passes through unchanged.
        return "Driver={PostgreSQL Unicode};Server=;Database=;UID=;PWD=;Port=" +
               std::to_string(pgtest::Server::shared().port());
    }
};

TEST_F(ConnessioniPgTest, ServerConnectionOpensIntoBothSlotsAndHidesThePassword)
{
    const auto& pg = pgtest::Server::shared();
    m_settings.TipoServer = program::ServerType::SqlServer;
    // With the SqlServer type the engine's connection is the very same object as the server
    // connection. The real string carries the password, while the day log shows it masked.
    ASSERT_TRUE(m_slot.ApriConnessioneServer(tmpl(), "127.0.0.1", "postgres", pg.user(), pg.password()));
    ASSERT_NE(m_slot.ConnessioneServer(), nullptr);
    EXPECT_EQ(m_slot.Connessione(), m_slot.ConnessioneServer());
    EXPECT_EQ(m_slot.Connessione()->connectionString(),
              "Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=postgres;UID=postgres;PWD=" + pg.password() +
                  ";Port=" + std::to_string(pg.port()));
    EXPECT_NE(dayLog().find(":Apertura connessione:Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=postgres;"
                            "UID=postgres;PWD=****;Port=" +
                            std::to_string(pg.port()) + "\r\n"),
              std::string::npos)
        << dayLog();
    EXPECT_EQ(dayLog().find(pg.password()), std::string::npos);
    m_slot.ChiudiConnessioni();
    EXPECT_EQ(m_slot.ConnessioneServer(), nullptr);
    EXPECT_EQ(m_slot.Connessione(), nullptr);

    // With the Access server type the engine's connection stays apart.
    m_settings.TipoServer = program::ServerType::Access;
    // The server connection opens as before, but Connessione() stays null.
    ASSERT_TRUE(m_slot.ApriConnessioneServer(tmpl(), "127.0.0.1", "postgres", pg.user(), pg.password()));
    EXPECT_EQ(m_slot.Connessione(), nullptr);
    m_slot.ChiudiConnessioni();
    EXPECT_EQ(m_slot.ConnessioneServer(), nullptr);
}

TEST_F(ConnessioniPgTest, RefusedServerConnectionsSayWhyAndNeverShowThePassword)
{
    m_settings.TipoServer = program::ServerType::SqlServer;
    struct Case {
        const char* name;
        std::string tmpl;
        std::string password;
        const char* detail;
    };
    // Both passwords share "liata-77", which must appear in no line. Only the last template lacks
    // a PWD item, so only it must be refused for good; the others may be tried again.
    const Case cases[] = {
        {"wrong password", tmpl(), "Sbagliata-77", "password authentication failed"},
        {"unreachable server", "Driver={PostgreSQL Unicode};Server=;Database=;UID=;PWD=;Port=1", "Sbagliata-77",
         "refused"},
        {"wrong password holding ; and }", tmpl(), "Sbag;l}iata-77", "password authentication failed"},
        {"template of four items", "Driver={PostgreSQL Unicode};Server=;Database=;UID=", "Sbagliata-77",
         "almeno cinque"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.InitializeResponse();
        EXPECT_FALSE(m_slot.ApriConnessioneServer(c.tmpl, "127.0.0.1", "postgres", "postgres", c.password));
        const auto l = lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[0].rfind("E:Impossibile aprire la connessione al database:", 0), 0u) << l[0];
        std::string all;
        for (const auto& x : l)
            all += x + "\n";
        EXPECT_NE(all.find(c.detail), std::string::npos) << all;
        EXPECT_EQ(all.find("liata-77"), std::string::npos) << all;
        EXPECT_EQ(m_slot.Connessione(), nullptr);
        // What was set is shown; only a template that cannot be filled is given up at once.
        EXPECT_NE(l[0].find("Server=127.0.0.1;Database=postgres;UID=postgres"), std::string::npos) << l[0];
        EXPECT_EQ(m_slot.openRefusedForGood(), c.tmpl.find("PWD") == std::string::npos);
    }
    EXPECT_EQ(dayLog().find("liata-77"), std::string::npos) << dayLog();
    m_slot.ChiudiConnessioni();
}

TEST_F(ConnessioniPgTest, ARoleWhosePasswordHoldsBracesSemicolonAndEqualsConnectsAndLoadsThroughCopy)
{
    const auto& pg = pgtest::Server::shared();
    // The process id keeps the role name apart from other runs sharing the server.
    const std::string role = "zs_graffe_" + std::to_string(::getpid());
    // Braces, a semicolon and an equals sign must survive both the ODBC-style string and the libpq
    // connection made for COPY.
    const std::string password = "Pa;ss}w{rd=1";
    std::string out;
    ASSERT_TRUE(pg.psql("drop table if exists graffe; create role " + role + " login password '" + password +
                            "'; create table graffe (id integer, n text); alter table graffe owner to " + role,
                        &out))
        << out;
    m_settings.TipoServer = program::ServerType::SqlServer;
    ASSERT_TRUE(m_slot.ApriConnessioneServer(tmpl(), "127.0.0.1", pg.database(), role, password)) << [&] {
        std::string all;
        for (const auto& x : lines())
            all += x + "\n";
        return all;
    }();
    EXPECT_NE(dayLog().find("UID=" + role + ";PWD=****"), std::string::npos) << dayLog();
    EXPECT_EQ(dayLog().find("w{rd"), std::string::npos) << dayLog();

    // The rows of a transaction go through COPY on a libpq connection made from the same values.
    db::Connection& c = *m_slot.Connessione();
    {
        db::Transaction tx(c);
        ASSERT_TRUE(tx.begin());
        auto w = c.openRowWriter("graffe");
        ASSERT_TRUE(w);
        // Twice the batch size, so at least one batch is sent before flush().
        const int rows = static_cast<int>(db::RowWriter::kBatchRows) * 2;
        for (int i = 0; i < rows; ++i) {
            w->addNew();
            ASSERT_TRUE(w->set("id", i));
            ASSERT_TRUE(w->set("n", "riga"));
            ASSERT_TRUE(w->queue()) << c.errors().front().description;
        }
        std::string copying;
        // Polls up to 1000 times, 20 ms apart, until the server shows one COPY in progress for
        // this role. That proves the rows stream through COPY while the transaction is still open.
        for (int tries = 0; tries < 1000; ++tries) {
            ASSERT_TRUE(pg.psql("select count(*) from pg_stat_progress_copy p join pg_stat_activity a using (pid) "
                                "where a.usename = '" +
                                    role + "'",
                                &copying));
            if (copying.starts_with("1\n"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(copying.starts_with("1\n")) << copying;
        // flush() sends the rest, and after the commit the count must equal every row queued.
        ASSERT_TRUE(w->flush()) << c.errors().front().description;
        ASSERT_TRUE(tx.commit()) << c.errors().front().description;
    }
    auto rs = c.query("select count(*) from graffe");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(std::size_t{0}).toString(), std::to_string(db::RowWriter::kBatchRows * 2));
    m_slot.ChiudiConnessioni();
    // Removes the table and role this test created.
    EXPECT_TRUE(pg.psql("drop table graffe; drop role " + role, &out)) << out;
}

} // namespace
