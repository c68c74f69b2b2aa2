/*
 * Exercises the settings store on a real temporary home folder. It covers loading
 * zentrikServer.xml into a Settings value, reads and writes by element path, and saves that apply
 * the caller's changes onto the file as it now stands on disk. The fixture acts as a window: it
 * keeps its own copy, mine, hands it to SalvaImpostazioni or Ricarica and takes the store's value
 * back after each call, so checks on values, fields and held see what the store settled on. Later
 * groups put a second writer on the same file: a renaming save, a hand edit, a lock holder, or a
 * second store.
 */
#include "program/SettingsStore.h"

#include "fs/FileOps.h"
#include "fs/ReadFile.h"
#include "program/LoadingDocument.h"
#include "program/MessageService.h"
#include "program/PasswordCodec.h"
#include "program/XmlLoader.h"
#include "program/testsupport/ShellDoubles.h"
#include "testsupport/TestEnv.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using namespace zs::program;

namespace {

// Named by the build: a compiler cache may hand __FILE__ over as a path relative to the build folder.
const std::filesystem::path kData = ZS_PROGRAM_TEST_DATA;

using zs::test::RecordingMessages;

struct StoreFixture : ::testing::Test {
    // Notices the store raises, such as a save without the lock or a kept broken file, arrive in
    // messages, so tests can count them.
    StoreFixture() { store.setNotices(noticeBoxes(messages)); }
    zs::test::ScopedTestEnv env;
    RecordingMessages messages;
    // Every file the tests plant, the settings file, its lock and kept copies, lives in
    // env.home().
    SettingsStore store{env.home()};
    /// The caller's settings: what the store last gave it, with the changes a test makes before
    /// a save (the program-wide values, the option fields, the cube settings).
    Settings mine;
    // These alias parts of mine; read, save and reload assign mine as a whole, so the references
    // stay valid and always show its current content.
    ProgramSettings& values = mine.program;
    SecondaryOptionsFields& fields = mine.options;
    CubeSettings& held = mine.cubes;

    // ASSERT inside a void helper only leaves the helper: a failed load is reported but the test
    // body carries on.
    void loadText(const std::string& xml)
    {
        zs::test::writeFile(env.home() / "zentrikServer.xml", xml);
        ASSERT_TRUE(store.load());
    }
    std::vector<std::string> read()
    {
        // LeggiImpostazioni returns the problems of this read; mine is then replaced, so any
        // change made to it before is lost.
        auto problems = store.LeggiImpostazioni(store.DocImpostazioni()->root());
        mine = store.value();
        return problems;
    }
    /// Saves the caller's settings and takes the store's value after it, as the windows do.
    bool save(std::string* error = nullptr)
    {
        // What the fields show afterwards is the store's value, not what was passed in: it holds
        // what the save took from the file on disk.
        const bool ok = store.SalvaImpostazioni(mine, error);
        mine = store.value();
        return ok;
    }
    bool reload()
    {
        // Ricarica returns whether it took a new file; only then is mine replaced, so a failed
        // reload keeps what was typed.
        const bool took = store.Ricarica(mine);
        if (took)
            mine = store.value();
        return took;
    }
};

// The names as spelled in the document and in document order, for checks of order and case.
std::vector<std::string> childNames(const zs::xml::Element& root)
{
    std::vector<std::string> names;
    for (const auto& c : root.children())
        names.push_back(c.name());
    return names;
}

} // namespace

TEST_F(StoreFixture, ReadsAMixedCaseFile)
{
    // The loading file the settings name is planted before the load, so the bare name resolves to
    // an existing file.
    zs::test::writeFile(env.home() / "Steps.xml", "<Estrattore/>");
    zs::test::writeFile(env.home() / "zentrikServer.xml", zs::test::readFile(kData / "mixed_case_settings.xml"));
    ASSERT_TRUE(store.load());
    EXPECT_TRUE(read().empty());

    // Element names match whatever their case; the connection texts come back lower-cased as the
    // program uses them.
    EXPECT_EQ(values.TipoServer, ServerType::SqlServer);
    EXPECT_EQ(values.NomeServer, "srvdati");
    EXPECT_EQ(values.UtenteServer, "sa");
    EXPECT_EQ(values.PasswordServer, "pwd");
    EXPECT_EQ(values.NomeDatabase, "reporting");
    EXPECT_EQ(values.ProviderServer, "provider=sqloledb");
    EXPECT_EQ(values.PercorsoAccess, "");
    EXPECT_EQ(values.TimeoutComandi, 120);
    // a bare name lives in the program folder and is found whatever its case on disk
    EXPECT_EQ(values.FileCaricamento, (env.home() / "Steps.xml").string());
    EXPECT_EQ(values.FileCreazione, "d:/dati/crea.xml");
    EXPECT_EQ(values.IndiceIcona, 2);
    EXPECT_EQ(values.TitoloApplicazione, "Zentrik Prova");
    EXPECT_FALSE(values.AvvioMinimizzato);

    EXPECT_EQ(held.server, "olapsrv");
    EXPECT_EQ(held.database, "Vendite");
    // Cubes come in file order, each refresh word mapped to its choice and a missing date given as
    // empty.
    EXPECT_EQ(held.cubes, (std::vector<InfoCubo>{{"Ordini", RefreshChoice::DataOnly, "01/02/2006"},
                                                 {"Fatture", RefreshChoice::Incremental, ""}}));
    // A complete BusAndTask element gives a login; an incomplete one would leave bus empty and add
    // a problem.
    EXPECT_EQ(mine.bus, (BusAndTaskLogin{"k8host", "sys", "A", "op", "pwd", "01"}));
    EXPECT_EQ(fields.chkStartup, 0);
    EXPECT_EQ(fields.chkMinimize, 0);
    EXPECT_EQ(fields.txtMese, "1");
    EXPECT_EQ(fields.txtSmtp, "mail.example.test"); // the later element wins
    EXPECT_EQ(fields.optErrors, NotifyWhen::AskOnManualRun);
    EXPECT_EQ(fields.optErrorsType, NotifyWhat::Every);
    EXPECT_EQ(fields.chkAutentifica, 1);
    EXPECT_EQ(fields.txtUsername, "utente");
    EXPECT_EQ(fields.txtPwd, "A");
    EXPECT_TRUE(fields.txtSmtpEnabled);
}

// ACCESS keeps only the Access values, ORACLE and SQLSERVER only the server ones, and any other
// type, or none, keeps both. The type is compared whatever its case.
TEST_F(StoreFixture, ServerTypeMasksConnectionSettings)
{
    struct Case {
        const char* type;
        bool serverRead;
        bool accessRead;
    } cases[] = {
        {"ACCESS", false, true}, {"Oracle", true, false}, {"SQLSERVER", true, false},
        {"mixed", true, true},   {"", true, true},        {"informix", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Cleared so a case cannot pass on what an earlier read left.
        values = {};
        // An empty type means the SERVERTYPE element is left out altogether.
        const std::string type = *c.type ? std::string("<SERVERTYPE>") + c.type + "</SERVERTYPE>" : "";
        loadText("<r>" + type +
                 "<SERVERNAME>S</SERVERNAME><LOGIN>U</LOGIN><PASSWORD>2F053</PASSWORD><DATABASE>D</DATABASE>"
                 "<PROVIDER>P</PROVIDER><DATABASEACCESS>/Dati/X.MDB</DATABASEACCESS><PROVIDERACCESS>PA</"
                 "PROVIDERACCESS></r>");
        read();
        EXPECT_EQ(values.NomeServer, c.serverRead ? "s" : "");
        EXPECT_EQ(values.UtenteServer, c.serverRead ? "u" : "");
        EXPECT_EQ(values.PasswordServer, c.serverRead ? "A" : "");
        EXPECT_EQ(values.NomeDatabase, c.serverRead ? "d" : "");
        EXPECT_EQ(values.ProviderServer, c.serverRead ? "p" : "");
        EXPECT_EQ(values.PercorsoAccess, c.accessRead ? "/dati/x.mdb" : "");
        EXPECT_EQ(values.ProviderAccess, c.accessRead ? "pa" : "");
    }
}

// A missing or empty provider takes the standard template of the server type, and a given one is
// kept, lower-cased. A type with no server template still gets the Access one, as INFORMIX shows.
TEST_F(StoreFixture, AFileWithoutProvidersGetsTheStandardOnesOfItsServerType)
{
    const std::string sqlServer = "provider=sqloledb;data source=;initial catalog=;user id=;password=";
    const std::string oracle = "provider=msdaora;data source=;database=;user id=;password=";
    const std::string jet = "provider=microsoft.jet.oledb.4.0;data source=";
    struct Case {
        const char* type;
        const char* more; // further elements of the file
        std::string server;
        std::string access;
    } cases[] = {
        {"SQLSERVER", "", sqlServer, ""},
        {"MIXED", "", sqlServer, jet},
        {"ORACLE", "", oracle, ""},
        {"ACCESS", "", "", jet},
        {"INFORMIX", "", "", jet}, // a type the program does not know has no server template
        {"SQLSERVER", "<Provider>Driver={X};S=;D=;U=;P=</Provider>", "driver={x};s=;d=;u=;p=", ""},
        {"MIXED", "<PROVIDERACCESS>Data Source=</PROVIDERACCESS><Provider></Provider>", sqlServer, "data source="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.more);
        values = {};
        loadText(std::string("<r><ServerType>") + c.type + "</ServerType>" + c.more + "</r>");
        read();
        EXPECT_EQ(values.ProviderServer, c.server);
        EXPECT_EQ(values.ProviderAccess, c.access);
    }
    // Read again after a change of type: nothing is left of the earlier read.
    loadText("<r><ServerType>ORACLE</ServerType></r>");
    read();
    loadText("<r><ServerType>SQLSERVER</ServerType></r>");
    read();
    EXPECT_EQ(values.ProviderServer, sqlServer);
}

TEST_F(StoreFixture, DefaultsAndUnconvertibleValues)
{
    // A file holding only DELETELOGS gets the defaults: time-out 3600, startup and minimize
    // ticked, start minimized. DELETELOGS 6 shows in txtMese as "6".
    loadText("<r><DELETELOGS>6</DELETELOGS></r>");
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(values.TimeoutComandi, 3600);
    EXPECT_EQ(fields.chkStartup, 1);
    EXPECT_EQ(fields.chkMinimize, 1);
    EXPECT_TRUE(values.AvvioMinimizzato);
    EXPECT_EQ(fields.txtMese, "6");

    // Each value that does not convert keeps its default: the time-out stays 3600, start minimized
    // stays on, txtMese falls back to "1" and the notification to Never.
    loadText("<r><TIMEOUT>molto</TIMEOUT><MINIMIZED>si</MINIMIZED><DELETELOGS>0</DELETELOGS>"
             "<CUBO nome='x'/><NOTIFICA>7</NOTIFICA></r>");
    const auto problems = read();
    EXPECT_EQ(problems.size(), 4u);
    EXPECT_EQ(values.TimeoutComandi, 3600);
    EXPECT_TRUE(values.AvvioMinimizzato);
    EXPECT_EQ(fields.txtMese, "1");
    EXPECT_EQ(fields.optErrors, NotifyWhen::Never);

    // A time-out out of range is reported like any value that does not convert.
    for (const char* text : {"-1", "-3600", "1e12"}) {
        SCOPED_TRACE(text);
        loadText(std::string("<r><TIMEOUT>") + text + "</TIMEOUT></r>");
        // The problem quotes the element's text exactly as written, so "1e12" is named as "1e12".
        EXPECT_EQ(read(), std::vector<std::string>{std::string("Valore non valido per TIMEOUT: \"") + text + "\""});
        EXPECT_EQ(values.TimeoutComandi, 3600);
    }
    // Zero is in range, so it is taken with no problem.
    loadText("<r><TIMEOUT>0</TIMEOUT></r>");
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(values.TimeoutComandi, 0);

    // A notification number out of range is reported and leaves the choice as it was.
    loadText("<r><NOTIFICA>1</NOTIFICA><TIPONOTIFICA>1</TIPONOTIFICA></r>");
    EXPECT_TRUE(read().empty());
    loadText("<r><NOTIFICA>-1</NOTIFICA><TIPONOTIFICA>2</TIPONOTIFICA></r>");
    EXPECT_EQ(read(), (std::vector<std::string>{"Valore non valido per NOTIFICA: \"-1\"",
                                                "Valore non valido per TIPONOTIFICA: \"2\""}));
    EXPECT_EQ(fields.optErrors, NotifyWhen::AskOnManualRun);
    EXPECT_EQ(fields.optErrorsType, NotifyWhat::Every);
    EXPECT_TRUE(fields.txtSmtpEnabled);
}

// Each pair of numbers read must come back unchanged from a save, whichever choice it maps to.
TEST_F(StoreFixture, NotificationChoicesAreSavedAsTheNumbersTheyWereReadFrom)
{
    for (const char* notifica : {"0", "1", "2"}) {
        for (const char* tipo : {"0", "1"}) {
            SCOPED_TRACE(std::string(notifica) + "/" + tipo);
            loadText(std::string("<r><notifica>") + notifica + "</notifica><tiponotifica>" + tipo +
                     "</tiponotifica></r>");
            EXPECT_TRUE(read().empty());
            std::string error;
            ASSERT_TRUE(save(&error)) << error;
            // substr(3) skips the UTF-8 byte order mark the store writes at the start of the file.
            auto saved = zs::xml::Document::loadString(zs::test::readFile(env.home() / "zentrikServer.xml").substr(3));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->root().child("notifica").text(), notifica);
            EXPECT_EQ(saved->root().child("tiponotifica").text(), tipo);
        }
    }
}

// A cube's refresh word is read into a choice and written back as the word of that choice.
TEST_F(StoreFixture, ACubesRefreshChoiceIsSavedAsItsWord)
{
    const struct {
        const char* stored;
        RefreshChoice choice;
        const char* saved;
    } cases[] = {
        {"completo", RefreshChoice::Full, "completo"},
        {"dati", RefreshChoice::DataOnly, "dati"},
        {"incrementale", RefreshChoice::Incremental, "incrementale"},
        // the words are compared exactly: any other text is the incremental choice
        {"DATI", RefreshChoice::Incremental, "incrementale"},
        {"", RefreshChoice::Incremental, "incrementale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        loadText(std::string("<r><cubo nome='Ordini' aggiornamento='") + c.stored + "' data='d'/></r>");
        EXPECT_TRUE(read().empty());
        ASSERT_EQ(held.cubes.size(), 1u);
        EXPECT_EQ(held.cubes[0].aggiornamento, c.choice);
        std::string error;
        ASSERT_TRUE(save(&error)) << error;
        auto saved = zs::xml::Document::loadString(zs::test::readFile(env.home() / "zentrikServer.xml").substr(3));
        ASSERT_TRUE(saved);
        // There is a single cubo here, so the first one found is the saved one.
        EXPECT_EQ(saved->root().child("cubo").attribute("aggiornamento"), c.saved);
    }
}

TEST_F(StoreFixture, PathReadAndWrite)
{
    // ScriviImpostazione writes a text at an exact element name. Here the lower-case words written
    // to ServerType read back as a bool, while the capitalised names written to ServerName and the
    // file's VERO come back as text.
    loadText("<r><ServerType>ACCESS</ServerType><X>VERO</X></r>");
    EXPECT_TRUE(store.ScriviImpostazione("ServerType", "vero"));
    EXPECT_EQ(std::get<bool>(store.LeggiImpostazione("ServerType")), true);
    EXPECT_TRUE(store.ScriviImpostazione("ServerType", "falso"));
    EXPECT_EQ(std::get<bool>(store.LeggiImpostazione("ServerType")), false);
    // A text is stored as it is: a server or a user named "True" or "Falso" keeps its name.
    for (const char* name : {"True", "False", "Vero", "Falso"}) {
        EXPECT_TRUE(store.ScriviImpostazione("ServerName", name));
        EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("ServerName")), name);
    }
    EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("X")), "VERO");
    // An element the file lacks reads as the empty text, with no error asked for.
    EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("vnchost")), "");
    EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("servertype")), ""); // exact names only

    // A dotted path names an attribute of the element. Writing one to an element that is missing
    // appends the element, holding only that attribute, as the root's last child.
    EXPECT_TRUE(store.ScriviImpostazione("BusAndTask.coDiv", "2"));
    const auto root = store.DocImpostazioni()->root();
    EXPECT_EQ(root.children().back().xml(), "<BusAndTask coDiv=\"2\"/>");
    EXPECT_EQ(store.LeggiTesto("BusAndTask.coDiv"), "2");

    std::string error;
    // Reading an attribute of an element that is missing gives the empty text and fills the error
    // string.
    EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("BusAndTask.computer", &error)), "");
    EXPECT_FALSE(error.empty());
}

// Before any document is loaded, a write fails, a save fails and says why, and a read gives the
// empty text.
TEST_F(StoreFixture, WritesNeedADocument)
{
    EXPECT_FALSE(store.ScriviImpostazione("a", "b"));
    std::string error;
    EXPECT_FALSE(save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::get<std::string>(store.LeggiImpostazione("a")), "");
}

// After the save, unknown elements stay in place and the upper-case SMTPSERVER keeps its old text.
// The OLAP server and database are appended, followed by one cubo per listed cube. The secondary
// options come after them in a fixed lower-case order, with the time-out last.
TEST_F(StoreFixture, SaveWritesTheElementsInOrder)
{
    loadText("<r><Sconosciuto>resta</Sconosciuto><SMTPSERVER>vecchio</SMTPSERVER><startup>1</startup>"
             "<cubo nome='Vecchio' aggiornamento='dati' data=''/></r>");
    read();
    held = {"olap", "Vendite", {{"Ordini", RefreshChoice::Full, ""}, {"Fatture", RefreshChoice::Full, ""}}};
    fields.txtSmtp = "smtp.nuovo";
    fields.txtPwd = "pwd";
    fields.optErrors = NotifyWhen::Always;
    // A second save onto a file the store wrote itself must give the same order with no element
    // doubled.
    for (int i = 0; i < 2; ++i) {
        std::string error;
        ASSERT_TRUE(save(&error)) << error;
    }
    const std::string bytes = zs::test::readFile(env.home() / "zentrikServer.xml");
    // The file starts with the UTF-8 byte order mark and holds no line break.
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    auto reloaded = zs::xml::Document::loadString(bytes.substr(3));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(childNames(reloaded->root()),
              (std::vector<std::string>{"Sconosciuto", "SMTPSERVER", "ServerOLAP", "DatabaseOLAP", "cubo", "cubo",
                                        "startup", "minimized", "deletelogs", "smtpserver", "notifica", "tiponotifica",
                                        "smtplogin", "smtpuser", "smtppwd", "timeout"}));
    EXPECT_EQ(reloaded->root().child("cubo").xml(), "<cubo nome=\"Ordini\" aggiornamento=\"completo\" data=\"\"/>");
    EXPECT_EQ(reloaded->root().child("smtppwd").text(), CodificaPassword("pwd"));
    // NotifyWhen::Always is written as 0, and the default time-out as 3600.
    EXPECT_EQ(reloaded->root().child("notifica").text(), "0");
    EXPECT_EQ(reloaded->root().child("timeout").text(), "3600");

    // read back: the lower-case smtpserver comes last and wins
    SettingsStore other(env.home());
    ASSERT_TRUE(other.load());
    EXPECT_EQ(other.value().options.txtSmtp, "smtp.nuovo");
    EXPECT_EQ(other.value().options.txtPwd, "pwd");

    struct stat st {};
    ASSERT_EQ(::stat((env.home() / "zentrikServer.xml").c_str(), &st), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreFixture, FailedSaveLeavesTheOldFileUntouched)
{
    loadText("<r><SMTPSERVER>vecchio</SMTPSERVER></r>");
    read();
    const std::string before = zs::test::readFile(env.home() / "zentrikServer.xml");
    fields.txtSmtp = "nuovo";
    // FailingFileOps fails the failAt-th file call with ENOSPC. failAt grows until a save gets
    // through, and every failure before that must leave the old bytes and an error text. The bound
    // of 20 stops the loop if no save ever succeeds.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        zs::fs::FailingFileOps ops(failAt, ENOSPC);
        store.setFileOps(ops);
        std::string error;
        const bool ok = save(&error);
        if (ok)
            break;
        EXPECT_EQ(zs::test::readFile(env.home() / "zentrikServer.xml"), before);
        EXPECT_FALSE(error.empty());
        ASSERT_LT(failAt, 20);
    }
    // Once failAt lies past every call the save makes, the file is written.
    EXPECT_NE(zs::test::readFile(env.home() / "zentrikServer.xml"), before);
}

TEST_F(StoreFixture, MalformedFileIsReported)
{
    zs::test::writeFile(env.home() / "zentrikServer.xml", "<r>\n<a>\n</r>\n");
    // The load fails and puts the loader's message into problems instead of showing it.
    EXPECT_FALSE(store.load());
    // The store shows no box: the load's problem comes back in the value, for its caller's box.
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(store.value().problems.size(), 1u);
    const std::string& text = store.value().problems[0];
    // The loader's box as the other readers show it.
    (void)CaricaXML(env.home() / "zentrikServer.xml", messages);
    ASSERT_EQ(messages.shown.size(), 1u);
    const auto& m = messages.shown[0];
    EXPECT_EQ(m.title, "Attenzione.");
    EXPECT_EQ(m.icon, MessageIcon::Critical);
    EXPECT_EQ(m.text, text);
    EXPECT_EQ(m.text.rfind("Errore nel file " + (env.home() / "zentrikServer.xml").string() + "\r\nCodice errore :", 0),
              0u)
        << m.text;
    EXPECT_NE(m.text.find("\r\nlinea : 3\r\n"), std::string::npos) << m.text;
    EXPECT_TRUE(m.text.ends_with("\r\n</r>")) << m.text;
}

TEST_F(StoreFixture, MissingFilesGiveNothingSilently)
{
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(store.value().problems.empty());
    // A missing loading file gives an empty Estrattore root and no box.
    LoadingDocument loading(messages);
    loading.CreaDocumentoXML(env.home() / "none.xml");
    EXPECT_EQ(loading.DocModuli().root().name(), "Estrattore");
    EXPECT_TRUE(loading.DocModuli().root().children().empty());
    EXPECT_TRUE(messages.shown.empty());
}

// --- Several writers on one settings file -------------------------------------------------------

namespace {

/// Another writer's save: the whole file replaced at once, as an editor or zs-extract does.
void otherWriterSaves(const std::filesystem::path& home, const std::string& xml)
{
    const auto temp = home / "altro.tmp";
    zs::test::writeFile(temp, xml);
    // The rename puts the other writer's whole file at the path in one step, never a half-written
    // one.
    std::filesystem::rename(temp, home / "zentrikServer.xml");
}

std::optional<zs::xml::Document> savedFile(const std::filesystem::path& home)
{
    // A leading byte order mark is dropped before parsing: it is there after the store's saves and
    // absent after the other writer's.
    std::string bytes = zs::test::readFile(home / "zentrikServer.xml");
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    return zs::xml::Document::loadString(bytes);
}

// The shared starting file has two cubes, deletelogs 3, an SMTP server, a pause and a vnchost
// element that only the other writer ever changes.
const char* const kShared = "<r><ServerOLAP>olap</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP>"
                            "<cubo nome='Ordini' aggiornamento='dati' data='01/01/2026'/>"
                            "<cubo nome='Fatture' aggiornamento='completo' data=''/>"
                            "<deletelogs>3</deletelogs><smtpserver>smtp.uno</smtpserver><pause>100</pause>"
                            "<vnchost>assistenza</vnchost></r>";

// Gives the named cube's date, "?" when it has no data attribute and "-" when there is no such
// cube.
std::string cubeDate(const zs::xml::Element& root, const std::string& nome)
{
    for (const auto& c : root.children())
        if (c.name() == "cubo" && c.attribute("nome") == nome)
            return c.attribute("data").value_or("?");
    return "-";
}

} // namespace

TEST_F(StoreFixture, ASaveWritesItsOwnChangesOntoTheFileAsItStands)
{
    struct Case {
        const char* name;
        std::string other;                       ///< what the other writer saved, over kShared
        std::function<void(StoreFixture&)> mine; ///< this store's change before its save
        std::function<void(const zs::xml::Element&, StoreFixture&)> check;
    };
    // Only the first occurrence is replaced. The text must be found, since a position of npos
    // makes replace throw.
    auto replaced = [](std::string what, const std::string& from, const std::string& to) {
        what.replace(what.find(from), from.size(), to);
        return what;
    };
    const std::string shared = kShared;
    const Case cases[] = {
        {"the other's change kept, the own one applied",
         replaced(replaced(shared, "smtp.uno", "smtp.due"), "01/01/2026", "02/02/2026"),
         [](StoreFixture& f) { f.fields.txtMese = "7"; },
         [](const zs::xml::Element& r, StoreFixture& f) {
             // The save keeps the other writer's SMTP server and cube date and applies only this
             // store's deletelogs.
             EXPECT_EQ(r.child("deletelogs").text(), "7");
             EXPECT_EQ(r.child("smtpserver").text(), "smtp.due");
             EXPECT_EQ(cubeDate(r, "Ordini"), "02/02/2026");
             // The fields show the file's values.
             EXPECT_EQ(f.fields.txtSmtp, "smtp.due");
             EXPECT_EQ(f.held.cubes.at(0).data, "02/02/2026");
             EXPECT_EQ(f.held.cubes.at(0).aggiornamento, RefreshChoice::DataOnly);
         }},
        {"both change one setting: the saver's value wins", replaced(shared, "smtp.uno", "smtp.loro"),
         [](StoreFixture& f) { f.fields.txtSmtp = "smtp.mio"; },
         [](const zs::xml::Element& r, StoreFixture& f) {
             // Both writers changed smtpserver; the saver's own change replaces the other's.
             EXPECT_EQ(r.child("smtpserver").text(), "smtp.mio");
             EXPECT_EQ(f.fields.txtSmtp, "smtp.mio");
         }},
        {"one cube's choice here, its date there: both kept", replaced(shared, "01/01/2026", "03/03/2026"),
         [](StoreFixture& f) { f.held.cubes.at(0).aggiornamento = RefreshChoice::Incremental; },
         [](const zs::xml::Element& r, StoreFixture&) {
             // The choice changed here and the date changed there end up together in one cubo
             // element.
             EXPECT_EQ(r.child("cubo").xml(),
                       "<cubo nome=\"Ordini\" aggiornamento=\"incrementale\" data=\"03/03/2026\"/>");
         }},
        {"a setting the other removed stays removed; one it added is kept",
         replaced(shared, "<vnchost>assistenza</vnchost>", "<email>a@b.it</email>"),
         [](StoreFixture& f) { f.fields.txtMese = "5"; },
         [](const zs::xml::Element& r, StoreFixture&) {
             // vnchost, never changed here, follows the other writer's removal, and email, added
             // there, stays.
             EXPECT_TRUE(r.child("vnchost").isNull()) << r.xml();
             EXPECT_EQ(r.child("email").text(), "a@b.it");
             EXPECT_EQ(r.child("pause").text(), "100");
             EXPECT_EQ(r.child("deletelogs").text(), "5");
         }},
        {"a setting the other removed and this store wrote is written", replaced(shared, "<pause>100</pause>", ""),
         [](StoreFixture& f) { ASSERT_TRUE(f.store.ScriviImpostazione("pause", "250")); },
         [](const zs::xml::Element& r, StoreFixture&) { EXPECT_EQ(r.child("pause").text(), "250"); }},
        {"a value in the other's own form is taken as the field shows it",
         replaced(shared, "<deletelogs>3</deletelogs>", "<deletelogs>07</deletelogs>"), [](StoreFixture&) {},
         [](const zs::xml::Element& r, StoreFixture& f) {
             // The other's 07 is kept as written, since this store changed nothing there; the
             // field shows it converted to 7.
             EXPECT_EQ(r.child("deletelogs").text(), "07");
             EXPECT_EQ(f.fields.txtMese, "7");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from kShared read by this store. The other writer then replaces the
        // file before this store's change and save.
        loadText(kShared);
        read();
        ASSERT_EQ(held.cubes.size(), 2u);
        otherWriterSaves(env.home(), c.other);
        c.mine(*this);
        std::string error;
        ASSERT_TRUE(save(&error)) << error;
        const auto saved = savedFile(env.home());
        ASSERT_TRUE(saved);
        // The check also gets the fixture, so it can look at the fields after the save.
        c.check(saved->root(), *this);
        // The single-writer order: the save-all's elements last.
        EXPECT_EQ(childNames(saved->root()).back(), "timeout");
    }
}

TEST_F(StoreFixture, ASecondSaveKeepsWhatTheFirstTookFromTheFile)
{
    loadText(kShared);
    read();
    // 3 becomes 07 in deletelogs, a value whose text the field cannot show as it stands.
    otherWriterSaves(env.home(), std::string(kShared).replace(std::string(kShared).find("3<"), 1, "07"));
    fields.txtSmtp = "smtp.mio";
    ASSERT_TRUE(save());
    // The other writer changes it again: the field took "7" from "07" and is no change of ours.
    auto now = savedFile(env.home());
    ASSERT_TRUE(now);
    // The field's 7 differs from the file's 07 only in form. The second save must not count it as
    // this store's change, so the other writer's 9 survives.
    now->root().child("deletelogs").setText("9");
    otherWriterSaves(env.home(), now->xml());
    ASSERT_TRUE(save());
    const auto saved = savedFile(env.home());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->root().child("deletelogs").text(), "9");
    EXPECT_EQ(saved->root().child("smtpserver").text(), "smtp.mio");
    EXPECT_EQ(fields.txtMese, "9");
}

// With no file left on disk, the save writes everything the store held, vnchost and cube dates
// included, with owner-only mode.
TEST_F(StoreFixture, ASaveOnAFileThatVanishedWritesItWhole)
{
    loadText(kShared);
    read();
    fields.txtMese = "4";
    std::filesystem::remove(env.home() / "zentrikServer.xml");
    ASSERT_TRUE(save());
    const auto saved = savedFile(env.home());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->root().child("deletelogs").text(), "4");
    EXPECT_EQ(saved->root().child("vnchost").text(), "assistenza");
    EXPECT_EQ(cubeDate(saved->root(), "Ordini"), "01/01/2026");
    struct stat st {};
    ASSERT_EQ(::stat((env.home() / "zentrikServer.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreFixture, AReloadTakesTheFilesValuesAndKeepsTheFieldsChangedHere)
{
    loadText(kShared);
    read();
    // Ricarica returns false when the file has not changed since the store read it.
    EXPECT_FALSE(reload()); // nothing new
    const unsigned before = store.generation();
    fields.txtSmtp = "smtp.mio"; // typed, not saved yet
    // The one-character 3 becomes the one-character 6, so the offset of smtp.uno found in kShared
    // still points at it in the changed text; 8 is the length of smtp.uno.
    otherWriterSaves(env.home(), std::string(kShared)
                                     .replace(std::string(kShared).find("3<"), 1, "6")
                                     .replace(std::string(kShared).find("smtp.uno"), 8, "smtp.loro"));
    // After the other writer's save, the reload raises generation and takes the file's deletelogs
    // into the fields. It keeps the SMTP server typed here, which the next save then writes.
    ASSERT_TRUE(reload());
    EXPECT_GT(store.generation(), before);
    EXPECT_EQ(fields.txtMese, "6");
    EXPECT_EQ(fields.txtSmtp, "smtp.mio");
    EXPECT_EQ(store.LeggiTesto("deletelogs"), "6");
    ASSERT_TRUE(save());
    const auto saved = savedFile(env.home());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->root().child("deletelogs").text(), "6");
    EXPECT_EQ(saved->root().child("smtpserver").text(), "smtp.mio");
}

// Another process holding an exclusive flock on the lock file keeps the save waiting: the saver
// thread has not finished and the file is unchanged until the lock is released.
TEST_F(StoreFixture, ASaveWaitsForTheSaveLock)
{
    loadText(kShared);
    read();
    std::string why;
    const zs::fs::Fd lockHolder = zs::fs::openForWriting(env.home() / ".zentrikSettings.lock", O_RDWR, 0600, why);
    ASSERT_TRUE(lockHolder.valid()) << why;
    ASSERT_EQ(::flock(lockHolder.get(), LOCK_EX), 0);
    const std::string before = zs::test::readFile(env.home() / "zentrikServer.xml");
    fields.txtMese = "8";
    std::atomic<bool> done{false};
    std::thread saver([&] {
        EXPECT_TRUE(save());
        done = true;
    });
    // The pause gives the saver thread time to reach the lock before the checks that it is still
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    EXPECT_EQ(zs::test::readFile(env.home() / "zentrikServer.xml"), before);
    ASSERT_EQ(::flock(lockHolder.get(), LOCK_UN), 0);
    saver.join();
    EXPECT_EQ(savedFile(env.home())->root().child("deletelogs").text(), "8");
}

// When the lock file is a FIFO, a folder or a link, or another process holds it, the save goes on
// without the lock within a second. It shows one notice naming the lock file and the reason; a
// second save in the same state adds none.
TEST_F(StoreFixture, ASaveThatCannotHaveTheLockGoesOnWithinASecondAndSaysSoOnce)
{
    const auto lockFile = env.home() / ".zentrikSettings.lock";
    struct Case {
        const char* name;
        std::function<void()> plant; ///< what keeps the lock from this save
        const char* why;
    };
    std::string lockHolderWhy;
    zs::fs::Fd lockHolder;
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }, "pipe"},
        {"a folder", [&] { std::filesystem::create_directory(lockFile); }, "cartella"},
        {"a link", [&] { std::filesystem::create_symlink(env.home() / "altrove", lockFile); }, "collegamento"},
        {"another process holds it",
         [&] {
             lockHolder = zs::fs::openForWriting(lockFile, O_RDWR, 0600, lockHolderWhy);
             ASSERT_TRUE(lockHolder.valid()) << lockHolderWhy;
             ASSERT_EQ(::flock(lockHolder.get(), LOCK_EX), 0);
         },
         "tenuto da un altro processo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case planted, a folder included.
        std::filesystem::remove_all(lockFile);
        loadText(kShared);
        read();
        c.plant();
        messages.shown.clear();
        for (const char* months : {"4", "5"}) {
            fields.txtMese = months;
            const auto start = std::chrono::steady_clock::now();
            std::string error;
            ASSERT_TRUE(save(&error)) << error;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(savedFile(env.home())->root().child("deletelogs").text(), months);
        }
        ASSERT_EQ(messages.shown.size(), 1u); // the second save says nothing new
        const std::string& said = messages.shown[0].text;
        EXPECT_EQ(said.rfind("Impostazioni salvate senza il blocco " + lockFile.string() + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        // Releasing the descriptor drops the other process's flock, so the lock is free for the
        // save below.
        lockHolder.reset();
        // Once a save has the lock again, a later refusal is said again.
        std::filesystem::remove_all(lockFile);
        ASSERT_TRUE(save());
        // The save that had the lock adds no notice of its own.
        EXPECT_EQ(messages.shown.size(), 1u);
    }
}

TEST_F(StoreFixture, ASaveKeepsAFileBrokenByAHandEditBesideItBeforeWriting)
{
    loadText(kShared);
    read();
    // The operator's editor leaves the file ill-formed while the program runs.
    const std::string broken = "<r><deletelogs>9</deletelogs>\n<smtpserver>smtp.mano</smtpserver>\n<pause>";
    otherWriterSaves(env.home(), broken);
    messages.shown.clear();
    fields.txtMese = "4";
    std::string error;
    ASSERT_TRUE(save(&error)) << error;

    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(env.home()))
        if (e.path().filename().string().starts_with("zentrikServer.xml.rifiutato-"))
            kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(zs::test::readFile(kept[0]), broken); // nothing the operator wrote is lost
    EXPECT_EQ(savedFile(env.home())->root().child("deletelogs").text(), "4");
    ASSERT_EQ(messages.shown.size(), 1u);
    const std::string& said = messages.shown[0].text;
    EXPECT_EQ(said.rfind("Il file delle impostazioni " + (env.home() / "zentrikServer.xml").string() +
                             " non era leggibile (linea 3: ",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("conservato come " + kept[0].string()), std::string::npos) << said;

    // The file is the store's own again: the next save keeps nothing and says nothing.
    ASSERT_TRUE(save());
    // The notice count is still one after these saves.
    EXPECT_EQ(messages.shown.size(), 1u);
    // A missing file has nothing to keep.
    std::filesystem::remove(env.home() / "zentrikServer.xml");
    ASSERT_TRUE(save());
    EXPECT_EQ(messages.shown.size(), 1u);
}

// Whatever file call fails, the broken file stays at its path and an error is returned. Once a
// save succeeds, exactly one kept copy holds the broken bytes.
TEST_F(StoreFixture, ASaveThatFailsAtAnyCallNeverLosesAFileBrokenByAHandEdit)
{
    const auto file = env.home() / "zentrikServer.xml";
    const std::string broken = "<r><deletelogs>9</deletelogs>\n<smtpserver>smtp.mano</smtpserver>\n<pause>";
    auto keptCopies = [&] {
        std::vector<std::filesystem::path> kept;
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            if (e.path().filename().string().starts_with("zentrikServer.xml.rifiutato-"))
                kept.push_back(e.path());
        return kept;
    };
    loadText(kShared);
    read();
    otherWriterSaves(env.home(), broken);
    fields.txtMese = "4";
    // Call 1 looks at the file, call 2 makes its second name (the link), then the save's write.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        // Each run starts with the broken file alone: a copy kept by a failed run is not counted.
        for (const auto& k : keptCopies())
            std::filesystem::remove(k);
        zs::fs::FailingFileOps ops(failAt, EIO);
        store.setFileOps(ops);
        std::string error;
        if (save(&error))
            break;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(zs::test::readFile(file), broken);
        // When the failure comes at or before the call that makes the copy's name, no copy may
        // exist.
        if (failAt <= 2) {
            EXPECT_TRUE(keptCopies().empty()) << "nothing written before the file is kept";
        }
        // The bound of 30 stops the loop if no save ever succeeds.
        ASSERT_LT(failAt, 30);
    }
    const auto kept = keptCopies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(zs::test::readFile(kept[0]), broken);
    EXPECT_EQ(savedFile(env.home())->root().child("deletelogs").text(), "4");
}

TEST_F(StoreFixture, TheSettingsReachedByTheirExactNamesAreInTheValueAndFollowOtherWriters)
{
    const std::string others = "<email>capo@ditta.it</email><EMAILTO>Altro</EMAILTO>"
                               "<MittenteOrdini>ordini@ditta.it</MittenteOrdini><deletelogs>3</deletelogs>";
    // NamedSettings takes the first element with exactly the name. That gives pause 250 rather
    // than PAUSE or the later pause, and an empty emailTo, since only EMAILTO is in the file.
    loadText("<r><pause>250</pause><PAUSE>9</PAUSE><pause>7</pause>" + others + "</r>");
    read();
    // The first element of the exact name, as a read by path finds it; another spelling is not it.
    EXPECT_EQ(mine.named, (NamedSettings{"250", "capo@ditta.it", "", "ordini@ditta.it"}));

    // Another writer's change reaches the value; one this writer makes is written in place.
    otherWriterSaves(env.home(), "<r><pause>500</pause>" + others + "</r>");
    ASSERT_TRUE(reload());
    EXPECT_EQ(mine.named.pause, "500");
    // emailTo, changed here, is appended as its own element beside EMAILTO, while pause, not
    // changed here, keeps the file's 500.
    mine.named.emailTo = "Ufficio";
    ASSERT_TRUE(save());
    const auto file = savedFile(env.home());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->root().child("pause").text(), "500");
    EXPECT_EQ(file->root().child("emailTo").text(), "Ufficio");
    EXPECT_EQ(file->root().child("EMAILTO").text(), "Altro");
    EXPECT_EQ(file->root().child("MittenteOrdini").text(), "ordini@ditta.it");

    // A save of a writer that changed none of them keeps what another writer wrote since.
    otherWriterSaves(env.home(), "<r><pause>0</pause><emailTo>Ufficio</emailTo>" + others + "</r>");
    fields.txtMese = "6";
    ASSERT_TRUE(save());
    EXPECT_EQ(savedFile(env.home())->root().child("pause").text(), "0");
    EXPECT_EQ(mine.named.pause, "0");
}

// Text after the root, a second root and a bare & are refused by the parser with their line. This
// happens at load, both in the store and in the loading document, and the file is kept beside at
// the next save.
TEST_F(StoreFixture, AFileXmlRefusesIsReportedWithItsLineAndKeptBesideAtTheNextSave)
{
    const auto file = env.home() / "zentrikServer.xml";
    const auto loadingFile = env.home() / "zentrikLoading.xml";
    const struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"text after the root", "<r>\n<deletelogs>9</deletelogs>\n</r>\ncoda\n", 4},
        {"a second root element", "<r>\n<deletelogs>9</deletelogs>\n</r>\n<r/>\n", 4},
        {"a bare &", "<r>\n<deletelogs>9</deletelogs>\n<smtpserver>posta & co</smtpserver>\n</r>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read at the start: refused, naming the file and the line, as a file that does not parse.
        zs::test::writeFile(file, c.text);
        messages.shown.clear();
        EXPECT_FALSE(store.load());
        ASSERT_EQ(store.value().problems.size(), 1u);
        // The store shows no box of its own, so the box is shown here as its caller would.
        messages.show(store.value().problems[0], MessageIcon::Critical, "Attenzione."); // the caller's box
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text.rfind("Errore nel file " + file.string() + "\r\n", 0), 0u);
        EXPECT_NE(messages.shown[0].text.find("\r\nlinea : " + std::to_string(c.line) + "\r\n"), std::string::npos)
            << messages.shown[0].text;
        // The loading XML the same way: no step is read from it.
        zs::test::writeFile(loadingFile, c.text);
        LoadingDocument loading(messages);
        // CreaDocumentoXML shows its own box through messages, the second one shown.
        loading.CreaDocumentoXML(loadingFile);
        ASSERT_EQ(messages.shown.size(), 2u);
        EXPECT_EQ(messages.shown[1].text.rfind("Errore nel file " + loadingFile.string() + "\r\n", 0), 0u);
        EXPECT_NE(messages.shown[1].text.find("\r\nlinea : " + std::to_string(c.line) + "\r\n"), std::string::npos);
        EXPECT_TRUE(loading.DocModuli().root().children().empty());

        // Left so by a hand while the program runs: kept beside before the next save writes.
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            if (e.path().filename().string().starts_with("zentrikServer.xml.rifiutato-"))
                std::filesystem::remove(e.path());
        // Each case starts from a readable file; the other writer then puts the refused text in
        // its place.
        loadText(kShared);
        read();
        otherWriterSaves(env.home(), c.text);
        messages.shown.clear();
        fields.txtMese = "4";
        std::string error;
        ASSERT_TRUE(save(&error)) << error;
        std::vector<std::filesystem::path> kept;
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            if (e.path().filename().string().starts_with("zentrikServer.xml.rifiutato-"))
                kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(zs::test::readFile(kept[0]), c.text);
        EXPECT_EQ(savedFile(env.home())->root().child("deletelogs").text(), "4");
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].text.find(" non era leggibile (linea " + std::to_string(c.line) + ": "),
                  std::string::npos)
            << messages.shown[0].text;
    }
}

// A password that is not encoded is read as written, not as empty, and gives a problem naming the
// element as the file spells it, in document order. Of smtppwd and the later SMTPPWD, the later
// one wins, so txtPwd is posta.
TEST_F(StoreFixture, APasswordWrittenByHandIsSaidByItsElementAndNeverReadAsEmpty)
{
    loadText("<r><ServerType>SQLSERVER</ServerType><Password>segreta</Password><smtppwd>" + CodificaPassword("ok") +
             "</smtppwd><BusAndTask computer='h' systemUserID='s' systemPassword='sistema' operatorUserID='o' "
             "operatorPassword='" +
             CodificaPassword("op") + "' coDiv='01'/><SMTPPWD>posta</SMTPPWD></r>");
    EXPECT_EQ(read(), (std::vector<std::string>{
                          "La password dell'elemento Password non è codificata: impostarla da Opzioni principali",
                          "La password dell'elemento BusAndTask.systemPassword non è codificata: impostarla da "
                          "Opzioni principali",
                          "La password dell'elemento SMTPPWD non è codificata: impostarla da Opzioni principali"}));
    EXPECT_EQ(values.PasswordServer, "segreta");
    EXPECT_EQ(fields.txtPwd, "posta");
    ASSERT_TRUE(mine.bus);
    EXPECT_EQ(mine.bus->systemPassword, "sistema");
    EXPECT_EQ(mine.bus->operatorPassword, "op");
}

// For a file that is gone, a FIFO, a folder, ill-formed or without a root, Ricarica returns false.
// Generation stays, nothing is taken, the store's value and the typed field stay, and no box is
// shown.
TEST_F(StoreFixture, AReloadOfAFileThatCannotBeReadChangesNothing)
{
    const auto file = env.home() / "zentrikServer.xml";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"gone", [&] { std::filesystem::remove(file); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"ill-formed", [&] { zs::test::writeFile(file, "<r><deletelogs>9</deletelogs>"); }},
        {"no root", [&] { zs::test::writeFile(file, "<?xml version=\"1.0\"?>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, since a previous case may have left a folder or a FIFO at the path.
        std::filesystem::remove_all(file);
        loadText(kShared);
        read();
        fields.txtMese = "5"; // typed, not saved
        std::filesystem::remove_all(file);
        c.plant();
        const unsigned generation = store.generation();
        EXPECT_FALSE(reload());
        EXPECT_EQ(store.generation(), generation);
        EXPECT_TRUE(store.taken().empty());
        EXPECT_EQ(store.value().options.txtMese, "3");
        EXPECT_EQ(fields.txtMese, "5");
        EXPECT_EQ(store.LeggiTesto("deletelogs"), "3");
        EXPECT_TRUE(messages.shown.empty()); // a reload runs unasked: it shows no box
    }
}

// --- Writers that never held a setting ----------------------------------------------------------

namespace {

/// A writer of the folder's settings with a cube window: the catalog's cubes listed, each with
/// the choice and date its value stores, or the full refresh and no date when the value names it
/// not (as the window lists a cube the file does not hold).
struct CubeWriter {
    // Each writer has its own store on the same folder and sends its notices to the shared
    // messages.
    CubeWriter(MessageService& messages, const std::filesystem::path& home, std::vector<std::string> catalog)
        : store(home)
        , cubes(std::move(catalog))
    {
        store.setNotices(noticeBoxes(messages));
    }
    // Rebuilds mine from the store's value, the cube list in catalog order. A stored cube missing
    // from the catalog is dropped, a catalog cube the file lacks gets Full and no date, and if a
    // name is stored twice the later entry wins.
    void show()
    {
        mine = store.value();
        std::vector<InfoCubo> listed;
        for (const std::string& name : cubes) {
            InfoCubo cube{name, RefreshChoice::Full, ""};
            for (const InfoCubo& stored : store.value().cubes.cubes)
                if (stored.nome == name)
                    cube = stored;
            listed.push_back(cube);
        }
        mine.cubes.cubes = listed;
    }
    // On a missing name the failure is recorded and the first cube returned so the test goes on;
    // at(0) throws if the list is empty.
    InfoCubo& cube(const std::string& name)
    {
        for (InfoCubo& c : mine.cubes.cubes)
            if (c.nome == name)
                return c;
        ADD_FAILURE() << "no cube " << name;
        return mine.cubes.cubes.at(0);
    }
    // After each save the list is rebuilt from the store's new value, as the window would show it.
    bool save()
    {
        std::string error;
        const bool ok = store.SalvaImpostazioni(mine, &error);
        EXPECT_TRUE(ok) << error;
        show();
        return ok;
    }
    // Ricarica is given a copy of mine; the list is rebuilt only when a new file was taken.
    void reload()
    {
        Settings held = mine;
        if (store.Ricarica(held))
            show();
    }

    SettingsStore store;
    std::vector<std::string> cubes;
    Settings mine;
};

// Gives the named cube's attribute, "?" when it is absent and "-" when there is no such cube.
std::string cubeAttribute(const zs::xml::Element& root, const std::string& nome, const char* attribute)
{
    for (const auto& c : root.children())
        if (c.name() == "cubo" && c.attribute("nome") == nome)
            return c.attribute(attribute).value_or("?");
    return "-";
}

} // namespace

// Two writers load the same file, then a hand writes time-out 77. The program ticks one cube to
// incrementale and the extractor dates every cube. Whichever saves first, every catalog cube ends
// dated, only the ticked cube's choice changes, and the hand's time-out stays.
TEST_F(StoreFixture, EachWritersChangeSurvivesTheOthersSaveForSettingsTheFileDidNotHold)
{
    // The program ticks a cube's choice, zs-extract's run dates every cube, and a hand writes
    // the time-out, each after the others read the file; the two saves in either order.
    const std::string olap = "<ServerOLAP>demo</ServerOLAP><DatabaseOLAP>Vendite</DatabaseOLAP>";
    const std::string dated = "<cubo nome='VenditePerCliente' aggiornamento='completo' data='01/12/2026 08:00:00'/>"
                              "<cubo nome='VenditePerArticolo' aggiornamento='dati' data='01/12/2026 08:00:00'/>";
    const std::vector<std::string> two = {"VenditePerCliente", "VenditePerArticolo"};
    const std::vector<std::string> three = {"VenditePerCliente", "VenditePerArticolo", "VenditeNuove"};
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> catalog;
        std::string ticked; ///< the cube the program's operator sets to "incrementale"
    } cases[] = {
        {"no cubo, no timeout", "<zentrikServer>" + olap + "<deletelogs>3</deletelogs></zentrikServer>", two,
         "VenditePerCliente"},
        {"no cubo, a timeout", "<zentrikServer>" + olap + "<timeout>60</timeout></zentrikServer>", two,
         "VenditePerCliente"},
        {"every cubo", "<zentrikServer>" + olap + dated + "<timeout>60</timeout></zentrikServer>", two,
         "VenditePerCliente"},
        {"a cube new in the catalog", "<zentrikServer>" + olap + dated + "</zentrikServer>", three, "VenditeNuove"},
    };
    const std::string runDate = "13/12/2026 09:15:00";
    for (const auto& c : cases) {
        for (const bool programFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (programFirst ? ", the program saves first" : ", zs-extract first"));
            // Each pass starts from an empty folder, so no lock file, kept copy or earlier save
            // remains.
            std::filesystem::remove_all(env.home());
            std::filesystem::create_directories(env.home());
            zs::test::writeFile(env.home() / "zentrikServer.xml", c.file);
            CubeWriter program(messages, env.home(), c.catalog), extract(messages, env.home(), c.catalog);
            ASSERT_TRUE(program.store.load());
            ASSERT_TRUE(extract.store.load());
            program.show();
            extract.show();
            // VenditePerArticolo's choice as first read: dati where the file dates it, completo
            // where the file lacks it.
            const RefreshChoice before = program.cube("VenditePerArticolo").aggiornamento;

            auto text = zs::test::readFile(env.home() / "zentrikServer.xml");
            // 21 is the length of <timeout>60</timeout>. With no time-out in the file, the new
            // element goes before the root's closing tag.
            const auto at = text.find("<timeout>60</timeout>");
            if (at != std::string::npos)
                text.replace(at, 21, "<timeout>77</timeout>");
            else
                text.insert(text.rfind("</"), "<timeout>77</timeout>");
            otherWriterSaves(env.home(), text);

            program.cube(c.ticked).aggiornamento = RefreshChoice::Incremental;
            // The extractor changes only dates; its choices stay as it read them.
            for (InfoCubo& cube : extract.mine.cubes.cubes)
                cube.data = runDate;
            if (programFirst) {
                program.save();
                extract.save();
            } else {
                extract.save();
                program.save();
            }
            const auto saved = savedFile(env.home());
            ASSERT_TRUE(saved);
            const zs::xml::Element root = saved->root();
            for (const std::string& cube : c.catalog) {
                SCOPED_TRACE(cube);
                EXPECT_EQ(cubeAttribute(root, cube, "data"), runDate) << root.xml();
                EXPECT_EQ(cubeAttribute(root, cube, "aggiornamento"), cube == c.ticked ? "incrementale"
                                                                      : cube == "VenditePerArticolo"
                                                                          ? refreshChoiceText(before)
                                                                          : "completo")
                    << root.xml();
            }
            EXPECT_EQ(root.child("timeout").text(), "77") << root.xml();

            // The one that saved first takes the other's save at its next reload; both then hold
            // the file's value.
            (programFirst ? program : extract).reload();
            for (CubeWriter* w : {&program, &extract}) {
                EXPECT_EQ(w->cube(c.ticked).aggiornamento, RefreshChoice::Incremental);
                EXPECT_EQ(w->cube(c.ticked).data, runDate);
                // Both stores hold the hand's time-out after the reload, though neither wrote it.
                EXPECT_EQ(w->store.value().program.TimeoutComandi, 77);
            }
        }
    }
}
