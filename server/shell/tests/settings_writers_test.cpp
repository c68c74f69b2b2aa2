// One program folder, several writers of its settings: the program open and idle while
// zs-extract runs from cron and an editor rewrites the file. No save undoes another's change;
// a settings name that zs-extract cannot read is refused with the reason the program gives.

#include "dialogs/core/CubiCore.h"
#include "dialogs/qt/CubiWindow.h"
#include "flatui/widgets/FlatWidgets.h"
#include "process/ChildProcess.h"
#include "process/Process.h"
#include "program/ProgramLog.h"
#include "shell/qt/ShellApplication.h"
#include "shell/qt/frmSchedulazione.h"
#include "shell/testsupport/ProgramFolderTest.h"
#include "testsupport/HostileXml.h"
#include "testsupport/TestEnv.h"
#include "time/Clock.h"
#include "xml/XmlDocument.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#ifndef ZS_EXTRACT_PATH
#error "ZS_EXTRACT_PATH names zs-extract"
#endif

namespace zs::shell {
namespace {

namespace fs = std::filesystem;

// Fixture over the demo program folder. It drives the main window's category menu, reaches the
// secondary window's text boxes and parses the settings file that both the program and zs-extract
// write.
struct SettingsWriters : test::DemoProgramTest {
    // Raises a Click on the menu button's model with the entry number as its argument. It then
    // runs the event loop three times, so whatever the click queues has run before the test reads
    // a window or the file.
    void menu(int entry)
    {
        automation::Variant args[] = {automation::Variant(entry)};
        app->main().menuButton()->model().events().raise(flatui::MenuButtonControl::Click, args);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The name must exist among the secondary window's children, since the result of findChild is
    // dereferenced as it comes.
    QLineEdit& field(const char* name) { return *app->secondaryWindow().findChild<QLineEdit*>(name); }

    std::optional<xml::Document> settings()
    {
        // Reads the settings file as it stands at this moment, so each call sees the latest
        // writer's bytes.
        std::string bytes = test::readFile(home / "zentrikServer.xml");
        // Drops a leading UTF-8 byte order mark, if one is there, so loadString gets the XML from
        // its first tag.
        if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
            bytes.erase(0, 3);
        // A file that does not parse gives an empty optional, which the tests assert against
        // before they use it.
        return xml::Document::loadString(bytes);
    }
    /// The cube dates the file holds, by cube.
    std::map<std::string, std::string> cubeDates()
    {
        // Keyed by each cubo element's nome, valued by its data attribute. A missing attribute
        // becomes an empty string, so two cubo elements without a name share the key "" and the
        // later one wins.
        std::map<std::string, std::string> out;
        const auto doc = settings();
        // An unreadable file gives an empty map rather than a failure.
        if (doc)
            for (const auto& c : doc->root().children())
                if (c.name() == "cubo")
                    out[c.attribute("nome").value_or("")] = c.attribute("data").value_or("");
        return out;
    }
};

// Counts the matches of what in text, searching again from one past each hit, so overlapping
// matches count: "aa" in "aaa" gives 2. An empty what matches at every position, giving
// text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string dayLogText(const fs::path& folder)
{
    // The day log file that DayLog names for this folder under the system clock.
    const auto file = program::DayLog(folder, time::systemClock()).currentFile();
    // Before zs-extract writes its first line the file does not exist. This returns "", so polling
    // reads zero occurrences instead of failing.
    return fs::exists(file) ? test::readFile(file) : std::string();
}

TEST_F(SettingsWriters, ARunTheProgramAndAnEditorEachKeepTheOthersChanges)
{
    // Every step of the run waits 1.5 s first: the changes below land while it runs.
    std::string text = test::readFile(home / "zentrikServer.xml");
    // rfind("</") finds the last closing tag, so the pause element lands inside the root element,
    // just before it closes.
    text.insert(text.rfind("</"), "<pause>1500</pause>\n");
    test::writeFile(home / "zentrikServer.xml", text);
    create();
    ASSERT_TRUE(app->load());
    // Visits the page of entry 3 and leaves it through entry 1, as step (b) does, before the dates
    // are taken.
    menu(3);
    menu(1);
    const auto datesBefore = cubeDates();
    // There must be dates before the run, or the check that the run changed each one compares
    // nothing.
    ASSERT_FALSE(datesBefore.empty());

    process::ChildProcess cron;
    const fs::path output = env.root() / "cron.txt";
    process::ChildOptions o;
    o.outputFile = output.string();
    // zs-extract runs as a separate process on the same folder, its output kept in cron.txt for
    // the failure messages.
    ASSERT_TRUE(cron.start({ZS_EXTRACT_PATH, home.string()}, o));
    QElapsedTimer t;
    t.start();
    // Waits up to 20 s for the day log to name "Anagrafica clienti", taken here as the run being
    // under way. The wait stops early if the run ends.
    while (t.elapsed() < 20000 && cron.running() && occurrences(dayLogText(home), "Anagrafica clienti") == 0)
        QThread::msleep(20);
    // A run that has already ended would let the edits below land after it, and the test would
    // prove nothing.
    ASSERT_TRUE(cron.running()) << test::readFile(output);

    // (a) An editor replaces the file with another SMTP server.
    text = test::readFile(home / "zentrikServer.xml");
    ASSERT_NE(text.find("<smtpserver></smtpserver>"), std::string::npos) << text;
    // 25 is the length of "<smtpserver></smtpserver>": 12 for the opening tag and 13 for the
    // closing one.
    text.replace(text.find("<smtpserver></smtpserver>"), 25, "<smtpserver>smtp.esterno</smtpserver>");
    test::writeFile(home / "editor.tmp", text);
    // Writing a temporary file and renaming it over the settings replaces the file instead of
    // rewriting it in place.
    fs::rename(home / "editor.tmp", home / "zentrikServer.xml");
    // (b) The operator keeps the day logs 7 months, and leaves the page: the program saves.
    menu(3);
    field("txtMese").setText("7");
    menu(1);
    // Both changes must land while the run still holds its own copy of the settings.
    ASSERT_TRUE(cron.running()) << "the run ended before both changes: " << test::readFile(output);

    // The run must end by itself within 60 s with exit code 0.
    ASSERT_EQ(cron.waitFor(60000), std::optional<int>(0)) << test::readFile(output);
    EXPECT_NE(test::readFile(output).find("Estrazione terminata con successo."), std::string::npos);
    auto doc = settings();
    ASSERT_TRUE(doc);
    // The editor's server, the operator's 7 and the inserted pause all survive, whichever of the
    // three saved last.
    EXPECT_EQ(doc->root().child("smtpserver").text(), "smtp.esterno") << doc->xml();
    EXPECT_EQ(doc->root().child("deletelogs").text(), "7") << doc->xml();
    EXPECT_EQ(doc->root().child("pause").text(), "1500");
    const auto datesAfterRun = cubeDates();
    // The run rewrote every cube's date, and none was lost or left as it was.
    ASSERT_EQ(datesAfterRun.size(), datesBefore.size());
    for (const auto& [cube, date] : datesAfterRun) {
        SCOPED_TRACE(cube);
        EXPECT_FALSE(date.empty());
        EXPECT_NE(date, datesBefore.at(cube));
    }

    // The page shows the file's values; the program's own next save keeps the run's dates.
    menu(3);
    EXPECT_EQ(field("txtSmtp").text().toStdString(), "smtp.esterno");
    EXPECT_EQ(field("txtMese").text().toStdString(), "7");
    field("txtUsername").setText("operatore");
    menu(1);
    doc = settings();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().child("smtpuser").text(), "operatore");
    EXPECT_EQ(doc->root().child("smtpserver").text(), "smtp.esterno");
    // A later save by the program must keep the run's dates, in the file and in its own list of
    // cubes.
    EXPECT_EQ(cubeDates(), datesAfterRun);
    for (const auto& cube : app->cubes().cubes())
        EXPECT_EQ(cube.data, datesAfterRun.at(cube.nome)) << cube.nome;
    EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(shown);
}

namespace {

/// The demo's catalog with a third cube, a copy of the first under another name.
void addCubeToTheCatalog(const fs::path& home)
{
    // Copies the VenditePerCliente Cube element through its closing tag. The 7 is the length of
    // "</Cube>".
    std::string catalog = test::readFile(home / "olap-demo.xml");
    const auto from = catalog.find("<Cube name=\"VenditePerCliente\"");
    const auto to = catalog.find("</Cube>", from) + 7;
    std::string cube = catalog.substr(from, to - from);
    // 17 is the length of "VenditePerCliente". Only its first occurrence in the copy, the cube's
    // name, is renamed.
    cube.replace(cube.find("VenditePerCliente"), 17, "VenditeNuove");
    // The copy goes right after the original, so the catalog now has three cubes.
    catalog.insert(to, "\n    " + cube);
    test::writeFile(home / "olap-demo.xml", catalog);
}

/// A hand edit of the time-out, the rest of the file as it stands.
void handSetsTheTimeout(const fs::path& home)
{
    // Replaces everything from "<timeout>" up to, but not including, "</timeout>". For example,
    // "<timeout>30</timeout>" becomes "<timeout>77</timeout>".
    std::string text = test::readFile(home / "zentrikServer.xml");
    const auto at = text.find("<timeout>");
    // A failed assertion returns only from this helper, so the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, text.find("</timeout>", at) - at, "<timeout>77");
    test::writeFile(home / "editor.tmp", text);
    fs::rename(home / "editor.tmp", home / "zentrikServer.xml");
}

} // namespace

TEST_F(SettingsWriters, TheProgramAndZsExtractKeepEachOthersCubeChoicesAndDatesAndAHandsTimeout)
{
    // Held is what the settings file holds before the run: no cubo, every cube of the catalog, or
    // every cube while the catalog has gained a third. Save is when and how the program saves,
    // relative to zs-extract's run.
    enum class Held { NoCubo, EveryCubo, NewCube };
    enum class Save { SalvaDuringTheRun, LeavingThePageAfterTheRun, SalvaAfterTheRun, EsciAfterTheRun };
    const struct {
        const char* name;
        Held held;
        Save save;
    } cases[] = {
        {"no cubo; Salva while zs-extract runs", Held::NoCubo, Save::SalvaDuringTheRun},
        {"no cubo; the page left after zs-extract's save", Held::NoCubo, Save::LeavingThePageAfterTheRun},
        {"every cubo; Salva while zs-extract runs", Held::EveryCubo, Save::SalvaDuringTheRun},
        {"every cubo; Esci after zs-extract's save", Held::EveryCubo, Save::EsciAfterTheRun},
        {"a cube new in the catalog; Salva while zs-extract runs", Held::NewCube, Save::SalvaDuringTheRun},
        {"a cube new in the catalog; Salva after zs-extract's save", Held::NewCube, Save::SalvaAfterTheRun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts fresh: no program, no recorded boxes, and the demo folder copied back
        // into an emptied home.
        app.reset();
        shown.clear();
        for (const auto& e : fs::directory_iterator(home))
            fs::remove_all(e.path());
        copyDemo();
        process::RunOptions ro;
        ro.captureOutput = true;
        ro.timeLimit = std::chrono::seconds(60);
        if (c.held != Held::NoCubo) {
            // An earlier run wrote every cube of the catalog it knew.
            const auto first = process::run({ZS_EXTRACT_PATH, home.string()}, ro);
            ASSERT_EQ(first.exitCode, 0) << first.output;
            ASSERT_EQ(cubeDates().size(), 2u);
        }
        // The operator ticks the new cube in the NewCube case, and the first demo cube otherwise.
        const std::string ticked = c.held == Held::NewCube ? "VenditeNuove" : "VenditePerCliente";
        if (c.held == Held::NewCube)
            addCubeToTheCatalog(home);
        // Every step of a run waits 1 s first: the changes below land while it runs.
        std::string text = test::readFile(home / "zentrikServer.xml");
        text.insert(text.rfind("</"), "<pause>1000</pause>");
        test::writeFile(home / "zentrikServer.xml", text);

        create();
        ASSERT_TRUE(app->load());
        menu(4);
        const auto entries = app->cubes().cubes();
        const auto row = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.nome == ticked; });
        ASSERT_NE(row, entries.end());
        // For example, the first entry sits at grid row 2.
        const int riga = static_cast<int>(row - entries.begin()) + 2; // row 1 is the header
        // Sets the incremental cell, then calls the click handler for that cell as a real click
        // would. The cube window opens first.
        auto tickIncremental = [&] {
            menu(4);
            app->cubes().flgCubi()->model().SetValue(automation::Variant(true), riga, dialogs::kColIncremental);
            app->cubes().core().flgCubiClick(riga, dialogs::kColIncremental);
        };
        auto salva = [&] {
            app->cubes().findChild<flatui::FlatButtonWidget*>("flbSalva")->model().click();
            QCoreApplication::processEvents();
        };

        process::ChildProcess cron;
        const fs::path output = env.root() / "cron.txt";
        process::ChildOptions o;
        o.outputFile = output.string();
        // In the held cases the earlier run has already logged "Anagrafica clienti" in today's
        // log. The wait below therefore looks for one more than this count.
        const std::size_t started = occurrences(dayLogText(home), "Anagrafica clienti");
        ASSERT_TRUE(cron.start({ZS_EXTRACT_PATH, home.string()}, o));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && cron.running() && occurrences(dayLogText(home), "Anagrafica clienti") == started)
            QThread::msleep(20);
        // In every case the hand edit lands while the run is under way.
        ASSERT_NO_FATAL_FAILURE(handSetsTheTimeout(home));
        if (c.save == Save::SalvaDuringTheRun) {
            tickIncremental();
            salva();
            // The program's save must come before the run's own save.
            ASSERT_TRUE(cron.running()) << "the run ended before the program's save: " << test::readFile(output);
            const auto saved = settings();
            ASSERT_TRUE(saved);
            // The program's save has already kept the hand's time-out.
            EXPECT_EQ(saved->root().child("timeout").text(), "77");
        }
        ASSERT_EQ(cron.waitFor(60000), std::optional<int>(0)) << test::readFile(output);
        // Taken after the run and before any later save by the program; the later save must keep
        // exactly these dates.
        const auto dates = cubeDates();
        if (c.save == Save::LeavingThePageAfterTheRun) {
            menu(3);
            tickIncremental(); // the cube window in front, so the page is left
            menu(3);
            menu(1);
        } else if (c.save == Save::SalvaAfterTheRun) {
            tickIncremental();
            salva();
        } else if (c.save == Save::EsciAfterTheRun) {
            tickIncremental();
            // Esci is the main window's exit action, which saves on the way out.
            app->main().findChild<QAction*>("mEsci")->trigger();
            QCoreApplication::processEvents();
        }

        // The run's dates, the operator's choice and the hand's time-out, whichever saved last.
        const auto doc = settings();
        ASSERT_TRUE(doc);
        const auto after = cubeDates();
        // The run picks up the catalog's third cube in the NewCube case.
        ASSERT_EQ(after.size(), c.held == Held::NewCube ? 3u : 2u) << doc->xml();
        for (const auto& [cube, date] : after) {
            SCOPED_TRACE(cube);
            EXPECT_FALSE(date.empty()) << doc->xml();
            EXPECT_EQ(date, dates.at(cube));
        }
        for (const auto& e : doc->root().children()) {
            if (e.name() == "cubo") {
                // Only the ticked cube is incremental; every other cube stays complete.
                EXPECT_EQ(e.attribute("aggiornamento"), e.attribute("nome") == ticked ? "incrementale" : "completo")
                    << doc->xml();
            }
        }
        EXPECT_EQ(doc->root().child("timeout").text(), "77") << doc->xml();

        if (c.save == Save::EsciAfterTheRun)
            continue;
        // The cube window in front shows the file: the choice ticked here, the run's date.
        menu(1);
        menu(4);
        QCoreApplication::processEvents();
        for (const auto& e : app->cubes().cubes()) {
            SCOPED_TRACE(e.nome);
            EXPECT_EQ(e.data, after.at(e.nome));
            EXPECT_EQ(e.aggiornamento,
                      e.nome == ticked ? program::RefreshChoice::Incremental : program::RefreshChoice::Full);
        }
        auto& grid = app->cubes().flgCubi()->model();
        // The ticked row shows incremental checked and full cleared.
        EXPECT_TRUE(grid.GetValue(riga, dialogs::kColIncremental).toBool());
        EXPECT_FALSE(grid.GetValue(riga, dialogs::kColFull).toBool());
    }
}

TEST_F(SettingsWriters, ASaveWithoutTheLockIsSaidOnlyOnceTheFileHoldsIt)
{
    // Something that is no file stands at the lock's name: the save goes on without the lock.
    const fs::path lock = home / ".zentrikSettings.lock";
    // A directory at the lock's path cannot be taken as the lock file.
    fs::create_directory(lock);
    create();
    std::vector<std::pair<std::string, std::string>> boxes; // the text, and deletelogs in the file then
    // Records each box's text together with the deletelogs value in the file at that moment. This
    // is how the test shows that the box comes only after the file is written.
    app->messages().setHook([&](const QtMessageService::Shown& m) {
        const auto doc = settings();
        boxes.emplace_back(m.text, doc ? doc->root().child("deletelogs").text() : "<illeggibile>");
    });
    ASSERT_TRUE(app->load());
    menu(3);
    field("txtMese").setText("7");
    menu(1);
    ASSERT_EQ(boxes.size(), 1u);
    // The message starts with the refusal and the lock's path, and the reason follows the colon.
    EXPECT_EQ(boxes[0].first.rfind("Impostazioni salvate senza il blocco " + lock.string() + ": ", 0), 0u)
        << boxes[0].first;
    EXPECT_EQ(boxes[0].second, "7");
    // Said once: the next save without the lock says nothing.
    menu(3);
    field("txtMese").setText("8");
    menu(1);
    // The second save without the lock still reaches the file but shows no new box.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(settings()->root().child("deletelogs").text(), "8");
}

TEST_F(SettingsWriters, ZsExtractRefusesASettingsNameThatIsNoFileWithItsReason)
{
    const fs::path file = home / "zentrikServer.xml";
    const std::string reading = "Impossibile leggere il file " + file.string();
    const struct {
        std::string kind;
        std::string says; ///< the reason, as the program's box gives it
    } cases[] = {
        {"fifo", reading + ": è una pipe, non un file"},
        {"directory", reading + ": è una cartella, non un file"},
        {"huge", "Il file " + file.string() + " supera il limite di 16 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears whatever the previous case planted at the file's path.
        fs::remove_all(file);
        if (c.kind == "huge") {
            std::ofstream(file) << "<zentrikServer>";
            // 16u << 20 is 16,777,216, so the file is 16,777,217 bytes, one byte over the limit.
            // The extension is zero bytes after the opening tag.
            fs::resize_file(file, (16u << 20) + 1);
        } else {
            test::plantNonRegular(c.kind, file);
        }
        // Taken first so the test can show that zs-extract leaves the entry as it found it.
        const auto before = test::describeEntry(file);
        process::RunOptions o;
        o.captureOutput = true;
        o.timeLimit = std::chrono::seconds(30);
        const auto r = process::run({ZS_EXTRACT_PATH, home.string()}, o);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        // The whole output is this single line: the folder, then the reason the program's box
        // gives.
        EXPECT_EQ(r.output, "zs-extract: zentrikServer.xml mancante o illeggibile in \"" + home.string() +
                                "\": " + c.says + "\n");
        EXPECT_EQ(r.output.find("Codice errore"), std::string::npos) << r.output;
        EXPECT_EQ(test::describeEntry(file), before);
    }
}

TEST_F(SettingsWriters, ZsExtractShowsAFolderNameWithLineEndsAsOneLine)
{
    // A folder name is a text from outside: its line ends and control bytes reach the output
    // escaped, so the refusal stays one line.
    const fs::path odd = home.parent_path() / "due\nrighe\x1b";
    process::RunOptions o;
    o.captureOutput = true;
    o.timeLimit = std::chrono::seconds(30);
    const auto r = process::run({ZS_EXTRACT_PATH, odd.string()}, o);
    EXPECT_NE(r.exitCode, 0) << r.output;
    // Exactly one line end, the refusal's own: the one inside the name arrives escaped.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("zs-extract: cartella inesistente: \""), std::string::npos) << r.output;
}

} // namespace
} // namespace zs::shell
