// What the windows of the assembled program show is what their buttons use, with another writer
// (zs-extract, an editor) saving the same settings file meanwhile: the options dialog's file
// boxes when it comes to the front, the cube grid after a save that took another writer's
// choice, and the start-with-the-desktop entry after the program closes on its untick.

#include "../qt/InputEvents.h"
#include "ProgramTestSupport.h"
#include "db/Connection.h"
#include "dialogs/qt/CubiWindow.h"
#include "dialogs/qt/DialogLayout.h"
#include "dialogs/qt/OpzioniPrompts.h"
#include "dialogs/qt/OpzioniWindow.h"
#include "flatui/widgets/FlatWidgets.h"
#include "program/DesktopIntegration.h"
#include "shell/qt/ShellApplication.h"
#include "shell/qt/frmSchedulazione.h"
#include "shell/testsupport/ProgramFolderTest.h"
#include "testsupport/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zs::dialogs {
namespace {

namespace fs = std::filesystem;
using zs::test::child;
using zs::test::click;
using zs::test::settingIn;

struct WindowsShowSettings : zs::test::DemoProgramTest {
    /// The program on the folder, its main window the active one, as the operator has it.
    void start()
    {
        shell::ShellApplication::Options options;
        options.pause = [](int) {};
        create(options);
        ASSERT_TRUE(app->load());
        app->main().activateWindow();
        settle();
        ASSERT_TRUE(app->main().isActiveWindow());
    }
    /// Lets the window events run, the work the activations leave for later included.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    void menu(int entry)
    {
        automation::Variant args[] = {automation::Variant(entry)};
        app->main().menuButton()->model().events().raise(flatui::MenuButtonControl::Click, args);
        settle();
    }
    fs::path settingsFile() const { return home / "zentrikServer.xml"; }
    /// Another writer replaces `from` with `to` in the settings file, as an editor saves: a new
    /// file renamed over the old one.
    void otherWriter(const std::string& from, const std::string& to)
    {
        std::string text = zs::test::readFile(settingsFile());
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << text;
        text.replace(at, from.size(), to);
        zs::test::writeFile(home / "editor.tmp", text);
        fs::rename(home / "editor.tmp", settingsFile());
    }
};

TEST_F(WindowsShowSettings, TheOptionsDialogNamesTheFilesAnotherWriterSetAndItsButtonsUseThem)
{
    // The other files: a creation XML with a table of its own, a loading XML with one step.
    zs::test::writeFile(home / "creation2.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Creazione><TABELLE>"
                                                "<NUOVA2><codice>VARCHAR,20</codice></NUOVA2></TABELLE></Creazione>");
    zs::test::writeFile(home / "loading2.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Estrattore><NUOVA2>"
                                               "<esegui>si</esegui><operazione>Passo nuovo</operazione>"
                                               "<query>select 1</query></NUOVA2></Estrattore>");
    ASSERT_NO_FATAL_FAILURE(start());
    menu(2);
    ASSERT_EQ(app->main().area().activeSubWindow(), subWindowOf(app->options()));
    auto* creation = child<QLineEdit>(&app->options(), "txtCreationXml");
    auto* loading = child<QLineEdit>(&app->options(), "txtLoadingXml");
    ASSERT_TRUE(creation && loading);
    EXPECT_EQ(fs::path(creation->text().toStdString()).filename(), "zentrikCreation.xml");
    EXPECT_EQ(fs::path(loading->text().toStdString()).filename(), "zentrikLoading.xml");
    const int demoSteps = app->options().findChild<QTreeWidget*>("tvXML")->topLevelItemCount();

    // While the page shows, another writer names the other files; the operator leaves the page
    // and comes back.
    ASSERT_NO_FATAL_FAILURE(
        otherWriter("<CREATIONFILE>zentrikCreation.xml</CREATIONFILE>", "<CREATIONFILE>creation2.xml</CREATIONFILE>"));
    ASSERT_NO_FATAL_FAILURE(
        otherWriter("<LOADINGFILE>zentrikLoading.xml</LOADINGFILE>", "<LOADINGFILE>loading2.xml</LOADINGFILE>"));
    menu(1);
    menu(2);
    ASSERT_EQ(app->main().area().activeSubWindow(), subWindowOf(app->options()));
    EXPECT_EQ(fs::path(creation->text().toStdString()).filename(), "creation2.xml");
    EXPECT_EQ(fs::path(loading->text().toStdString()).filename(), "loading2.xml");
    EXPECT_EQ(settingIn(settingsFile(), "CREATIONFILE"), "creation2.xml");
    EXPECT_EQ(settingIn(settingsFile(), "LOADINGFILE"), "loading2.xml");

    // "Crea DB" builds what the box names.
    shown.clear();
    QtPrompts::nextYesNo() = {true};
    click(&app->options(), "flbBuildDb");
    EXPECT_EQ(shown, std::vector<std::string>{"Creazione database locale terminata senza errori."});
    {
        db::Connection c;
        ASSERT_TRUE(c.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + (home / "target.db").string() + ";"));
        auto rs = c.query("select count(*) from sqlite_master where type = 'table' and name = 'NUOVA2'");
        ASSERT_TRUE(rs.has_value());
        EXPECT_EQ(rs->value(0).toString(), "1");
    }
    // "Carica Moduli" loads what the other box names.
    auto* tree = app->options().findChild<QTreeWidget*>("tvXML");
    ASSERT_GT(demoSteps, 1);
    click(&app->options(), "flbRicarica");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_NE(tree->topLevelItem(0)->text(0).toStdString().find("Passo nuovo"), std::string::npos)
        << tree->topLevelItem(0)->text(0).toStdString();
}

TEST_F(WindowsShowSettings, TheCubeGridShowsTheChoiceASaveTookFromAnotherWriterAtOnce)
{
    // The file already holds both demo cubes, on "Completa".
    std::string text = zs::test::readFile(settingsFile());
    text.insert(text.rfind("</"), "<cubo nome=\"VenditePerCliente\" aggiornamento=\"completo\" data=\"\"/>\n"
                                  "<cubo nome=\"VenditePerArticolo\" aggiornamento=\"completo\" data=\"\"/>\n");
    zs::test::writeFile(settingsFile(), text);
    ASSERT_NO_FATAL_FAILURE(start());
    menu(4);
    ASSERT_EQ(app->main().area().activeSubWindow(), subWindowOf(app->cubes()));
    auto& grid = *app->cubes().flgCubi();
    const auto& g = grid.model();
    auto rowOf = [&](const std::string& cube) {
        for (int r = 2; r <= g.rows(); ++r)
            if (g.GetValue(r, 1).toString() == cube)
                return r;
        return 0;
    };
    // The ticks of a row: Incrementale, Aggiornamento Dati, Completa.
    auto ticks = [&](const std::string& cube) {
        const int r = rowOf(cube);
        return std::vector<bool>{g.GetValue(r, 2).toBool(), g.GetValue(r, 3).toBool(), g.GetValue(r, 4).toBool()};
    };
    const int cliente = rowOf("VenditePerCliente");
    ASSERT_NE(cliente, 0);
    ASSERT_NE(rowOf("VenditePerArticolo"), 0);
    EXPECT_EQ(ticks("VenditePerArticolo"), (std::vector<bool>{false, false, true}));

    // zs-extract's or an editor's choice for one cube; the operator ticks the other and saves.
    ASSERT_NO_FATAL_FAILURE(otherWriter("nome=\"VenditePerArticolo\" aggiornamento=\"completo\"",
                                        "nome=\"VenditePerArticolo\" aggiornamento=\"dati\""));
    const auto centre = [&](int riga, int colonna) {
        double x = 2, y = 2;
        for (int c = 1; c < colonna; ++c)
            x += g.getColWidth(c);
        for (int r = 1; r < riga; ++r)
            y += g.getRowHeight(r);
        return QPointF(x + g.getColWidth(colonna) / 2.0, y + g.getRowHeight(riga) / 2.0);
    };
    input::mouseClick(grid, centre(cliente, 2));
    shown.clear();
    input::mouseClick(*child<QWidget>(&app->cubes(), "flbSalva"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().rfind("Impostazioni memorizzate.", 0), 0u) << shown.front();
    const std::string saved = zs::test::readFile(settingsFile());
    EXPECT_NE(saved.find("nome=\"VenditePerCliente\" aggiornamento=\"incrementale\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("nome=\"VenditePerArticolo\" aggiornamento=\"dati\""), std::string::npos) << saved;

    // The window was never left: the grid shows what the file and the list now hold.
    ASSERT_EQ(app->main().area().activeSubWindow(), subWindowOf(app->cubes()));
    EXPECT_EQ(ticks("VenditePerArticolo"), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ticks("VenditePerCliente"), (std::vector<bool>{true, false, false}));
    for (const auto& cube : app->cubes().cubes())
        EXPECT_EQ(cube.aggiornamento, cube.nome == "VenditePerArticolo" ? program::RefreshChoice::DataOnly
                                                                        : program::RefreshChoice::Incremental)
            << cube.nome;
}

TEST_F(WindowsShowSettings, StartWithTheDesktopUntickedGoesWithEveryWayThePageIsSaved)
{
    // The program ends as main() runs it: the close inside the event loop, which ends with it,
    // so nothing the close leaves for later runs.
    auto endInsideTheEventLoop = [](std::function<void()> close) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(98); });
        guard.start(60000);
        QTimer::singleShot(0, std::move(close));
        EXPECT_EQ(QApplication::exec(), 0);
    };
    const struct {
        const char* how;
        std::function<void()> leave;
    } cases[] = {
        {"another window", [this] { menu(1); }},
        {"Esci", [&] { endInsideTheEventLoop([this] { app->main().findChild<QAction*>("mEsci")->trigger(); }); }},
        {"the window's close", [&] { endInsideTheEventLoop([this] { app->main().close(); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        copyDemo();
        ASSERT_NO_FATAL_FAILURE(
            otherWriter("<startup>0</startup>", "<startup>1</startup>")); // started with the session
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(fs::exists(program::autostartEntryPath(home)));

        // The page in front: the operator unticks and answers the note, then leaves as the case says.
        menu(3);
        ASSERT_EQ(app->main().area().activeSubWindow(), subWindowOf(app->secondaryWindow()));
        shown.clear();
        child<QCheckBox>(&app->secondaryWindow(), "chkStartup")->click();
        EXPECT_EQ(shown, std::vector<std::string>{"L'applicazione in futuro dovrà essere avviata manuelmanete "
                                                  "dall'utente."});
        c.leave();
        EXPECT_EQ(settingIn(settingsFile(), "startup"), "0");
        EXPECT_FALSE(fs::exists(program::autostartEntryPath(home)));
        app.reset();
    }
}

} // namespace
} // namespace zs::dialogs
