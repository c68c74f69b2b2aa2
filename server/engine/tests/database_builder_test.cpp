// The database builder over real SQLite files: tables with their types, sizes, nullability,
// counters and named keys, tables that exist already, tables that fail, and linked tables
// that read and append to a table of another database.

#include "StepsTestSupport.h"
#include "engine/DataBase.h"

#include "db/Error.h"
#include "testsupport/HostileXml.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <set>

namespace zs::engine {
namespace {
using test::scalar;

class DataBaseTest : public test::StepsTest {
  protected:
    // Points the settings at target.mdb in the test folder and sets the server type to "access".
    // The later tests open that same file as SQLite, so the "access" connection text leads to a
    // SQLite file.
    DataBaseTest()
    {
        m_settings.ProviderAccess = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
        m_settings.PercorsoAccess = path("target.mdb").string();
        setServerType("access");
    }
    // The builder's settings callback reads m_settingsDoc each time it is called, so a document
    // replaced here after construction is what the next build sees.
    void setServerType(const std::string& type)
    {
        m_settingsDoc =
            xml::Document::loadString("<zentrikServer><ServerType>" + type + "</ServerType></zentrikServer>");
    }
    // Clears m_output so it holds only this build's lines, then returns what CreaDatabase returns.
    // m_messages is not cleared here, so tests that build more than once clear it themselves.
    bool build(const std::string& creationXml)
    {
        zs::test::writeFile(path("creation.xml"), creationXml);
        m_output.clear();
        return m_builder.CreaDatabase(path("creation.xml").string());
    }
    std::string column(db::Connection& c, const std::string& table, const std::string& col)
    {
        return scalar(c, "select type || '|' || \"notnull\" || '|' || pk from pragma_table_info('" + table +
                             "') where name = '" + col + "'");
    }

    // When it is empty, the settings callback hands the builder a default-constructed Element
    // instead of a root.
    std::optional<xml::Document> m_settingsDoc;
    std::string m_output;
    // The lambdas capture this and read m_settingsDoc and m_output, which are declared above this
    // member and so are built before it.
    DataBase m_builder{m_settings, [this] { return m_settingsDoc ? m_settingsDoc->root() : xml::Element(); },
                       [this](const std::string& t) { m_output += t; }, m_messages};
};

// The first three tables are well formed. SENZATIPO has a column with no type, CHIAVEERRATA names
// its key with a blank after the comma, and MISURA gives a size that is not a number. The tests
// expect each of these three to fail on its own.
const char* const kTables =
    "<DB><TABELLE>"
    "<CLIENTI><ID>INTEGER,,AUTOINCREMENT</ID><codice>CHAR,10,NOTNULL</codice><nome>testo, 40</nome>"
    "<data>DATE</data><attivo>BOOLEAN</attivo><importo>FLOAT</importo><CHIAVE>ID</CHIAVE></CLIENTI>"
    "<PRIMA><a>INTEGER,,AUTOINCREMENT,NOTNULL</a><x>CHAR,5, NOTNULL</x></PRIMA>"
    "<RIGHE><ordine>CHAR,10</ordine><riga>INTEGER</riga><CHIAVE>ordine,riga</CHIAVE></RIGHE>"
    "<SENZATIPO><x/></SENZATIPO>"
    "<CHIAVEERRATA><a>INTEGER</a><b>INTEGER</b><CHIAVE>a, b</CHIAVE></CHIAVEERRATA>"
    "<MISURA><a>CHAR,dieci</a></MISURA>"
    "</TABELLE></DB>";

// One bad table does not stop the others: each table is tried in file order and gets its own line.
TEST_F(DataBaseTest, BuildsTheAccessTablesAndReportsEachOne)
{
    // Returns false because at least one table failed, even though three were built.
    EXPECT_FALSE(build(kTables));
    EXPECT_EQ(m_output, "Creazione tabella CLIENTI: eseguita con successo\r\n"
                        "Creazione tabella PRIMA: eseguita con successo\r\n"
                        "Creazione tabella RIGHE: eseguita con successo\r\n"
                        "Creazione tabella SENZATIPO: non completata a causa di errori\r\n"
                        "Creazione tabella CHIAVEERRATA: non completata a causa di errori\r\n"
                        "Creazione tabella MISURA: non completata a causa di errori\r\n");
    // One box for each failed table, in the same order as the failed lines.
    ASSERT_EQ(m_messages.shown.size(), 3u);
    for (const auto& box : m_messages.shown) {
        EXPECT_EQ(box.title, "Errore Creazione tabelle");
        EXPECT_EQ(box.icon, program::MessageIcon::Critical);
    }
    // The box ends with "\r\nErrore sulla tabella:" and the table name, after the reason.
    EXPECT_NE(m_messages.shown[1].text.find("\r\nErrore sulla tabella: CHIAVEERRATA"), std::string::npos);
    EXPECT_NE(m_messages.shown[0].text.find("\r\nErrore sulla tabella: SENZATIPO"), std::string::npos);

    db::Connection c;
    ASSERT_TRUE(c.open(m_settings.ProviderAccess + m_settings.PercorsoAccess + ";"));
    // The counter is the key's only column, in position 1, and its not-null flag stays 0.
    EXPECT_EQ(column(c, "CLIENTI", "ID"), "INTEGER|0|1");
    // Only the tail is compared, because the stored type text is not checked here; NOTNULL shows
    // as 1 in the middle field.
    EXPECT_EQ(column(c, "CLIENTI", "codice").substr(column(c, "CLIENTI", "codice").size() - 4), "|1|0");
    EXPECT_EQ(column(c, "CLIENTI", "nome").substr(column(c, "CLIENTI", "nome").size() - 4), "|0|0");
    // The counter numbers the rows; NOTNULL refuses a missing code.
    ASSERT_TRUE(c.execute("insert into CLIENTI (codice, nome) values ('C1', 'uno')"));
    ASSERT_TRUE(c.execute("insert into CLIENTI (codice, nome) values ('C2', 'due')"));
    EXPECT_EQ(scalar(c, "select group_concat(ID) from CLIENTI"), "1,2");
    EXPECT_FALSE(c.execute("insert into CLIENTI (nome) values ('x')"));
    // " NOTNULL" with its blank is not a flag.
    EXPECT_EQ(column(c, "PRIMA", "x").substr(column(c, "PRIMA", "x").size() - 4), "|0|0");
    // Column a lists AUTOINCREMENT before NOTNULL, so it stays nullable, yet it still numbers the
    // rows from 1.
    ASSERT_TRUE(c.execute("insert into PRIMA (x) values ('a')"));
    ASSERT_TRUE(c.execute("insert into PRIMA (x) values ('b')"));
    EXPECT_EQ(scalar(c, "select group_concat(a) from PRIMA"), "1,2");
    // A two-column key, in key order.
    EXPECT_EQ(column(c, "RIGHE", "riga").substr(column(c, "RIGHE", "riga").size() - 4), "|0|2");
    // The two rows share the key ('O1', 1), so the whole two-row insert is refused.
    EXPECT_FALSE(c.execute("insert into RIGHE values ('O1', 1), ('O1', 1)"));
    // The key constraint is named after its table with "_PrimaryKey" added.
    EXPECT_NE(scalar(c, "select sql from sqlite_master where name = 'RIGHE'").find("RIGHE_PrimaryKey"),
              std::string::npos);
    // A table that fails leaves nothing behind in the file.
    EXPECT_EQ(scalar(c, "select count(*) from sqlite_master where name in ('SENZATIPO','CHIAVEERRATA','MISURA')"), "0");
}

TEST_F(DataBaseTest, TheErrorBoxGivesTheNumberTheReasonAndTheTable)
{
    // Each case gives its own tables and the exact box text, in the form "code: reason\r\nErrore
    // sulla tabella: name".
    struct Case {
        const char* name;
        const char* tables;
        std::string box; ///< the text of the one box
    };
    const Case cases[] = {
        // A name in two letter cases: the target takes both for one table and refuses the second.
        {"one table twice in two cases", "<CLIENTI><ID>INTEGER</ID></CLIENTI><clienti><ID>INTEGER</ID></clienti>",
         std::to_string(db::kErrRejected) + ": table \"clienti\" already exists\r\nErrore sulla tabella: clienti"},
        // A name the database keeps for itself, with its reason in its own language.
        {"a reserved name", "<sqlite_interna><a>INTEGER</a></sqlite_interna>",
         std::to_string(db::kErrRejected) +
             ": object name reserved for internal use: sqlite_interna\r\nErrore sulla tabella: sqlite_interna"},
        {"a column without type", "<SENZATIPO><x/></SENZATIPO>",
         std::to_string(db::kErrBadArgument) + ": Tipo mancante per la colonna x\r\nErrore sulla tabella: SENZATIPO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each case, so a table built by an earlier case cannot turn a later one
        // into "già esistente".
        std::filesystem::remove(path("target.mdb"));
        m_messages.shown.clear();
        EXPECT_FALSE(build(std::string("<DB><TABELLE>") + c.tables + "</TABELLE></DB>"));
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].text, c.box);
        EXPECT_EQ(m_messages.shown[0].title, "Errore Creazione tabelle");
        EXPECT_EQ(m_messages.shown[0].icon, program::MessageIcon::Critical);
        // On failure, the whole output is printed next to the check.
        EXPECT_NE(m_output.find("non completata a causa di errori\r\n"), std::string::npos) << m_output;
    }
}

// definizioneTabella runs without a database. onServer chooses the server mapping, where DATE
// becomes Timestamp and AUTOINCREMENT is dropped. The order of the flags matters: AUTOINCREMENT
// then NOTNULL stays nullable, while NOTNULL then AUTOINCREMENT does not.
TEST(DataBaseDefinition, TypesSizesAndFlagsPerSide)
{
    struct Case {
        const char* name;
        const char* text;
        bool onServer;
        db::ColumnType type;
        // Empty when no usable size is given, as with "CHAR, ".
        std::optional<int> size;
        bool nullable, autoIncrement;
    };
    using T = db::ColumnType;
    const Case cases[] = {
        {"integer", "INTEGER", false, T::Integer, {}, true, false},
        {"float", "float", false, T::Double, {}, true, false},
        {"char with size", "CHAR,10", false, T::WChar, 10, true, false},
        {"blank size ignored", "CHAR, ", false, T::WChar, {}, true, false},
        {"boolean", "BOOLEAN", true, T::Boolean, {}, true, false},
        {"date in access", "DATE", false, T::Date, {}, true, false},
        {"date on the server", "DATE", true, T::Timestamp, {}, true, false},
        {"other word keeps text, size applies", "MEMO,80", false, T::VarWChar, 80, true, false},
        {"counter then notnull stays nullable", "INTEGER,,AUTOINCREMENT,NOTNULL", false, T::Integer, {}, true, true},
        {"notnull then counter", "INTEGER,,NOTNULL,AUTOINCREMENT", false, T::Integer, {}, false, true},
        {"no counter on the server", "INTEGER,,AUTOINCREMENT,NOTNULL", true, T::Integer, {}, false, false},
        {"flag with a blank is not a flag", "INTEGER,, NOTNULL", false, T::Integer, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's text becomes the only column, col, of a table element T.
        auto doc = xml::Document::loadString(std::string("<T><col>") + c.text + "</col></T>");
        std::string error;
        // On failure it returns nothing and fills error, which the assertion then prints.
        const auto def = DataBase::definizioneTabella(doc->root(), c.onServer, error);
        ASSERT_TRUE(def) << error;
        ASSERT_EQ(def->columns.size(), 1u);
        EXPECT_EQ(def->columns[0].type, c.type);
        EXPECT_EQ(def->columns[0].size, c.size);
        EXPECT_EQ(def->columns[0].nullable, c.nullable);
        EXPECT_EQ(def->columns[0].autoIncrement, c.autoIncrement);
    }
}

TEST_F(DataBaseTest, ExistingTablesAreLeftAsTheyAre)
{
    // CLIENTI already exists with a different column and one row before the builder runs.
    test::sqliteRun(path("target.mdb"), {"create table CLIENTI (altro text)", "insert into CLIENTI values ('x')"});
    // Returns true because no table failed: an existing one counts as "già esistente", not as an
    // error.
    EXPECT_TRUE(build("<DB><TABELLE><CLIENTI><ID>INTEGER</ID></CLIENTI><clienti2><ID>INTEGER</ID></clienti2>"
                      "</TABELLE></DB>"));
    EXPECT_EQ(m_output, "Creazione tabella CLIENTI: già esistente\r\n"
                        "Creazione tabella clienti2: eseguita con successo\r\n");
    // The same name in another case is not the same table: its creation is tried and refused.
    EXPECT_FALSE(build("<DB><TABELLE><Clienti><ID>INTEGER</ID></Clienti></TABELLE></DB>"));
    EXPECT_EQ(m_output, "Creazione tabella Clienti: non completata a causa di errori\r\n");
    db::Connection c;
    ASSERT_TRUE(c.open(test::sqliteCs(path("target.mdb"))));
    // The existing table keeps its column and row through both builds.
    EXPECT_EQ(scalar(c, "select altro from CLIENTI"), "x");
}

TEST_F(DataBaseTest, HostileCreationFilesGiveAnErrorBoxOrABuildNeverACrash)
{
    // These variants must be refused with a box; any other variant yielded by hostileXmlFiles must
    // build UNO normally.
    const std::set<std::string> refused = {"deep", "deep_unclosed", "nul", "truncated", "empty", "not_xml"};
    for (const auto& [variant, bytes] :
         zs::test::hostileXmlFiles("DB", "<TABELLE><UNO><a>INTEGER</a></UNO></TABELLE>")) {
        SCOPED_TRACE(variant);
        m_messages.shown.clear();
        std::filesystem::remove(path("target.mdb"));
        const bool built = build(bytes);
        // Confirms the file on disk holds the variant's exact bytes, NUL included, so the builder
        // really read the hostile input.
        EXPECT_TRUE(zs::test::readFile(path("creation.xml")) == bytes);
        if (refused.count(variant)) {
            EXPECT_FALSE(built);
            ASSERT_EQ(m_messages.shown.size(), 1u);
            // rfind with position 0 is a starts-with check: the box opens with the path of the bad
            // file.
            EXPECT_EQ(m_messages.shown[0].text.rfind("Errore nel file " + path("creation.xml").string(), 0), 0u);
            // The box stays short even for deep or huge input.
            EXPECT_LT(m_messages.shown[0].text.size(), 2000u);
        } else {
            EXPECT_TRUE(built) << m_output;
            EXPECT_TRUE(m_messages.shown.empty());
            db::Connection c;
            ASSERT_TRUE(c.open(m_settings.ProviderAccess + m_settings.PercorsoAccess));
            // UNO exists and is empty after a good build.
            EXPECT_EQ(scalar(c, "select count(*) from UNO"), "0");
        }
    }
}

TEST_F(DataBaseTest, TheServerTypeIsReadAsTheSettingsReaderReadsIt)
{
    // The settings reader takes the element in any case; the builder must build the same.
    m_settingsDoc = xml::Document::loadString("<zentrikServer><SERVERTYPE>access</SERVERTYPE></zentrikServer>");
    // Passes only if the upper-case SERVERTYPE element is still read as "access".
    EXPECT_TRUE(build("<DB><TABELLE><CLIENTI><ID>INTEGER</ID><nome>CHAR,40</nome></CLIENTI></TABELLE></DB>"));
    EXPECT_EQ(m_output, "Creazione tabella CLIENTI: eseguita con successo\r\n");
    db::Connection c;
    ASSERT_TRUE(c.open(test::sqliteCs(path("target.mdb"))));
    EXPECT_EQ(scalar(c, "select count(*) from CLIENTI"), "0");
}

// With no usable server type, the builder writes one line and stops before any target file is
// made.
TEST_F(DataBaseTest, AMissingOrUnknownServerTypeFailsWithItsLine)
{
    struct Case {
        const char* name;
        const char* settings;
        const char* line;
    };
    const Case cases[] = {
        {"missing", "<zentrikServer><Provider>x</Provider></zentrikServer>",
         "Tipo di server mancante nelle impostazioni: nessun database creato\r\n"},
        {"unknown", "<zentrikServer><ServerType>postgres</ServerType></zentrikServer>",
         "Tipo di server sconosciuto nelle impostazioni: \"postgres\": nessun database creato\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settingsDoc = xml::Document::loadString(c.settings);
        EXPECT_FALSE(build(kTables));
        EXPECT_EQ(m_output, c.line);
        EXPECT_FALSE(std::filesystem::exists(path("target.mdb")));
    }
    // missing.xml is never written, so the build fails on reading the file.
    EXPECT_FALSE(m_builder.CreaDatabase(path("missing.xml").string()));
}

TEST_F(DataBaseTest, LinkedTablesReadAndAppendToTheRemoteTable)
{
    test::sqliteRun(path("erp.sqlite"), {"create table ARTICOLI (cod text, descr text)",
                                         "insert into ARTICOLI values ('A1', 'vite'), ('A2', 'dado')"});
    // The link source is this connection text, which names the other SQLite file.
    const std::string source = ";DATABASE=" + path("erp.sqlite").string();
    // Each TABELLADESTINAZIONE links the most recent TABELLAORIGINE before it. An empty one keeps
    // the origin's name (ARTICOLI), Art'2 is a second name for ARTICOLI, and ROTTO points at
    // NESSUNA, which erp.sqlite lacks. Returns false because of ROTTO.
    EXPECT_FALSE(build("<DB><COLLEGAMENTI><ORIGINE>" + source +
                       "</ORIGINE><TABELLAORIGINE>ARTICOLI</TABELLAORIGINE><TABELLADESTINAZIONE/>"
                       "<TABELLADESTINAZIONE>Art'2</TABELLADESTINAZIONE>"
                       "<TABELLAORIGINE>NESSUNA</TABELLAORIGINE><TABELLADESTINAZIONE>ROTTO</TABELLADESTINAZIONE>"
                       "</COLLEGAMENTI></DB>"));
    EXPECT_EQ(m_output, "Collegamento tabella ARTICOLI: eseguito con successo\r\n"
                        "Collegamento tabella Art'2: eseguito con successo\r\n"
                        "Collegamento tabella ROTTO: non completato a causa di errori\r\n");
    // A failed link is reported only in the output, with no box.
    EXPECT_TRUE(m_messages.shown.empty());

    db::Connection c; // a new connection reads the stored links
    ASSERT_TRUE(c.open(test::sqliteCs(path("target.mdb"))));
    EXPECT_EQ(scalar(c, "select group_concat(cod || '=' || descr) from ARTICOLI"), "A1=vite,A2=dado");
    // The brackets quote the apostrophe in the name. This row lands in erp.sqlite, raising its
    // count from 2 to 3.
    ASSERT_TRUE(c.execute("insert into [Art'2] (cod, descr) values ('A3', 'rondella')"));
    db::Connection erp;
    ASSERT_TRUE(erp.open(test::sqliteCs(path("erp.sqlite"))));
    EXPECT_EQ(scalar(erp, "select count(*) from ARTICOLI"), "3");
    // Links let rows be read and appended but not deleted; the remote count stays 3.
    EXPECT_FALSE(c.execute("delete from ARTICOLI"));
    EXPECT_EQ(scalar(erp, "select count(*) from ARTICOLI"), "3");

    // Built again: the links are there already.
    EXPECT_TRUE(build("<DB><COLLEGAMENTI><ORIGINE>" + source +
                      "</ORIGINE><TABELLAORIGINE>ARTICOLI</TABELLAORIGINE><TABELLADESTINAZIONE/></COLLEGAMENTI></DB>"));
    // A link that is already stored is reported as existing, and the build succeeds.
    EXPECT_EQ(m_output, "Collegamento tabella ARTICOLI: già esistente\r\n");
}

} // namespace
} // namespace zs::engine
