/*
 * Parses connection strings into an ordered list of key/value items, looks keys up without regard
 * to case, and writes them back in ODBC form, bracing the values that need it.
 * resolveConnectionString decides from the Provider, Driver/DSN/FILEDSN or Data Source items
 * whether a string names a SQLite file or an ODBC target, translating the items of SQL Server and
 * Oracle providers into ODBC keys. Other helpers mask passwords and secrets for reporting, add a
 * protocol default for PostgreSQL drivers, and build Error values whose number follows from their
 * class.
 */
#include "db/ConnectionString.h"

#include "fs/Paths.h"
#include "text/Ascii.h"

#include <algorithm>
#include <cstdlib>

namespace zs::db {

namespace {

// An unset variable and one set to the empty string both give the fallback.
std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The key is trimmed and lowered first, so " PWD " matches; besides "pwd" and "password", any
// longer key ending in "password", such as "ProxyPassword", counts.
bool isPasswordKey(std::string_view key)
{
    const std::string k = text::lowerAscii(text::trim(key));
    return k == "pwd" || k == "password" || (k.size() > 8 && k.ends_with("password"));
}

// Each '}' is doubled so that parse() reads the value back unchanged: "a}b" becomes "{a}}b}".
std::string braced(std::string_view value)
{
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    out += '}';
    return out;
}

} // namespace

// An empty value is never braced. Otherwise parse() would trim a blank at either end of a bare
// value, take a leading quote as the opening of a quoted value, and end the value at a ';'.
bool needsBraces(std::string_view value)
{
    if (value.empty())
        return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return value.find_first_of(";{}") != std::string_view::npos || blank(value.front()) || blank(value.back()) ||
           value.front() == '"' || value.front() == '\'';
}

std::string quoteValue(std::string_view value)
{
    return needsBraces(value) ? braced(value) : std::string(value);
}

// Items are separated by ';'. Each key is trimmed and keeps its spelling, and empty items such as
// ";;" are skipped but still counted in the item numbers the errors give. For example,
// "Driver={x;y}; PWD=a" gives Driver="x;y" and PWD="a".
std::optional<ConnectionString> ConnectionString::parse(std::string_view text, std::string& error)
{
    ConnectionString cs;
    std::size_t i = 0;
    int itemNumber = 0;
    // The loop runs with i equal to the size so that the end acts as a last empty item; an empty
    // text therefore yields no items and no error.
    while (i <= text.size()) {
        // Key: up to '=' or ';'.
        std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ';')
            ++i;
        const std::string_view key = text::trim(text.substr(keyStart, i - keyStart));
        // A key that runs to ';' or to the end without an '=' is refused. This is also how a bare
        // value holding ';' shows up: the text after the ';' has no '='.
        if (i >= text.size() || text[i] == ';') {
            if (!key.empty()) {
                error = "malformed connection string: item " + std::to_string(itemNumber + 1) +
                        " has no \"=\" (a value holding \";\" must be quoted)";
                return std::nullopt;
            }
            ++i; // empty item
            ++itemNumber;
            continue;
        }
        if (key.empty()) {
            error = "malformed connection string: item " + std::to_string(itemNumber + 1) + " has no key";
            return std::nullopt;
        }
        ++i; // '='
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::string value;
        // A '{' value closes at '}', and a quoted value closes at the same quote character. A
        // doubled closer stands for one, so "{a}}b}" reads as "a}b". After the closer only blanks
        // may come before the ';'.
        if (i < text.size() && (text[i] == '{' || text[i] == '"' || text[i] == '\'')) {
            const char close = text[i] == '{' ? '}' : text[i];
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == close) {
                    if (i + 1 < text.size() && text[i + 1] == close) {
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) {
                error = "malformed connection string: the value of \"" + std::string(key) + "\" has no closing quote";
                return std::nullopt;
            }
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            if (i < text.size() && text[i] != ';') {
                error = "malformed connection string: text after the quoted value of \"" + std::string(key) + "\"";
                return std::nullopt;
            }
        } else {
            const std::size_t start = i;
            while (i < text.size() && text[i] != ';')
                ++i;
            value = std::string(text::trim(text.substr(start, i - start)));
        }
        // Duplicate keys are all kept in order, but get() returns only the first of them.
        cs.m_items.push_back({std::string(key), std::move(value)});
        // This steps past the ';', or one past the end, which ends the loop.
        ++i; // ';' or end
        ++itemNumber;
    }
    return cs;
}

std::optional<std::string> ConnectionString::get(std::string_view key) const
{
    for (const auto& item : m_items)
        if (text::equalsNoCase(item.key, key))
            return item.value;
    return std::nullopt;
}

// A matching key keeps its spelling and its position and only takes the new value; an unknown key
// is appended at the end.
void ConnectionString::set(std::string_view key, std::string value)
{
    for (auto& item : m_items)
        if (text::equalsNoCase(item.key, key)) {
            item.value = std::move(value);
            return;
        }
    m_items.push_back({std::string(key), std::move(value)});
}

void ConnectionString::remove(std::string_view key)
{
    // Every item with a matching key is removed, not only the first.
    std::erase_if(m_items, [&](const ConnectionItem& item) { return text::equalsNoCase(item.key, key); });
}

std::string ConnectionString::toOdbc() const
{
    std::string out;
    for (const auto& item : m_items) {
        if (!out.empty())
            out += ';';
        out += item.key;
        out += '=';
        // A driver name is conventionally braced.
        if (needsBraces(item.value) || (text::equalsNoCase(item.key, "driver") && !item.value.empty()))
            out += braced(item.value);
        else
            out += item.value;
    }
    return out;
}

namespace {

// The TDS protocol version FreeTDS speaks unless the string names one: the one of SQL Server
// 2012 and later (FreeTDS's own default is older than what current servers accept).
constexpr const char* kTdsVersion = "7.4";

// The Driver item comes first, taken from ZS_ODBC_SQLSERVER_DRIVER or else set to "FreeTDS". The
// listed OLE DB keys, Provider among them, are dropped, the known keys are renamed, and unknown
// keys are kept as given. Because set() replaces, a later item that maps to the same ODBC key
// wins; "Server=a;Data Source=b" gives Server=b.
ConnectionString translateSqlServer(const ConnectionString& in)
{
    ConnectionString out;
    const std::string driver = envOr("ZS_ODBC_SQLSERVER_DRIVER", "FreeTDS");
    out.set("Driver", driver);
    for (const auto& item : in.items()) {
        const std::string k = text::lowerAscii(item.key);
        if (k == "provider" || k == "persist security info" || k == "network library" || k == "packet size" ||
            k == "integrated security" || k == "use procedure for prepare" || k == "auto translate")
            continue;
        if (k == "data source" || k == "server" || k == "address" || k == "addr") {
            // A server given as "host,1433" is split into Server=host and Port=1433, both trimmed.
            const auto comma = item.value.find(',');
            if (comma != std::string::npos) {
                out.set("Server", std::string(text::trim(std::string_view(item.value).substr(0, comma))));
                out.set("Port", std::string(text::trim(std::string_view(item.value).substr(comma + 1))));
            } else {
                out.set("Server", item.value);
            }
        } else if (k == "initial catalog" || k == "database") {
            out.set("Database", item.value);
        } else if (k == "user id" || k == "uid" || k == "user") {
            out.set("UID", item.value);
        } else if (k == "password" || k == "pwd") {
            out.set("PWD", item.value);
        } else if (k == "application name") {
            out.set("APP", item.value);
        } else if (k == "workstation id") {
            out.set("WSID", item.value);
        } else {
            out.set(item.key, item.value);
        }
    }
    // TDS_Version is added only for a driver whose name contains "freetds" and only when the
    // string does not already set one.
    if (text::lowerAscii(driver).find("freetds") != std::string::npos && !out.get("TDS_Version"))
        out.set("TDS_Version", kTdsVersion);
    return out;
}

ConnectionString translateOracle(const ConnectionString& in)
{
    ConnectionString out;
    out.set("Driver", envOr("ZS_ODBC_ORACLE_DRIVER", "Oracle"));
    // The database is the service on the server: "host[:port]" and "service" make the easy
    // connect name "host[:port]/service"; without one the data source is a TNS name.
    const std::string dataSource = in.get("Data Source").value_or("");
    const std::string database = in.get("Database").value_or("");
    for (const auto& item : in.items()) {
        const std::string k = text::lowerAscii(item.key);
        if (k == "provider" || k == "persist security info" || k == "plsqlrset" || k == "database")
            continue;
        // For example, Data Source "db:1521" with Database "svc" gives DBQ "db:1521/svc", and when
        // either is empty the other is used alone. DBQ is written only where a Data Source item
        // exists.
        if (k == "data source")
            out.set("DBQ",
                    database.empty() || dataSource.empty() ? dataSource + database : dataSource + "/" + database);
        else if (k == "user id" || k == "uid")
            out.set("UID", item.value);
        else if (k == "password" || k == "pwd")
            out.set("PWD", item.value);
        else
            out.set(item.key, item.value);
    }
    return out;
}

} // namespace

// The checks run in this order: a parse error, no items, a Provider, then a Driver/DSN/FILEDSN,
// and finally a Data Source alone, which gives a SQLite file. Any unknown provider fails with
// kErrNoProvider.
std::optional<ConnectionTarget> resolveConnectionString(std::string_view text, Error& error)
{
    std::string parseError;
    auto cs = ConnectionString::parse(text, parseError);
    if (!cs) {
        error = makeError(ErrorClass::BadArgument, parseError);
        return std::nullopt;
    }
    if (cs->items().empty()) {
        error = makeError(ErrorClass::BadArgument, "empty connection string");
        return std::nullopt;
    }
    ConnectionTarget target;
    const auto provider = cs->get("Provider");
    const auto dataSource = cs->get("Data Source");
    auto sqliteTarget = [&]() -> std::optional<ConnectionTarget> {
        if (!dataSource || dataSource->empty()) {
            error = makeError(ErrorClass::BadArgument, "the connection string names no database file (Data Source)");
            return std::nullopt;
        }
        target.kind = ConnectionTarget::Kind::Sqlite;
        target.sqlitePath = fs::resolveCaseInsensitive(fs::fromWindows(*dataSource)).string();
        return target;
    };
    if (provider) {
        const std::string p = text::lowerAscii(text::trim(*provider));
        // The Jet and ACE OLE DB providers are taken to mean a SQLite file named by Data Source.
        if (p.starts_with("microsoft.jet.oledb") || p.starts_with("microsoft.ace.oledb"))
            return sqliteTarget();
        target.kind = ConnectionTarget::Kind::Odbc;
        if (p == "sqloledb" || p.starts_with("sqloledb.") || p.starts_with("sqlncli") || p.starts_with("msoledbsql")) {
            target.odbcString = translateSqlServer(*cs).toOdbc();
            return target;
        }
        if (p == "msdaora" || p.starts_with("msdaora.") || p.starts_with("oraoledb.oracle")) {
            target.odbcString = translateOracle(*cs).toOdbc();
            return target;
        }
        if (p == "msdasql" || p.starts_with("msdasql.")) {
            // For MSDASQL the Extended Properties value is passed through whole as the ODBC
            // string; without it, the remaining items are re-serialized with Provider removed.
            if (auto extended = cs->get("Extended Properties")) {
                target.odbcString = *extended;
            } else {
                cs->remove("Provider");
                target.odbcString = cs->toOdbc();
            }
            return target;
        }
        error = makeError(ErrorClass::BadArgument,
                          "Provider cannot be found: \"" + std::string(text::trim(*provider)) + "\"");
        error.number = kErrNoProvider;
        return std::nullopt;
    }
    if (cs->get("Driver") || cs->get("DSN") || cs->get("FILEDSN")) {
        target.kind = ConnectionTarget::Kind::Odbc;
        // The given text is passed unchanged rather than re-serialized, so its own quoting is
        // kept.
        target.odbcString = std::string(text);
        return target;
    }
    if (dataSource)
        return sqliteTarget();
    error = makeError(ErrorClass::BadArgument, "the connection string names no provider, driver or data source");
    error.number = kErrNoProvider;
    return std::nullopt;
}

// The text is returned untouched when it does not parse, when its Driver does not contain
// "postgres", or when it already names a Protocol. Otherwise Protocol=7.4-0 is added and the whole
// string is re-serialized through toOdbc().
std::string withDriverDefaults(std::string_view odbcString)
{
    std::string error;
    auto cs = ConnectionString::parse(odbcString, error);
    if (!cs)
        return std::string(odbcString);
    const auto driver = cs->get("Driver");
    if (!driver || text::lowerAscii(*driver).find("postgres") == std::string::npos || cs->get("Protocol"))
        return std::string(odbcString);
    cs->set("Protocol", "7.4-0");
    return cs->toOdbc();
}

// This scan never fails on malformed text. Keys and non-password values are copied byte for byte,
// quoting and blanks included. A password value that is not blank is replaced whole, so
// "UID=sa;PWD={a;b}" becomes "UID=sa;PWD=****", while an empty "PWD=" stays as it is.
std::string maskPasswords(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ';')
            ++i;
        const std::string_view key = text.substr(keyStart, i - keyStart);
        out.append(key);
        if (i >= text.size())
            break;
        if (text[i] == ';') {
            out += ';';
            ++i;
            continue;
        }
        out += '=';
        ++i;
        // The value, quoted or up to the next ';'.
        std::size_t valueStart = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // A quoted value is skipped to its closer so that a ';' inside it does not end the value;
        // doubled closers are stepped over just as parse() does.
        if (i < text.size() && (text[i] == '{' || text[i] == '"' || text[i] == '\'')) {
            const char close = text[i] == '{' ? '}' : text[i];
            ++i;
            while (i < text.size()) {
                if (text[i] == close) {
                    if (i + 1 < text.size() && text[i + 1] == close) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        // Text after a closing quote, up to the next ';', still belongs to the value and is masked
        // along with it.
        while (i < text.size() && text[i] != ';')
            ++i;
        const std::string_view value = text.substr(valueStart, i - valueStart);
        if (isPasswordKey(key) && !text::trim(value).empty())
            out += "****";
        else
            out.append(value);
    }
    return out;
}

std::string maskSecret(std::string_view text, std::string_view secret)
{
    std::string out(text);
    // An empty secret returns the text unchanged; find() would match an empty string at every
    // position.
    if (secret.empty())
        return out;
    std::size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
        out.replace(pos, secret.size(), "****");
        // Skipping the four inserted characters keeps a secret such as "*" from matching inside
        // its own mask.
        pos += 4;
    }
    return out;
}

std::int32_t defaultNumber(ErrorClass kind)
{
    switch (kind) {
    case ErrorClass::None:
        return 0;
    case ErrorClass::Connect:
    case ErrorClass::ConnectionLost:
    case ErrorClass::Internal:
        return kErrUnspecified;
    case ErrorClass::Rejected:
        return kErrRejected;
    case ErrorClass::Timeout:
        return kErrTimeout;
    case ErrorClass::Cancelled:
        return kErrCancelled;
    case ErrorClass::BadArgument:
        return kErrBadArgument;
    case ErrorClass::Usage:
        return kErrClosed;
    }
    // This is reached only for a value outside the enumerators handled above.
    return kErrUnspecified;
}

Error makeError(ErrorClass kind, std::string description, std::string source)
{
    Error e;
    e.kind = kind;
    e.number = defaultNumber(kind);
    e.description = std::move(description);
    e.source = std::move(source);
    return e;
}

} // namespace zs::db
