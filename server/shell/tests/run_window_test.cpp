// The server program's windows driven offscreen on a copy of the demo program folder: the run
// button runs the demo's ticked steps against its SQLite databases; Stop during a run; a second
// run refused while one is under way; the scheduler's Alarm starting an extraction and a nested
// Alarm dropped; cube processing moving the progress bar.

#include "db/Connection.h"
#include "flatui/widgets/FlatWidgets.h"
#include "olap/OlapCatalog.h"
#include "scheduler/qt/CadenzoControl.h"
#include "shell/qt/QtServices.h"
#include "shell/qt/ShellApplication.h"
#include "shell/qt/frmMain.h"
#include "shell/qt/frmSchedulazione.h"
#include "shell/testsupport/ProgramFolderTest.h"
#include "testsupport/CubeFolder.h"
#include "testsupport/TestEnv.h"

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include <time.h>
#include <unistd.h>

namespace zs::shell {
namespace {

namespace fs = std::filesystem;

std::string scalar(const fs::path& db, const std::string& sql)
{
    db::Connection c;
    EXPECT_TRUE(c.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + db.string()));
    auto rs = c.query(sql);
    return rs && !rs->eof() ? rs->value(std::size_t{0}).toString() : "<none>";
}

struct DemoProgram : test::DemoProgramTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoProgramTest::SetUp());
        create();
        ASSERT_TRUE(app->load());
    }

    flatui::FlatButtonWidget* button(const char* name)
    {
        return app->runWindow().findChild<flatui::FlatButtonWidget*>(name);
    }
    /// The top-level lines of the log tree as text, with their picture numbers.
    std::vector<std::pair<std::string, int>> topLines()
    {
        std::vector<std::pair<std::string, int>> lines;
        auto& tree = app->runWindow().tvwLog();
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            lines.emplace_back(tree.topLevelItem(i)->text(0).toStdString(),
                               tree.topLevelItem(i)->data(0, LogTreeView::kImageRole).toInt());
        return lines;
    }
    bool hasLine(const std::string& prefix, int image = 0)
    {
        for (const auto& [text, img] : topLines())
            if (text.rfind(prefix, 0) == 0 && (image == 0 || img == image))
                return true;
        return false;
    }
    std::string dayLog() { return zs::test::readFile(app->log().dayLog().currentFile()); }
};

TEST_F(DemoProgram, RunButtonRunsTheDemoExtraction)
{
    auto* execute = button("flbExecuteXML");
    ASSERT_NE(execute, nullptr);
    execute->model().click();

    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_TRUE(hasLine("Inizio estrazione dati (", 1));
    EXPECT_TRUE(hasLine("Anagrafica clienti"));
    EXPECT_TRUE(hasLine("Vendite"));
    EXPECT_TRUE(hasLine("Elaborazione eseguita correttamente", 2));
    EXPECT_TRUE(hasLine("Tempo impiegato: ", 1));
    EXPECT_FALSE(hasLine("Riepilogo")); // not ticked

    const fs::path target = home / "target.db";
    EXPECT_EQ(scalar(target, "select count(*) || ':' || min(ID) || ':' || max(ID) from CLIENTI"), "4:1:4");
    EXPECT_EQ(scalar(target, "select count(*) from ARTICOLI"), "4");
    EXPECT_EQ(scalar(target, "select count(*) || ':' || sum(quantita) from VENDITE"), "6:143");
    EXPECT_TRUE(fs::exists(home / "stat.xml"));
    EXPECT_TRUE(fs::exists(home / "cadenzo.xml"));
    const std::string log = dayLog();
    for (const char* line : {"Inizio estrazione dati (", " :Anagrafica clienti\r\n",
                             " :Elaborazione eseguita correttamente\r\n", "Tempo impiegato: "}) {
        SCOPED_TRACE(line);
        EXPECT_NE(log.find(line), std::string::npos);
    }
    EXPECT_EQ(app->runWindow().findChild<QLabel*>("lblStato")->text(), "");
    EXPECT_TRUE(execute->model().enabled());
    EXPECT_EQ(app->trayTip(), "Zentrik Server (pronto.)");
    // A second run by hand empties the log first and runs again from scratch.
    execute->model().click();
    EXPECT_EQ(topLines().front().first.rfind("Inizio estrazione dati (", 0), 0u);
    EXPECT_EQ(scalar(target, "select count(*) from VENDITE"), "6");
}

TEST_F(DemoProgram, StopDuringARunEndsItWithErrors)
{
    int yields = 0;
    app->yield().setExtra([&] {
        if (++yields == 3) {
            auto* stop = app->runWindow().findChild<QToolButton*>("cmdStop");
            ASSERT_TRUE(stop->isEnabled());
            stop->click();
            EXPECT_EQ(app->runWindow().findChild<QLabel*>("lblStato")->text(), "Processo di estrazione interrotto");
        }
    });
    button("flbExecuteXML")->model().click();
    app->yield().setExtra({});
    EXPECT_GE(yields, 3);
    EXPECT_TRUE(hasLine("Elaborazione eseguita con errori: verificare i risultati"));
    EXPECT_FALSE(hasLine("Elaborazione eseguita correttamente"));
    EXPECT_EQ(app->state().StatoProcesso(), 2); // kept until the next run
    EXPECT_EQ(app->runWindow().findChild<QLabel*>("lblStato")->text(), "");
    EXPECT_FALSE(app->runWindow().findChild<QToolButton*>("cmdStop")->isEnabled());
    EXPECT_NE(scalar(home / "target.db", "select count(*) from VENDITE"), "6"); // the last step never ran
}

/// Puts a step into the program folder's loading file, before the demo's CLIENTI step.
void addStepBeforeClienti(const fs::path& home, const std::string& stepXml)
{
    const fs::path loading = home / "zentrikLoading.xml";
    std::string xml = zs::test::readFile(loading);
    const auto at = xml.find("<CLIENTI>");
    ASSERT_NE(at, std::string::npos);
    xml.insert(at, stepXml);
    zs::test::writeFile(loading, xml);
}

// The demo with a first step whose one statement runs for a minute or more on SQLite.
struct DemoProgramWithLongStep : test::DemoProgramTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoProgramTest::SetUp());
        {
            db::Connection c;
            ASSERT_TRUE(c.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + (home / "target.db").string()));
            ASSERT_TRUE(c.execute("create table LUNGO (n integer)"));
            // How many rows the long step makes: the next run after the stop takes a few.
            ASSERT_TRUE(c.execute("create table LIMITE (n integer)"));
            ASSERT_TRUE(c.execute("insert into LIMITE values (500000000)"));
        }
        ASSERT_NO_FATAL_FAILURE(addStepBeforeClienti(
            home, "<LUNGO><esegui>si</esegui><operazione>Passo lungo</operazione>"
                  "<query>insert into LUNGO with recursive c(n) as (select 1 union all select n + 1 "
                  "from c where n &lt; (select n from LIMITE)) select n from c</query></LUNGO>"));
        create();
        ASSERT_TRUE(app->load());
    }
};

TEST_F(DemoProgramWithLongStep, StopInsideALongStatementInterruptsItAndRollsItBack)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    bool pressed = false;
    app->yield().setExtra([&] {
        if (!pressed && seconds() > 1.0) {
            pressed = true;
            app->runWindow().findChild<QToolButton*>("cmdStop")->click();
        }
    });
    app->runWindow().findChild<flatui::FlatButtonWidget*>("flbExecuteXML")->model().click();
    app->yield().setExtra({});
    ASSERT_TRUE(pressed) << "the run never yielded while its statement ran";
    // Interrupted, not waited for: the statement alone would run for minutes.
    EXPECT_LT(seconds(), 8.0);
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from LUNGO"), "0");
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from CLIENTI"), "0"); // the next steps never ran

    auto& tree = app->runWindow().tvwLog();
    std::vector<std::string> top;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        top.push_back(tree.topLevelItem(i)->text(0).toStdString());
    const auto at = std::find(top.begin(), top.end(), "Elaborazione eseguita con errori: verificare i risultati");
    ASSERT_NE(at, top.end());
    ASSERT_NE(at + 1, top.end());
    EXPECT_EQ(*(at + 1), "Elaborazione interrotta dall'utente: i passi seguenti non sono stati eseguiti.");
    EXPECT_EQ(std::find(top.begin(), top.end(), "Elaborazione eseguita correttamente"), top.end());
    const std::string log = zs::test::readFile(app->log().dayLog().currentFile());
    EXPECT_NE(log.find("Processo di estrazione interrotto dall'utente sul job: insert into LUNGO"), std::string::npos)
        << log;

    // The next run, on the connection the stop left behind, runs every step to its end.
    {
        db::Connection c;
        ASSERT_TRUE(c.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + (home / "target.db").string()));
        ASSERT_TRUE(c.execute("update LIMITE set n = 10"));
    }
    app->runWindow().findChild<flatui::FlatButtonWidget*>("flbExecuteXML")->model().click();
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from LUNGO"), "10");
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from CLIENTI"), "4");
    auto& again = app->runWindow().tvwLog(); // with every line of the new run in it
    bool correct = false;
    for (int i = 0; i < again.topLevelItemCount(); ++i)
        correct = correct || again.topLevelItem(i)->text(0) == "Elaborazione eseguita correttamente";
    EXPECT_TRUE(correct);
}

// The demo with a first step that empties a table of a few million rows on SQLite before its
// one job, unconditionally or above a watermark.
struct DemoProgramWithLargeTable : test::DemoProgramTest {
    static constexpr const char* kRows = "3000000";
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(DemoProgramTest::SetUp()); }
    void withStep(const std::string& incrementale)
    {
        {
            db::Connection c;
            ASSERT_TRUE(c.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + (home / "target.db").string()));
            ASSERT_TRUE(c.execute("create table GRANDE (n integer, testo text)"));
            ASSERT_TRUE(c.execute(std::string("insert into GRANDE with recursive c(n) as (select 1 union all "
                                              "select n + 1 from c where n < ") +
                                  kRows + ") select n, 'riga numero ' || n from c"));
        }
        ASSERT_NO_FATAL_FAILURE(addStepBeforeClienti(
            home, "<GRANDE><esegui>si</esegui><operazione>Tabella grande</operazione>"
                  "<svuota>si</svuota>" +
                      incrementale + "<query>insert into GRANDE values (0, 'nuova')</query></GRANDE>"));
        create();
        ASSERT_TRUE(app->load());
    }
    /// Runs the extraction and presses Stop a moment after the emptying has started.
    void runAndStopDuringTheEmptying()
    {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> emptying;
        bool pressed = false;
        app->yield().setExtra([&] {
            if (pressed)
                return;
            if (!emptying && dayLog().find("delete * from GRANDE") != std::string::npos)
                emptying = Clock::now();
            if (emptying && Clock::now() - *emptying > std::chrono::milliseconds(150)) {
                pressed = true;
                app->runWindow().findChild<QToolButton*>("cmdStop")->click();
            }
        });
        app->runWindow().findChild<flatui::FlatButtonWidget*>("flbExecuteXML")->model().click();
        app->yield().setExtra({});
        ASSERT_TRUE(pressed) << "the run never yielded while the table was emptied";
    }
    std::string dayLog() { return zs::test::readFile(app->log().dayLog().currentFile()); }
    bool hasTopLine(const std::string& text)
    {
        auto& tree = app->runWindow().tvwLog();
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            if (tree.topLevelItem(i)->text(0).toStdString() == text)
                return true;
        return false;
    }
    /// After the stop, the next run ends every step correctly.
    void nextRunCompletes()
    {
        app->runWindow().findChild<flatui::FlatButtonWidget*>("flbExecuteXML")->model().click();
        EXPECT_TRUE(hasTopLine("Elaborazione eseguita correttamente"));
        EXPECT_EQ(scalar(home / "target.db", "select count(*) from CLIENTI"), "4");
    }
};

TEST_F(DemoProgramWithLargeTable, StopDuringAnUnconditionalEmptyingTellsWhatHappenedToTheTable)
{
    ASSERT_NO_FATAL_FAILURE(withStep(""));
    ASSERT_NO_FATAL_FAILURE(runAndStopDuringTheEmptying());
    const std::string rows = scalar(home / "target.db", "select count(*) from GRANDE");
    const std::string log = dayLog();
    const bool interrupted =
        log.find("Processo di cancellazione interrotto dall'utente sulla tabella GRANDE") != std::string::npos;
    const bool completed =
        log.find("Processo di cancellazione completato prima dell'interruzione dell'utente sulla tabella GRANDE") !=
        std::string::npos;
    // Exactly one of the two, and the one the table bears out.
    EXPECT_NE(interrupted, completed) << log;
    EXPECT_EQ(rows, completed ? "0" : kRows) << log;
    // Stopped either way: the job after the emptying and the later steps never ran.
    EXPECT_EQ(log.find("insert into GRANDE values"), std::string::npos) << log;
    EXPECT_TRUE(hasTopLine("Elaborazione interrotta dall'utente: i passi seguenti non sono stati eseguiti."));
    EXPECT_FALSE(hasTopLine("Elaborazione eseguita correttamente"));
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from CLIENTI"), "0");

    nextRunCompletes();
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from GRANDE"), "1");
}

TEST_F(DemoProgramWithLargeTable, StopDuringAConditionalEmptyingRollsItBack)
{
    ASSERT_NO_FATAL_FAILURE(
        withStep("<incrementale attivo=\"si\" svuota=\"n\" datatype=\"numerico\">0</incrementale>"));
    ASSERT_NO_FATAL_FAILURE(runAndStopDuringTheEmptying());
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from GRANDE"), kRows);
    const std::string log = dayLog();
    EXPECT_NE(log.find("Processo di cancellazione interrotto dall'utente sulla tabella GRANDE"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("completato prima dell'interruzione"), std::string::npos) << log;
    EXPECT_TRUE(hasTopLine("Elaborazione interrotta dall'utente: i passi seguenti non sono stati eseguiti."));

    nextRunCompletes();
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from GRANDE where n > 0"), "0");
}

TEST_F(DemoProgram, SecondRunRefusedWhileOneIsUnderWay)
{
    std::vector<RunControl::Outcome> nested;
    app->yield().setExtra([&] {
        if (nested.empty()) {
            nested.push_back(app->runWindow().run().Estrazione(false));
            nested.push_back(app->runWindow().run().Elaborazione());
        }
    });
    const auto outcome = app->runWindow().run().executeXmlClicked(false);
    app->yield().setExtra({});
    EXPECT_EQ(outcome, RunControl::Outcome::Succeeded);
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0], RunControl::Outcome::Refused);
    EXPECT_EQ(nested[1], RunControl::Outcome::Refused);
    EXPECT_TRUE(hasLine("Estrazione non avviata: un'altra elaborazione e' gia' in corso."));
    EXPECT_TRUE(hasLine("Elaborazione non avviata: un'altra elaborazione e' gia' in corso."));
    EXPECT_EQ(scalar(home / "target.db", "select count(*) from VENDITE"), "6");
}

TEST_F(DemoProgram, SchedulerAlarmStartsAnExtractionAndDropsANestedOne)
{
    auto& control = app->secondaryWindow().CadenzoControl();
    auto raise = [&](const char* azione) {
        automation::Variant args[] = {automation::Variant(azione)};
        control.events().raise(cadenzo::CadenzoControl::kAlarmEvent, args);
    };
    int nestedRaised = 0;
    bool busyDuringRun = false;
    app->yield().setExtra([&] {
        if (nestedRaised == 0 && app->runWindow().run().running()) {
            ++nestedRaised;
            busyDuringRun = app->secondaryWindow().alarms().busy();
            raise(AlarmHandler::kEstrazione); // dropped: the handler is busy
        }
    });
    raise(AlarmHandler::kEstrazione);
    app->yield().setExtra({});
    EXPECT_EQ(nestedRaised, 1);
    EXPECT_TRUE(busyDuringRun);
    EXPECT_FALSE(app->secondaryWindow().alarms().busy());
    int starts = 0;
    for (const auto& [text, image] : topLines())
        starts += text.rfind("Inizio estrazione dati (", 0) == 0 ? 1 : 0;
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(hasLine("Elaborazione eseguita correttamente", 2));
    EXPECT_FALSE(hasLine("Estrazione non avviata")); // dropped by the handler, not refused by the guard

    // Unknown actions and different capitals do nothing, but still clear the log.
    raise("Elaborazione dati");
    raise("estrazione ed elaborazione.");
    EXPECT_TRUE(topLines().empty());
    // Cube processing through the alarm: the cube window runs it and logs its start and time.
    raise(AlarmHandler::kElaborazione);
    EXPECT_TRUE(hasLine("Inizio elaborazione dati multidimensionali. ("));
    EXPECT_TRUE(hasLine("Tempo impiegato: ", 1));
}

// The demo with a catalog of a few hundred cubes, processed once by a first extraction; the ERP
// then has one new order, so every cube that the next run processes records a new mark.
struct DemoProgramWithManyCubes : test::DemoProgramTest {
    static constexpr int kCubes = 300;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoProgramTest::SetUp());
        test::writeManyCubeCatalog(home, kCubes);
        create();
        ASSERT_TRUE(app->load());
        clickRun("flbExecuteXML");
        ASSERT_TRUE(hasTopLine("Elaborazione eseguita correttamente"));
        before = test::olapStateRows(home / "target.db");
        ASSERT_EQ(before.size(), static_cast<std::size_t>(kCubes + 2));
        ASSERT_TRUE(test::addDemoOrder(home));
    }
    void clickRun(const char* button)
    {
        app->runWindow().findChild<flatui::FlatButtonWidget*>(button)->model().click();
    }
    bool hasTopLine(const std::string& prefix)
    {
        auto& tree = app->runWindow().tvwLog();
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            if (tree.topLevelItem(i)->text(0).toStdString().rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    /// Runs `button`'s run and presses Stop (or does `stop`) when the run window shows the cube
    /// `at` about to be processed; the seconds from the press to the end of the run.
    double runAndStopAt(const char* button, const std::string& at, const std::function<void()>& stop = {})
    {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> pressed;
        app->yield().setExtra([&] {
            auto& tree = app->runWindow().tvwLog();
            const int n = tree.topLevelItemCount();
            if (!pressed && n > 0 &&
                tree.topLevelItem(n - 1)->text(0).toStdString() == "Sto elaborando il cubo " + at) {
                pressed = Clock::now();
                if (stop)
                    stop();
                else
                    app->runWindow().findChild<QToolButton*>("cmdStop")->click();
            }
        });
        clickRun(button);
        app->yield().setExtra({});
        EXPECT_TRUE(pressed.has_value()) << "Stop never pressed";
        return pressed ? std::chrono::duration<double>(Clock::now() - *pressed).count() : 0.0;
    }
    /// The cubes whose state row the last run changed, after checking that each of the others
    /// kept its row exactly.
    std::vector<std::string> processedCubes()
    {
        const auto after = test::olapStateRows(home / "target.db");
        EXPECT_EQ(after.size(), before.size());
        std::vector<std::string> processed;
        for (const auto& [key, row] : after)
            if (key.rfind("cubo ", 0) == 0 && row != before[key])
                processed.push_back(key.substr(5));
        return processed;
    }
    std::string cubeSum(int cube)
    {
        return scalar(home / "target.db",
                      "select round(sum(\"Importo\"), 2) from \"" +
                          olap::olapTableName("olap_", "demo", "Vendite", test::manyCubeName(cube)) + "\"");
    }
    std::map<std::string, std::string> before;
};

TEST_F(DemoProgramWithManyCubes, StopEndsTheCubeProcessingAfterTheCubeInHand)
{
    const std::string oldSum = cubeSum(kCubes);
    const double seconds = runAndStopAt("flbExecuteXML", test::manyCubeName(50));
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(hasTopLine("Elaborazione dei cubi interrotta dall'utente: 251 oggetti non elaborati"));
    EXPECT_TRUE(hasTopLine("Elaborazione eseguita con errori: verificare i risultati"));
    EXPECT_TRUE(hasTopLine("Elaborazione interrotta dall'utente: i passi seguenti non sono stati eseguiti."));
    EXPECT_FALSE(hasTopLine("Elaborazione eseguita correttamente"));
    // The cubes before the one in hand have the new fact; every other object kept its row.
    std::vector<std::string> first49;
    for (int i = 1; i < 50; ++i)
        first49.push_back(test::manyCubeName(i));
    EXPECT_EQ(processedCubes(), first49);
    EXPECT_EQ(cubeSum(kCubes), oldSum);
    EXPECT_EQ(cubeSum(1), scalar(home / "target.db", "select round(sum(importo), 2) from VENDITE"));
    EXPECT_NE(cubeSum(1), oldSum);

    // A cube run of its own after it: the earlier Stop is not this one's, and this one's Stop
    // ends it too (before cube 20: cubes from 20 on keep their rows); the next run does them all.
    before = test::olapStateRows(home / "target.db");
    EXPECT_LT(runAndStopAt("flbElaboraCubi", test::manyCubeName(20)), 5.0);
    EXPECT_TRUE(hasTopLine("Elaborazione dei cubi interrotta dall'utente: 281 oggetti non elaborati"));
    for (const auto& cube : processedCubes())
        EXPECT_LT(cube, test::manyCubeName(20));
    clickRun("flbElaboraCubi");
    EXPECT_FALSE(hasTopLine("Elaborazione dei cubi interrotta dall'utente: "));
    EXPECT_EQ(cubeSum(kCubes), scalar(home / "target.db", "select round(sum(importo), 2) from VENDITE"));
}

// The program's close during a cube run by hand ends it as Stop does, and says that the close
// interrupted it.
TEST_F(DemoProgramWithManyCubes, ClosingTheProgramEndsTheCubeRunAfterTheCubeInHandAndSaysWhy)
{
    const double seconds = runAndStopAt("flbElaboraCubi", test::manyCubeName(20), [this] { app->main().close(); });
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(hasTopLine("Elaborazione interrotta alla chiusura del programma."));
    for (const auto& cube : processedCubes())
        EXPECT_LT(cube, test::manyCubeName(20));
    EXPECT_FALSE(app->runWindow().run().running());
    EXPECT_EQ(app->runWindow().run().elaboraCubiClicked(), RunControl::Outcome::NotStarted);
}

TEST_F(DemoProgram, CubeProgressMovesTheRunWindowsProgressBar)
{
    auto* bar = app->runWindow().findChild<QProgressBar*>("ProgressBar");
    ASSERT_NE(bar, nullptr);
    bar->setValue(0);
    int yields = 0;
    app->yield().setExtra([&] { ++yields; });
    dialogs::CubiRunWindow& run = app->cubeRunWindow();
    run.setOggettoInElaborazione("Vendite");
    // Whether one report let the window's events run (a pass may nest further ones).
    auto yielded = [&](const char* object, long counter, double estimated) {
        const int before = yields;
        run.reportProgressRows(object, counter, estimated);
        return yields > before;
    };

    const bool y1 = yielded("Vendite", 3, 6); // half the estimated rows
    EXPECT_EQ(bar->value(), 50);
    EXPECT_TRUE(y1);
    const bool y2 = yielded("Vendite", 1, 6); // too early to move the bar, nor to yield
    EXPECT_EQ(bar->value(), 50);
    EXPECT_FALSE(y2);
    const bool y3 = yielded("Vendite", 9, 6); // past the estimate: a full bar
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(y3);

    // A dimension has no estimate: the bar stays, the window still yields.
    run.setOggettoInElaborazione("Cliente");
    const bool y4 = yielded("Cliente", 4, 0);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(y4);
    // A report for an object other than the one in hand changes nothing.
    const bool y5 = yielded("Vendite", 3, 6);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_FALSE(y5);

    // A run of many objects: the bar shows the objects done, the one in hand filling its share.
    run.reportRunProgress(0, 10);
    EXPECT_EQ(bar->value(), 0);
    run.reportRunProgress(5, 10);
    EXPECT_EQ(bar->value(), 50);
    run.setOggettoInElaborazione("Vendite");
    EXPECT_TRUE(yielded("Vendite", 3, 6));
    EXPECT_EQ(bar->value(), 55);
    run.reportRunProgress(10, 10);
    EXPECT_EQ(bar->value(), 100);
    app->yield().setExtra({});
}

// Processor time spent by the calling thread, in nanoseconds. The window's thread runs the step
// and serves the window, so this is the work it did; unlike the wall clock, it does not grow
// while another process on a shared machine has the processor.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime stops the thread now and then to recycle its own memory, for over
// 100 ms once many tests have run in one process: costs are measured on the plain build.
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

// Ten thousand log lines of one real step (a query each, run by the engine against the demo's
// target, as "Estrai" runs it): the last thousand cost no more than twice the first thousand,
// the window's events never wait long behind the work, and every line is in the tree.
// Costs are the window thread's own processor time, so a loaded machine does not fail them.
struct LongRun : test::DemoProgramTest {};

TEST_F(LongRun, ALogLineCostsTheSameAtAnyLength)
{
    constexpr int kQueries = 10000;
    constexpr int kBlock = 1000;
    std::string loading =
        "<?xml version=\"1.0\"?><Estrattore><T><esegui>si</esegui><operazione>Molte query</operazione>";
    for (int i = 1; i <= kQueries; ++i)
        loading += "<query>select " + std::to_string(i) + "</query>";
    zs::test::writeFile(home / "zentrikLoading.xml", loading + "</T></Estrattore>");
    create();
    ASSERT_TRUE(app->load());

    // The cost of every thousand lines, taken as the engine yields after each.
    std::vector<qint64> blocks;
    qint64 blockStart = 0;
    std::size_t next = kBlock;
    // The most work done between two ticks of a 10 ms timer while the lines go in: how long
    // input would wait behind the step on a machine that is not shared.
    QTimer probe;
    qint64 lastTick = 0;
    qint64 longestWait = 0;
    bool probing = false;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = threadCpuNs();
        if (probing)
            longestWait = std::max(longestWait, (now - lastTick) / 1000000);
        lastTick = now;
    });
    app->yield().setExtra([&] {
        const std::size_t lines = app->log().nodes().size();
        if (!probing && lines > 1 && blocks.empty()) // the step's first query
            probing = true, lastTick = threadCpuNs();
        if (lines >= next && blocks.size() < kQueries / kBlock) {
            const qint64 now = threadCpuNs();
            if (blocks.size() + 1 == kQueries / kBlock) { // the work since the last tick waited too
                probing = false;
                longestWait = std::max(longestWait, (now - lastTick) / 1000000);
            }
            blocks.push_back(now - blockStart);
            blockStart = now;
            next += kBlock;
        }
    });
    auto run = [&] {
        blocks.clear();
        next = kBlock;
        blockStart = threadCpuNs();
        lastTick = blockStart;
        probe.start(10);
        app->runWindow().findChild<flatui::FlatButtonWidget*>("flbExecuteXML")->model().click();
        probe.stop();
    };
    run();
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kQueries / kBlock));
    // One retry: a block may have paid for a cache or a page fault of the machine. A cost that
    // grows with the tree fails both times.
    if (kTimed && blocks.back() > 2 * blocks.front())
        run();
    app->yield().setExtra({});

    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kQueries / kBlock));
    if (kTimed) {
        EXPECT_LE(blocks.back(), 2 * blocks.front())
            << "first thousand " << blocks.front() / 1000 << " us, last thousand " << blocks.back() / 1000 << " us";
        // The window is served after every line, so a tick waits for one line's work at most:
        // well under the 100 ms an operator notices.
        EXPECT_LT(longestWait, 100);
    }
    auto& tree = app->runWindow().tvwLog();
    QTreeWidgetItem* step = nullptr;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->text(0) == "Molte query")
            step = tree.topLevelItem(i);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->childCount(), kQueries + 1); // the queries and the step's time
    EXPECT_EQ(step->child(kQueries - 1)->text(0).toStdString(), "select 10000");
    EXPECT_NE(tree.topLevelItem(tree.topLevelItemCount() - 1)->text(0).toStdString().find("Tempo impiegato"),
              std::string::npos);
}

} // namespace
} // namespace zs::shell
