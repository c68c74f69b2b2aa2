// The program closed while its run goes or is paused: the run stops as Stop stops it, the day log
// says that the close interrupted it, and the folder is free at once for the next start and for
// zs-extract.

#include "ProgramUseSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zs::shell {
namespace {

/// The demo's second step with a statement that runs for minutes unless it is cancelled (the
/// settings' time-out would end it after 60 s).
void makeSecondStepEndless(const fs::path& home)
{
    std::string loading = test::readFile(home / "zentrikLoading.xml");
    const std::string query = "insert into ARTICOLI select codice, descrizione, prezzo from erp.ARTICOLI";
    const auto at = loading.find(query);
    ASSERT_NE(at, std::string::npos);
    loading.replace(at, query.size(),
                    query + " where (with recursive c(x) as (select 1 union all select x + 1 from c where x &lt; "
                            "2000000000) select count(*) from c) &gt; 0");
    test::writeFile(home / "zentrikLoading.xml", loading);
}

/// Every run notifies, through a server nobody answers on.
void notifyEveryRun(const fs::path& home)
{
    std::string settings = test::readFile(home / "zentrikServer.xml");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"<notifica>2</notifica>", "<notifica>0</notifica>"},
          {"<tiponotifica>0</tiponotifica>", "<tiponotifica>1</tiponotifica>"},
          {"<smtpserver></smtpserver>", "<smtpserver>127.0.0.1:9</smtpserver>"}}) {
        const auto at = settings.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        settings.replace(at, from.size(), to);
    }
    test::writeFile(home / "zentrikServer.xml", settings);
}

const char* const kClosedLine =
    "Elaborazione interrotta alla chiusura del programma: i passi seguenti non sono stati eseguiti.";

// "Esci" while a statement runs, the window's close during the settings' pause before a step,
// and the close of a paused run: each run ends within seconds of the close, as Stop ends it,
// the day log says why, no notification waits for a mail server, and the folder is free.
TEST_F(ProgramInUse, ClosingTheProgramDuringARunOrAPauseStopsTheRunAtOnceAndFreesTheFolder)
{
    const std::string settings = test::readFile(home / "zentrikServer.xml");
    const std::string loading = test::readFile(home / "zentrikLoading.xml");
    enum class When { StatementRuns, PauseBeforeAStep, Paused };
    struct Case {
        const char* how;
        When when;
        std::function<void(ShellApplication&)> close;
    };
    const Case cases[] = {
        {"Esci while a statement runs", When::StatementRuns,
         [](ShellApplication& a) { a.main().findChild<QAction*>("mEsci")->trigger(); }},
        {"the window's close in the pause before a step", When::PauseBeforeAStep,
         [](ShellApplication& a) { a.main().close(); }},
        {"the window's close while the run is paused", When::Paused, [](ShellApplication& a) { a.main().close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test::writeFile(home / "zentrikServer.xml", settings);
        test::writeFile(home / "zentrikLoading.xml", loading);
        ASSERT_NO_FATAL_FAILURE(notifyEveryRun(home));
        ASSERT_NO_FATAL_FAILURE(makeSecondStepEndless(home));
        if (c.when == When::PauseBeforeAStep)
            addSetting(home, "<pause>60000</pause>");
        fs::remove_all(home / "log");
        create();
        ASSERT_TRUE(app->load());

        QElapsedTimer sinceClose, sinceWaitBegan;
        bool pausePressed = false;
        // Window events go on through the run, its pauses and waits included: the operator acts
        // from a timer.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (sinceClose.isValid() || !app->runWindow().run().running())
                return;
            const std::string log = dayLogText(home);
            switch (c.when) {
            case When::StatementRuns:
                // The second step's statement has been sent and runs.
                if (log.find("Anagrafica articoli") == std::string::npos)
                    return;
                if (!sinceWaitBegan.isValid())
                    sinceWaitBegan.start();
                if (sinceWaitBegan.elapsed() < 500)
                    return;
                break;
            case When::PauseBeforeAStep:
                // The first step's pause of a minute is on its way.
                if (!sinceWaitBegan.isValid())
                    sinceWaitBegan.start();
                if (sinceWaitBegan.elapsed() < 300)
                    return;
                break;
            case When::Paused:
                if (!pausePressed) {
                    app->runWindow().findChild<QToolButton*>("cmdPause")->click();
                    pausePressed = true;
                    return;
                }
                // The first step has ended and the run holds before the second.
                if (log.find("eseguito con successo in") == std::string::npos)
                    return;
                if (!sinceWaitBegan.isValid())
                    sinceWaitBegan.start();
                if (sinceWaitBegan.elapsed() < 500)
                    return;
                break;
            }
            sinceClose.start();
            c.close(*app);
        });
        watch.start(20);
        clickRun();
        watch.stop();
        ASSERT_TRUE(sinceClose.isValid()) << ::testing::PrintToString(lines());
        EXPECT_LT(sinceClose.elapsed(), 5000);
        EXPECT_FALSE(app->runWindow().run().running());
        EXPECT_FALSE(app->main().isVisible());

        const std::string log = dayLogText(home);
        EXPECT_EQ(occurrences(log, "Elaborazione eseguita con errori: verificare i risultati"), 1u) << log;
        EXPECT_EQ(occurrences(log, kClosedLine), 1u) << log;
        EXPECT_EQ(occurrences(log, "Elaborazione interrotta dall'utente"), 0u) << log;
        EXPECT_EQ(occurrences(log, "Notifica email non inviata: l'elaborazione e' stata interrotta alla chiusura del "
                                   "programma."),
                  1u)
            << log;
        EXPECT_EQ(occurrences(log, "Vendite"), 0u) << log; // nothing after the step in hand
        if (c.when == When::StatementRuns) {               // cancelled, not waited for
            EXPECT_EQ(occurrences(log, "Processo di estrazione interrotto dall'utente sul job: insert into ARTICOLI"),
                      1u)
                << log;
        }
        if (c.when == When::PauseBeforeAStep) {
            EXPECT_EQ(occurrences(log, "Anagrafica clienti"), 0u) << log;
        }
        if (c.when == When::Paused) {
            EXPECT_EQ(occurrences(log, "Anagrafica articoli"), 0u) << log;
        }
        // Nothing starts after the close: not a run by hand, not a scheduled one.
        EXPECT_EQ(app->runWindow().run().Estrazione(false), RunControl::Outcome::NotStarted);
        EXPECT_EQ(occurrences(dayLogText(home), "Inizio estrazione dati"), 1u);
        app.reset();

        // The folder is free at once: zs-extract runs, and so does the next start.
        test::writeFile(home / "zentrikLoading.xml", loading);
        test::writeFile(home / "zentrikServer.xml", settings);
        const auto extract = runExtract(home);
        EXPECT_EQ(extract.exitCode, 0) << extract.output;
        create();
        ASSERT_TRUE(app->load());
        EXPECT_TRUE(app->main().isVisible());
        app.reset();
    }
}

#ifdef ZS_HAVE_XCB
/// Clicks the run window's pause button in the program's main window `window` with the real
/// pointer: the run window sits right of the 200-pixel menu column, under the menu bar, and the
/// button at 48, 164 in it (32 × 26); the point is inside it for any menu bar of 10 to 36 pixels.
void clickPause(const std::string& display, std::uint32_t window)
{
    process::RunOptions o;
    o.extraEnvironment = {"DISPLAY=" + display};
    const auto r =
        process::run({"xdotool", "mousemove", "--window", std::to_string(window), "264", "200", "click", "1"}, o);
    ASSERT_EQ(r.exitCode, 0);
}

// The program itself, on an X server, closed by the window's close as a window manager sends
// it: while its run is in a statement that would last minutes, and while the run is paused. The
// process ends within seconds, the day log says why, a new start shows its window and
// zs-extract runs.
TEST_F(ProgramInUse, ClosingTheProgramDuringARunOrAPauseEndsTheProcessWithinSecondsAndTheNextStartShowsItsWindow)
{
    ScopedXvfb x(env.root());
    if (x.display.empty() || !process::findProgram("xdotool"))
        GTEST_SKIP() << "no Xvfb or xdotool here";
    const std::string settings = test::readFile(home / "zentrikServer.xml");
    const std::string loading = test::readFile(home / "zentrikLoading.xml");
    // The X platform plugin's D-Bus library keeps memory to the end of the process: a build with
    // the leak checker must not fail the program's exit status for it.
    const std::vector<std::string> environment = {"ZENTRIK_HOME=" + home.string(), "DISPLAY=" + x.display,
                                                  "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"};
    const auto waitForLog = [&](process::ChildProcess& server, const std::string& text) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && server.running() && dayLogText(home).find(text) == std::string::npos)
            QThread::msleep(50);
        return dayLogText(home).find(text) != std::string::npos;
    };

    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "in a statement");
        test::writeFile(home / "zentrikServer.xml", settings);
        ASSERT_NO_FATAL_FAILURE(makeSecondStepEndless(home));
        if (paused)
            addSetting(home, "<pause>3000</pause>"); // every step waits 3 s first: room for the click
        fs::remove_all(home / "log");

        process::ChildProcess server;
        process::ChildOptions o;
        o.outputFile = (env.root() / "server.txt").string();
        o.extraEnvironment = environment;
        // "Estrai" pressed as soon as the program is up.
        ASSERT_TRUE(server.start({ZS_SERVER_PATH, "--run-once"}, o));
        ASSERT_TRUE(waitForLog(server, "Inizio estrazione dati")) << dayLogText(home);
        const std::uint32_t window = shownMainWindow(x.display, 10000);
        ASSERT_NE(window, 0u);
        if (paused) {
            // Pressed in the first step's pause; the step ends, and the run holds before the
            // second longer than the second's own pause would take.
            ASSERT_NO_FATAL_FAILURE(clickPause(x.display, window));
            ASSERT_TRUE(waitForLog(server, "eseguito con successo in")) << dayLogText(home);
            QThread::msleep(4000);
            ASSERT_EQ(dayLogText(home).find("Anagrafica articoli"), std::string::npos) << "the run did not pause";
        } else {
            ASSERT_TRUE(waitForLog(server, "Anagrafica articoli")) << dayLogText(home);
            QThread::msleep(500); // its statement runs
        }

        QElapsedTimer sinceClose;
        sinceClose.start();
        const std::optional<int> status = closeProgramWindow(server, x.display, window, 5000);
        EXPECT_TRUE(status.has_value()) << "the program still runs 5 s after its window closed: "
                                        << test::readFile(o.outputFile);
        EXPECT_LT(sinceClose.elapsed(), 5000);
        EXPECT_EQ(status, std::optional<int>(1)); // the run did not succeed
        server.terminate(1000);

        const std::string log = dayLogText(home);
        EXPECT_EQ(occurrences(log, kClosedLine), 1u) << log;
        EXPECT_EQ(occurrences(log, "Vendite"), 0u) << log;
        EXPECT_EQ(occurrences(log, "Anagrafica articoli"), paused ? 0u : 1u) << log;

        // A new start is no second copy: it shows its window, and its close ends it.
        test::writeFile(home / "zentrikLoading.xml", loading);
        test::writeFile(home / "zentrikServer.xml", settings);
        process::ChildProcess next;
        o.outputFile = (env.root() / "next.txt").string();
        ASSERT_TRUE(next.start({ZS_SERVER_PATH}, o));
        const std::uint32_t nextWindow = shownMainWindow(x.display, 60000);
        EXPECT_NE(nextWindow, 0u) << test::readFile(o.outputFile);
        if (nextWindow != 0) {
            EXPECT_EQ(closeProgramWindow(next, x.display, nextWindow, 10000), std::optional<int>(0));
        }
        next.terminate(1000);

        const auto extract = runExtract(home);
        EXPECT_EQ(extract.exitCode, 0) << extract.output;
    }
}
#endif

} // namespace
} // namespace zs::shell
