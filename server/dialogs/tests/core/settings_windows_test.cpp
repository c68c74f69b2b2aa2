// The settings shown in the windows and collected from them: a value read from the file goes to
// the cube window, the options dialog and the main window; a save takes the cube window's fields
// and list, listing the cubes anew when its OLAP server or database changed.

#include "dialogs/core/SettingsWindows.h"
#include "dialogs/core/WizardModel.h"

#include "DialogsTestSupport.h"
#include "fs/ReadFile.h"
#include "program/MessageService.h"
#include "program/PasswordCodec.h"
#include "program/ShellServices.h"
#include "program/testsupport/ShellDoubles.h"
#include "xml/XmlDocument.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

using namespace zs;
using namespace zs::program;
using zs::dialogs::SettingsWindows;

namespace {

/// A cube window whose OLAP database lists the cubes Ordini and Fatture.
struct FakeCubes : CubeWindow {
    void Form_ShowMe() override {}
    bool process() override { return true; }
    void set_MacchinaOLAP(const std::string& n) override { server = n; }
    void set_DatabaseCubi(const std::string& n) override { db = n; }
    void Inizializza() override
    {
        ++initialised;
        list = {{"Ordini", RefreshChoice::Full, ""}, {"Fatture", RefreshChoice::Full, ""}};
    }
    void modifyCube(const std::string& nome, RefreshChoice agg, const std::string& data) override
    {
        for (auto& c : list)
            if (c.nome == nome) {
                c.aggiornamento = agg;
                c.data = data;
                return;
            }
    }
    void AggiornaTabellaCubi() override { ++refreshed; }
    std::string txtDsoServer() const override { return server; }
    std::string txtDsoDb() const override { return db; }
    std::vector<InfoCubo> cubes() const override { return list; }
    std::string server, db;
    std::vector<InfoCubo> list;
    int initialised = 0, refreshed = 0;
};

struct FakeOptions : OptionsDialog {
    void Form_ShowMe() override {}
    void RicaricaModuli(bool) override {}
    zs::engine::StepTree& tvXML() override { std::abort(); }
    void BusAndTask(const std::string&, const std::string&, bool& ok) override { ok = false; }
    void OutputResponseDB(const std::string&) override {}
    void set_Computer(const std::string& t) override { calls.push_back("computer=" + t); }
    void set_SystemUserID(const std::string& t) override { calls.push_back("sysuser=" + t); }
    void set_SystemPassword(const std::string& t) override { calls.push_back("syspwd=" + t); }
    void set_OperatorUserID(const std::string& t) override { calls.push_back("opuser=" + t); }
    void set_OperatorPassword(const std::string& t) override { calls.push_back("oppwd=" + t); }
    void set_CoDiv(const std::string& t) override { calls.push_back("codiv=" + t); }
    std::vector<std::string> calls;
};

struct FakeMain : MainWindow {
    void ChangeStartup(bool e) override { startup.push_back(e); }
    std::vector<bool> startup;
};

struct SettingsWindowsTest : ::testing::Test {
    dialogs::dtest::ProgramFolder folder;
    FakeCubes cubes;
    FakeOptions options;
    FakeMain main;

    SettingsWindows settings{folder.store, {&folder.values, &folder.fields, &cubes, &options, &main}};

    void load(const std::string& xml)
    {
        folder.write("zentrikServer.xml", xml);
        ASSERT_TRUE(folder.store.load());
        EXPECT_TRUE(settings.read().empty());
    }
    std::optional<xml::Document> saved() const
    {
        return xml::Document::loadString(folder.read("zentrikServer.xml").substr(3));
    }
};

} // namespace

TEST_F(SettingsWindowsTest, AReadValueGoesIntoTheWindows)
{
    load("<r><ServerOLAP>olapsrv</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP>"
         "<CUBO nome='Ordini' aggiornamento='dati' data='01/02/2006'/><cubo nome='Altro' aggiornamento='dati' data=''/>"
         "<cubo nome='Fatture' aggiornamento='qualsiasi' data=''/>"
         "<BusAndTask computer='k8host' systemUserID='sys' systemPassword='" +
         CodificaPassword("A") + "' operatorUserID='op' operatorPassword='" + CodificaPassword("pwd") +
         "' coDiv='01'/><Startup>0</Startup></r>");
    EXPECT_EQ(cubes.server, "olapsrv");
    EXPECT_EQ(cubes.db, "Vendite");
    EXPECT_EQ(cubes.initialised, 1);
    EXPECT_EQ(cubes.refreshed, 1); // the grid shows the list with the stored choices
    // A cube the database does not list is left out.
    EXPECT_EQ(cubes.list, (std::vector<InfoCubo>{{"Ordini", RefreshChoice::DataOnly, "01/02/2006"},
                                                 {"Fatture", RefreshChoice::Incremental, ""}}));
    EXPECT_EQ(options.calls, (std::vector<std::string>{"computer=k8host", "sysuser=sys", "syspwd=A", "opuser=op",
                                                       "oppwd=pwd", "codiv=01"}));
    EXPECT_EQ(main.startup, std::vector<bool>{false});
}

TEST_F(SettingsWindowsTest, ASaveCollectsTheCubeWindowAndListsTheCubesAnewForAnotherDatabase)
{
    load("<r><cubo nome='Vecchio' aggiornamento='dati' data=''/></r>");
    const int shownAtRead = cubes.refreshed;
    cubes.server = "olap";
    cubes.db = "Vendite";
    for (int i = 0; i < 2; ++i) {
        std::string error;
        ASSERT_TRUE(settings.save(&error)) << error;
    }
    // The OLAP fields changed once: one listing, shown.
    EXPECT_EQ(cubes.initialised, 1);
    EXPECT_EQ(cubes.refreshed, shownAtRead + 1);
    const auto doc = saved();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().child("ServerOLAP").text(), "olap");
    EXPECT_EQ(doc->root().child("DatabaseOLAP").text(), "Vendite");
    EXPECT_EQ(doc->root().child("cubo").xml(), "<cubo nome=\"Ordini\" aggiornamento=\"completo\" data=\"\"/>");

    // The choice changed in the window is what the next save writes.
    cubes.list[1].aggiornamento = RefreshChoice::DataOnly;
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(cubes.initialised, 1);
    EXPECT_NE(folder.read("zentrikServer.xml").find("<cubo nome=\"Fatture\" aggiornamento=\"dati\" data=\"\"/>"),
              std::string::npos);
}

TEST_F(SettingsWindowsTest, ACubeDateAnotherWriterSavedReachesTheWindow)
{
    load("<r><ServerOLAP>olap</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP>"
         "<cubo nome='Ordini' aggiornamento='dati' data='01/01/2026'/></r>");
    folder.write("zentrikServer.xml", "<r><ServerOLAP>olap</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP>"
                                      "<cubo nome='Ordini' aggiornamento='dati' data='02/02/2026'/></r>");
    const int shownBefore = cubes.refreshed;
    ASSERT_TRUE(settings.reload());
    EXPECT_EQ(cubes.list.at(0).data, "02/02/2026");
    EXPECT_EQ(cubes.list.at(0).aggiornamento, RefreshChoice::DataOnly);
    EXPECT_EQ(cubes.refreshed, shownBefore + 1); // the grid shows it at once
}

TEST_F(SettingsWindowsTest, TheWizardSavesItsFieldsOntoAnotherWritersChangesAndANameIsStoredAsItIs)
{
    load("<r><ServerType>ACCESS</ServerType><DatabaseAccess>dati.mdb</DatabaseAccess><smtpserver>smtp.uno</smtpserver>"
         "<ServerOLAP>olap</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP></r>");
    dialogs::WizardFields f = dialogs::LoadWizardFields(folder.store.value());
    EXPECT_EQ(f.kind, dialogs::ServerKind::Access);
    EXPECT_EQ(f.txtAccess, "dati.mdb");
    EXPECT_EQ(f.txtserverolap, "olap");
    // zs-extract saves meanwhile.
    folder.write("zentrikServer.xml",
                 "<r><ServerType>ACCESS</ServerType><DatabaseAccess>dati.mdb</DatabaseAccess><smtpserver>smtp.due"
                 "</smtpserver><ServerOLAP>olap</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP><pause>50</pause></r>");
    f.kind = dialogs::ServerKind::SqlServer;
    f.txtServerName = "True";
    f.txtDb = "Falso";
    f.txtLogin = "sa";
    f.txtPassword0 = f.txtPassword1 = "segreta";
    f.txtdbolap = "Acquisti";
    std::string error;
    ASSERT_TRUE(dialogs::FinishWizard(settings, f, &error)) << error;

    const auto doc = saved();
    ASSERT_TRUE(doc);
    const xml::Element r = doc->root();
    EXPECT_EQ(r.child("ServerType").text(), "SQLSERVER");
    EXPECT_EQ(r.child("ServerName").text(), "True");
    EXPECT_EQ(r.child("Database").text(), "Falso");
    EXPECT_EQ(r.child("Password").text(), CodificaPassword("segreta"));
    EXPECT_EQ(r.child("DatabaseAccess").text(), "");
    EXPECT_EQ(r.child("DatabaseOLAP").text(), "Acquisti");
    EXPECT_EQ(r.child("BusAndTask").attribute("coDiv"), "2");
    // What the other writer saved and the wizard did not change stays, and the fields show it.
    EXPECT_EQ(r.child("smtpserver").text(), "smtp.due");
    EXPECT_EQ(r.child("pause").text(), "50");
    EXPECT_EQ(folder.fields.txtSmtp, "smtp.due");
    // The cube window shows the wizard's OLAP database; the value reads as the next start will.
    EXPECT_EQ(cubes.db, "Acquisti");
    const program::Settings& v = folder.store.value();
    EXPECT_EQ(v.connection.serverName, "True");
    EXPECT_EQ(v.program.TipoServer, ServerType::SqlServer);
    EXPECT_EQ(v.program.NomeServer, "true");
    EXPECT_EQ(v.program.PasswordServer, "segreta");
    EXPECT_EQ(dialogs::LoadWizardFields(v).txtServerName, "True");
}

TEST_F(SettingsWindowsTest, TheFirstStartWizardKeepsWhatAHandWroteWhileItWasOpen)
{
    // No settings file: the wizard opens; meanwhile another hand writes one.
    ASSERT_FALSE(folder.store.load());
    dialogs::WizardFields f = dialogs::LoadWizardFields(folder.store.value());
    folder.write("zentrikServer.xml", "<zentrikServer><ServerType>MIXED</ServerType><timeout>77</timeout>"
                                      "<smtpserver>smtp.mano</smtpserver><startup>0</startup><deletelogs>3"
                                      "</deletelogs><cubo nome='Ordini' aggiornamento='dati' data='01/12/2026'/>"
                                      "<pause>40</pause></zentrikServer>");
    f.kind = dialogs::ServerKind::Access;
    f.txtAccess = "dati.db";
    f.txtserverolap = "olap";
    f.txtdbolap = "Vendite";
    std::string error;
    ASSERT_TRUE(dialogs::FinishWizard(settings, f, &error)) << error;

    const auto doc = saved();
    ASSERT_TRUE(doc);
    const xml::Element r = doc->root();
    // What the wizard set is its own; what it only filled with what a file without it gives is
    // the hand's.
    EXPECT_EQ(r.child("ServerType").text(), "ACCESS");
    EXPECT_EQ(r.child("DatabaseAccess").text(), "dati.db");
    EXPECT_EQ(r.child("timeout").text(), "77") << r.xml();
    EXPECT_EQ(r.child("smtpserver").text(), "smtp.mano");
    EXPECT_EQ(r.child("startup").text(), "0");
    EXPECT_EQ(r.child("deletelogs").text(), "3");
    EXPECT_EQ(r.child("pause").text(), "40");
    EXPECT_NE(r.xml().find("<cubo nome=\"Ordini\" aggiornamento=\"dati\" data=\"01/12/2026\"/>"), std::string::npos)
        << r.xml();
    EXPECT_EQ(folder.store.value().program.TimeoutComandi, 77);
    EXPECT_EQ(folder.values.TimeoutComandi, 77);
    EXPECT_EQ(cubes.list.at(0).aggiornamento, RefreshChoice::DataOnly);
}

namespace {

/// A message service that reads the settings file, and what the option fields show, at the
/// moment each box is shown.
struct FileAtEachBox : MessageService {
    void show(const std::string& text, MessageIcon, const std::string&) override
    {
        const auto doc = xml::Document::loadString(zs::test::readFile(file).substr(3));
        boxes.push_back(
            {text, doc ? doc->root().child("deletelogs").text() : "<illeggibile>", fields ? fields->txtSmtp : ""});
    }
    struct Box {
        std::string text;
        std::string deletelogs; ///< in the file when the box showed
        std::string shownSmtp;  ///< in the option fields when the box showed
    };
    std::filesystem::path file;
    const SecondaryOptionsFields* fields = nullptr;
    std::vector<Box> boxes;
};

} // namespace

TEST(SettingsSavedWithoutTheLock, TheNoticeComesOnceTheFileHoldsTheSaveAndTheWindowsShowIt)
{
    const struct {
        const char* name;
        bool throughTheWindows; ///< else the store's save alone
        bool lockIsAFolder;     ///< else another process holds it
    } cases[] = {
        {"the windows' save, the lock held elsewhere", true, false},
        {"the windows' save, a folder at the lock's name", true, true},
        {"the store's save, the lock held elsewhere", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zs::test::ScopedTestEnv env;
        const std::filesystem::path home = env.home();
        std::filesystem::create_directories(home);
        zs::test::writeFile(home / "zentrikServer.xml",
                            "<r><deletelogs>3</deletelogs><smtpserver>smtp.uno</smtpserver></r>");
        FileAtEachBox messages;
        messages.file = home / "zentrikServer.xml";
        SettingsStore store(home);
        store.setNotices(noticeBoxes(messages));
        ProgramSettings values;
        SecondaryOptionsFields fields;
        SettingsWindows windows(store, {&values, &fields});
        messages.fields = &fields;
        ASSERT_TRUE(store.load());
        (void)windows.read();

        const auto lock = home / ".zentrikSettings.lock";
        zs::fs::Fd holder;
        if (c.lockIsAFolder) {
            std::filesystem::create_directory(lock);
        } else {
            // Another process's lock: flock locks belong to the open file, so this one excludes
            // the save's own open as another process's would.
            std::string why;
            holder = zs::fs::openForWriting(lock, O_RDWR, 0600, why);
            ASSERT_TRUE(holder.valid()) << why;
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        }
        // Another writer's change, taken by the save.
        zs::test::writeFile(home / "zentrikServer.xml",
                            "<r><deletelogs>3</deletelogs><smtpserver>smtp.due</smtpserver></r>");
        fields.txtMese = "7";
        std::string error;
        if (c.throughTheWindows) {
            ASSERT_TRUE(windows.save(&error)) << error;
        } else {
            Settings mine = store.value();
            mine.options = fields;
            ASSERT_TRUE(store.SalvaImpostazioni(mine, &error)) << error;
            windows.show(store.value(), store.taken());
        }
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text.rfind("Impostazioni salvate senza il blocco " + lock.string() + ": ", 0), 0u)
            << messages.boxes[0].text;
        EXPECT_EQ(messages.boxes[0].deletelogs, "7");
        if (c.throughTheWindows) {
            EXPECT_EQ(messages.boxes[0].shownSmtp, "smtp.due");
        }
    }
}
