// What the program says when something is missing or refused, as an operator reads it: a loading
// XML chosen in the options window that does not parse, "Crea DB" with a table the database
// refuses or with no creation XML named, zs-extract's Bus & Task step without log-ins and its
// cube step without the OLAP catalog, and the leftovers a killed notification leaves.

#include "ProgramUseSupport.h"

#include "db/Error.h"
#include "dialogs/qt/OpzioniPrompts.h"
#include "dialogs/qt/OpzioniWindow.h"
#include "flatui/widgets/FlatWidgets.h"
#include "fs/OwnedFolder.h"
#include "program/RunLock.h"
#include "shell/run/RunNotification.h"
#include "xml/XmlDocument.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace zs::shell {
namespace {

// Fixture that adds box recording and helpers for the options window's loading tree and its "Crea
// DB" button to ProgramInUse; tests call start() in place of create() and load().
struct ProgramTexts : ProgramInUse {
    /// Builds and loads the program with every box recorded with its icon and title.
    void start()
    {
        create();
        // The hook goes in after create() and before load(), so boxes shown while loading are
        // recorded too, each appended in the order shown.
        app->messages().setHook([this](const QtMessageService::Shown& m) { boxes.push_back(m); });
        ASSERT_TRUE(app->load());
    }
    std::vector<std::string> treeSteps()
    {
        // With no tree found the loop guard stops at once and the result is empty, which callers'
        // non-empty checks then catch.
        auto* tree = app->options().findChild<QTreeWidget*>("tvXML");
        std::vector<std::string> steps;
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            steps.push_back(tree->topLevelItem(i)->text(0).toStdString());
        return steps;
    }
    // The flat button is pressed through its model's click, not with a widget click.
    void clickBuild() { app->options().findChild<flatui::FlatButtonWidget*>("flbBuildDb")->model().click(); }
    std::string buildResponse()
    {
        return app->options().findChild<QPlainTextEdit*>("txtBuildDBResponse")->toPlainText().toStdString();
    }
    // Erases only the first occurrence; the ASSERT returns from this helper alone, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE to stop the test.
    void setSettingsWithout(const std::string& element)
    {
        std::string settings = test::readFile(home / "zentrikServer.xml");
        const auto at = settings.find(element);
        ASSERT_NE(at, std::string::npos) << element;
        settings.erase(at, element.size());
        test::writeFile(home / "zentrikServer.xml", settings);
    }

    // Every box shown since start(), oldest first; tests clear it to count only the boxes of the
    // next action.
    std::vector<QtMessageService::Shown> boxes;
};

TEST_F(ProgramTexts, AChosenLoadingXmlThatDoesNotParseIsReportedByTheLoaderThenByTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> steps = treeSteps();
    ASSERT_FALSE(steps.empty());

    // CLIENTI is never closed, so the parse fails; parsing it here first yields the code, line and
    // reason the two boxes must quote.
    const std::string broken = "<Estrattore>\n<CLIENTI>\n</Estrattore>\n";
    xml::ParseError parse;
    ASSERT_FALSE(xml::Document::loadString(broken, &parse));
    const fs::path file = home / "rotto.xml";
    test::writeFile(file, broken);
    // Queues the answer the file dialog returns when the "cmbLoadingXML" button opens it.
    dialogs::QtPrompts::nextFile() = {file.string()};
    app->options().findChild<QPushButton*>("cmbLoadingXML")->click();

    // Two boxes: the loader's critical one, then the command's exclamation one.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Attenzione.");
    EXPECT_EQ(boxes[0].icon, program::MessageIcon::Critical);
    // rfind(..., 0) == 0 checks only that the text starts with this prefix; whatever follows the
    // line number is not compared.
    EXPECT_EQ(boxes[0].text.rfind("Errore nel file " + file.string() + "\r\nCodice errore :" +
                                      std::to_string(parse.code) + "\r\nlinea : " + std::to_string(parse.line) + "\r\n",
                                  0),
              0u)
        << boxes[0].text;
    EXPECT_EQ(boxes[1].title, "Error");
    EXPECT_EQ(boxes[1].icon, program::MessageIcon::Exclamation);
    EXPECT_EQ(boxes[1].text, std::to_string(parse.code) + ": File XML di caricamento non caricato: " + file.string() +
                                 " (" + parse.reason +
                                 "). Le fasi mostrate sono quelle del file precedente; l'estrazione non parte "
                                 "finché non si sceglie un file valido.");
    // The tree keeps the old file's steps; a run refuses to start.
    EXPECT_EQ(treeSteps(), steps);
    // Cleared so the run's refusal is counted alone, with the response text reset before the run.
    boxes.clear();
    app->log().InitializeResponse();
    clickRun();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Si e' verificato un problema nel caricamento dei moduli di estrazione.Contattare il "
                             "supporto tecnico per risolvere il problema.");
    // The refused run never logs its start line.
    EXPECT_EQ(countLines("Inizio estrazione dati"), 0);

    // A chosen file that went away before it was read: the command's box alone says so.
    boxes.clear();
    // The chosen file does not exist, so the loader shows no box of its own.
    dialogs::QtPrompts::nextFile() = {(home / "sparito.xml").string()};
    app->options().findChild<QPushButton*>("cmbLoadingXML")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text.rfind(std::to_string(xml::Document::kFileNotFound) +
                                      ": File XML di caricamento non caricato: " + (home / "sparito.xml").string() +
                                      " (file non trovato)",
                                  0),
              0u)
        << boxes[0].text;
    EXPECT_EQ(treeSteps(), steps);
}

TEST_F(ProgramTexts, CreaDbShowsATableTheDatabaseRefusesAsNumberReasonAndTable)
{
    // One table named twice, in two letter cases: SQLite takes the names for one.
    fs::remove(home / "target.db");
    // CLIENTI and clienti are different names in the XML, but SQLite treats them as one, so the
    // second creation is refused.
    test::writeFile(home / "doppia.xml", "<DB><TABELLE><CLIENTI><ID>INTEGER</ID></CLIENTI>"
                                         "<clienti><ID>INTEGER</ID></clienti></TABELLE></DB>");
    ASSERT_NO_FATAL_FAILURE(start());
    dialogs::QtPrompts::nextFile() = {(home / "doppia.xml").string()};
    app->options().findChild<QPushButton*>("cmbCreationXML")->click();
    // Queued yes for the confirmation that "Crea DB" asks before building.
    dialogs::QtPrompts::nextYesNo() = {true};
    clickBuild();

    // One response line per table, in file order: the first succeeds, the second fails.
    EXPECT_EQ(buildResponse(), "Creazione tabella CLIENTI: eseguita con successo\n"
                               "Creazione tabella clienti: non completata a causa di errori\n");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Errore Creazione tabelle");
    EXPECT_EQ(boxes[0].icon, program::MessageIcon::Critical);
    // The error box reads number, reason, then the table, joined by CRLF.
    EXPECT_EQ(boxes[0].text, std::to_string(db::kErrRejected) + ": table \"clienti\" already exists\r\n"
                                                                "Errore sulla tabella: clienti");
    EXPECT_EQ(boxes[1].text, "Creazione database locale terminata con errori:\r\ncontrollare i risultati.");
}

TEST_F(ProgramTexts, CreaDbWithoutACreationXmlSaysSoAndATypedNameCountsLikeAChosenOne)
{
    // The wizard's folder names no creation XML.
    ASSERT_NO_FATAL_FAILURE(setSettingsWithout("<CREATIONFILE>zentrikCreation.xml</CREATIONFILE>"));
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string none =
        "Nessun file di creazione database indicato (elemento CREATIONFILE delle impostazioni): sceglierlo con il "
        "pulsante accanto a \"File creazione database:\" o scriverne il nome nel campo, poi premere di nuovo \"Crea "
        "DB\".";
    // Cases run in order on one loaded program, so a typed name stays in the field for the cases
    // after it.
    struct Case {
        const char* name;
        const char* typed; ///< nothing: the field as the dialog filled it
        std::string said;  ///< empty: the build runs
    };
    const Case cases[] = {
        {"no creation XML named", nullptr, none},
        {"a typed name of no file", "manca.xml",
         "File di creazione database non trovato: " + (home / "manca.xml").string()},
        {"a typed name of the demo's file", "zentrikCreation.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // A typed name replaces whatever the field holds.
        if (c.typed)
            app->options().findChild<QLineEdit*>("txtCreationXml")->setText(c.typed);
        dialogs::QtPrompts::nextYesNo() = {true};
        clickBuild();
        if (!c.said.empty()) {
            // The queued yes is still there, proving no confirmation was asked before the message.
            EXPECT_EQ(dialogs::QtPrompts::nextYesNo().size(), 1u); // nothing to confirm
            EXPECT_EQ(buildResponse(), c.said + "\n");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.said);
            EXPECT_EQ(boxes[0].icon, program::MessageIcon::Exclamation);
        } else {
            EXPECT_TRUE(dialogs::QtPrompts::nextYesNo().empty());
            // The demo database already holds CLIENTI, so the build reports it as existing rather
            // than creating it.
            EXPECT_NE(buildResponse().find("Creazione tabella CLIENTI: già esistente\n"), std::string::npos)
                << buildResponse();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Creazione database locale terminata senza errori.");
        }
        // Drops any unconsumed answer so it cannot answer the next case's prompt.
        dialogs::QtPrompts::nextYesNo().clear();
    }
}

// Each case runs zs-extract on a loading XML holding just one step and expects exit code 1 with
// its message in both output and day log.
TEST_F(ProgramTexts, ZsExtractNamesWhatIsMissingForBusAndTaskAndForTheCubes)
{
    struct Case {
        const char* name;
        const char* step;
        std::string removeSetting; ///< taken out of the demo's settings
        std::string addSetting;
        const char* removeFile; ///< taken out of the folder
        std::string said;
        const char* notSaid;
    };
    const Case cases[] = {
        {"Bus & Task without its element",
         "<BUSANDTASK><esegui>si</esegui><operazione>Task</operazione><query>T1</query><query>A=1</query></BUSANDTASK>",
         "", "", nullptr,
         "Accesso a Bus&Task non impostato: l'elemento BusAndTask manca nelle impostazioni o non ne ha tutti gli "
         "attributi; impostarlo "
         "con la "
         "configurazione guidata (Bus & Task)",
         "Host not found"},
        {"Bus & Task as the wizard leaves it unused",
         "<BUSANDTASK><esegui>si</esegui><operazione>Task</operazione><query>T1</query><query>A=1</query></BUSANDTASK>",
         "",
         "<BusAndTask computer=\"\" systemUserID=\"\" systemPassword=\"\" operatorUserID=\"\" operatorPassword=\"\" "
         "coDiv=\"2\"/>",
         nullptr,
         "Accesso a Bus&Task non impostato: l'elemento BusAndTask delle impostazioni non indica il computer "
         "(attributo computer vuoto)",
         "Host not found"},
        {"the cubes without their catalog",
         "<ELABORACUBI><esegui>si</esegui><operazione>Cubi</operazione><query>x</query></ELABORACUBI>", "", "",
         "olap-demo.xml",
         "Server OLAP sconosciuto: demo (file del catalogo non trovato: " + (home / "olap-demo.xml").string() + ")",
         nullptr},
    };
    // Restored before each case so an earlier case's added setting does not carry over; removed
    // files are not put back.
    const std::string settings = test::readFile(home / "zentrikServer.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(home / "zentrikServer.xml", settings);
        if (!c.addSetting.empty())
            addSetting(home, c.addSetting);
        if (c.removeFile)
            fs::remove(home / c.removeFile);
        // The loading XML is replaced by one with only this case's step.
        test::writeFile(home / "zentrikLoading.xml",
                        std::string("<?xml version=\"1.0\"?><Estrattore>") + c.step + "</Estrattore>");
        // DISPLAY and WAYLAND_DISPLAY are set empty, so zs-extract runs with no display to show
        // anything on.
        const auto r = runExtract(home, std::chrono::seconds(60), {"DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_NE(dayLogText(home).find(c.said), std::string::npos);
        // The missing setting must be reported before any connection is tried, so a host lookup
        // error must not appear.
        if (c.notSaid) {
            EXPECT_EQ(r.output.find(c.notSaid), std::string::npos) << r.output;
        }
    }
}

TEST_F(ProgramTexts, ANotificationFolderWithoutItsMarkerGoesAtStartWhenNoRunIsUnderWay)
{
    // A notification folder left behind, named with the archive prefix but holding no marker, only
    // a copied settings file.
    const fs::path left = home / (std::string(RunNotification::kArchiveFolderPrefix) + "Ab12Cd");
    auto leave = [&] {
        fs::create_directories(left);
        test::writeFile(left / "zentrikServer.xml", "copia");
    };
    // A run under way (zs-extract's) holds the folder: the program's start leaves the folder to it.
    leave();
    {
        // The lock lives until the closing brace, so the program's start below sees a run under
        // way.
        const program::RunLock run(home);
        ASSERT_TRUE(run.acquired());
        create();
        ASSERT_TRUE(app->load());
        // Reset before the check so the program's whole start and shutdown have run while the lock
        // is held.
        app.reset();
        EXPECT_TRUE(fs::exists(left / "zentrikServer.xml"));
    }
    // No run under way: the program's start removes it, and so does zs-extract's.
    create();
    ASSERT_TRUE(app->load());
    app.reset();
    EXPECT_FALSE(fs::exists(left));
    // Recreated so zs-extract's own start can be shown to remove it as well.
    leave();
    const auto r = runExtract(home);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(left));
}

} // namespace
} // namespace zs::shell
