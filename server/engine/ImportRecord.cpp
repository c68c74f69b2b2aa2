#include "engine/ImportRecord.h"

#include "db/Connection.h"
#include "db/SqlText.h"
#include "db/Transaction.h"
#include "engine/ImportError.h"
#include "text/Ascii.h"

#include <algorithm>

namespace zs::engine {

namespace {

// One record per file: a second load of a file, by whatever run, fails on this key instead of
// putting its rows in a second time.
constexpr const char* kLoadedKey = "ZENTRIK_IMPORTXML_FILE";

std::string keyStatement(db::Dialect dialect)
{
    const std::string create =
        "create unique index " + std::string(kLoadedKey) + " on " + kLoadedTable + " (CARTELLA, NOMEFILE)";
    switch (dialect) {
    case db::Dialect::Sqlite:
    case db::Dialect::PostgreSql:
        return "create unique index if not exists " + std::string(kLoadedKey) + " on " + kLoadedTable +
               " (CARTELLA, NOMEFILE)";
    case db::Dialect::SqlServer:
        return "if not exists (select * from sys.indexes where name = '" + std::string(kLoadedKey) +
               "' and object_id = object_id('" + kLoadedTable + "')) " + create;
    default:
        return create;
    }
}

/// Whether the record table has its key; Oracle and other drivers are asked, the others create
/// it only where it is missing.
bool hasKey(db::Connection& c)
{
    if (c.dialect() != db::Dialect::Oracle)
        return false;
    auto rs = c.query("select count(*) from user_indexes where index_name = '" + std::string(kLoadedKey) + "'");
    return rs && !rs->eof() && rs->value(std::size_t{0}).toInt().value_or(0) > 0;
}

/// Gives a record table made before it had one its key. Records that repeat one another
/// exactly say one thing and are kept once; two differing records of one file leave the key
/// out and the step ends with the reason, for the operator to decide which one is true.
bool ensureKey(db::Connection& c, std::string& reason)
{
    if (hasKey(c))
        return true;
    const std::string statement = keyStatement(c.dialect());
    if (c.execute(statement))
        return true;
    const std::string table = kLoadedTable;
    auto repeated = c.query("select count(*) from (select CARTELLA, NOMEFILE, DIMENSIONE, MODIFICATO from " + table +
                            " group by CARTELLA, NOMEFILE, DIMENSIONE, MODIFICATO having count(*) > 1) R");
    if (repeated && !repeated->eof() && repeated->value(std::size_t{0}).toInt().value_or(0) > 0) {
        db::Transaction tx(c);
        db::Transaction* const transaction = db::hasTransactions(c.dialect()) ? &tx : nullptr;
        const std::string kept = "create table ZENTRIK_IMPORTXML_UNICI as select distinct CARTELLA, NOMEFILE, "
                                 "DIMENSIONE, MODIFICATO from " +
                                 table;
        if ((transaction == nullptr || transaction->begin()) && c.execute(kept) && c.execute("delete from " + table) &&
            c.execute("insert into " + table +
                      " (CARTELLA, NOMEFILE, DIMENSIONE, MODIFICATO) select CARTELLA, "
                      "NOMEFILE, DIMENSIONE, MODIFICATO from ZENTRIK_IMPORTXML_UNICI") &&
            c.execute("drop table ZENTRIK_IMPORTXML_UNICI") && (transaction == nullptr || transaction->commit()) &&
            c.execute(statement))
            return true;
    }
    reason = "Tabella " + table + ": chiave dei file importati non creata: " + errorText(c);
    return false;
}

} // namespace

bool ensureLoadedTable(db::Connection& c, std::string& reason)
{
    const auto names = c.tableNames();
    if (names && std::any_of(names->begin(), names->end(),
                             [](const std::string& n) { return text::equalsNoCase(n, kLoadedTable); }))
        return ensureKey(c, reason);
    std::string text = "varchar(4000)", number = "bigint";
    switch (c.dialect()) {
    case db::Dialect::Sqlite:
        text = "text";
        number = "integer";
        break;
    case db::Dialect::PostgreSql:
        text = "text";
        break;
    case db::Dialect::SqlServer:
        text = "nvarchar(4000)";
        break;
    case db::Dialect::Oracle:
        // The key's two columns fit one index entry.
        text = "varchar2(2000)";
        number = "number(19)";
        break;
    default:
        break;
    }
    if (c.execute("create table " + std::string(kLoadedTable) + " (CARTELLA " + text + " not null, NOMEFILE " + text +
                  " not null, DIMENSIONE " + number + " not null, MODIFICATO " + number + " not null)"))
        return ensureKey(c, reason);
    reason = "Tabella " + std::string(kLoadedTable) + ": " + errorText(c);
    return false;
}

std::string recordSql(const std::string& folder, const std::string& name, const fs::FileIdentity& id)
{
    return "insert into " + std::string(kLoadedTable) + " (CARTELLA, NOMEFILE, DIMENSIONE, MODIFICATO) values (" +
           db::sqlLiteral(folder) + ", " + db::sqlLiteral(name) + ", " + std::to_string(id.size) + ", " +
           std::to_string(id.modified) + ")";
}

std::string forgetSql(const std::string& folder, const std::string& name)
{
    return "delete from " + std::string(kLoadedTable) + " where CARTELLA = " + db::sqlLiteral(folder) +
           " and NOMEFILE = " + db::sqlLiteral(name);
}

std::optional<std::vector<LoadedFile>> loadedFiles(db::Connection& c, const std::string& folder)
{
    auto rs = c.query("select NOMEFILE, DIMENSIONE, MODIFICATO from " + std::string(kLoadedTable) +
                      " where CARTELLA = " + db::sqlLiteral(folder));
    if (!rs)
        return std::nullopt;
    std::vector<LoadedFile> files;
    for (std::size_t r = 0; r < rs->rowCount(); ++r)
        files.push_back({rs->at(r, 0).toString(),
                         fs::FileIdentity{rs->at(r, 1).toInt().value_or(-1), rs->at(r, 2).toInt().value_or(-1)}});
    return files;
}

} // namespace zs::engine
