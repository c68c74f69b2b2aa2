/*
 * Adapts the engine's backend port to a db::Connection that it reaches through the Slot callbacks.
 * Each statement call fetches the current connection from the slot and runs the statement.
 * noteOutcome records why the call failed, and lastFailure reports that reason later. Values cross
 * between the engine's SqlValue variant and db::Value in both directions, and openRowSink wraps a
 * db::RowWriter in a RowSink. connessioniSlot binds every slot callback to a Connessioni object
 * and the program settings.
 */
#include "engine/DbEngineBackend.h"

#include "db/Connection.h"
#include "db/RunLock.h"
#include "db/Value.h"
#include "engine/Connessioni.h"
#include "engine/EngineStrings.h"
#include "program/ProgramSettings.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace zs::engine {

namespace {

// Classifies the connection's last error class for the engine; any class not named in the switch
// becomes Rejected.
FailureKind failureOf(const db::Connection& c)
{
    switch (c.lastErrorClass()) {
    case db::ErrorClass::None:
        return FailureKind::None;
    case db::ErrorClass::ConnectionLost:
        return FailureKind::ConnectionLost;
    case db::ErrorClass::Timeout:
        return FailureKind::TimedOut;
    case db::ErrorClass::Cancelled:
        return FailureKind::Cancelled;
    case db::ErrorClass::Internal:
        // A fault of the program: neither a reconnection nor another form of the statement cures it.
        return FailureKind::Internal;
    default:
        // A statement on a connection that never opened, a refused statement, a bad value:
        // none of them is cured by waiting and reconnecting.
        return FailureKind::Rejected;
    }
}

// Boolean reads as an integer. A value whose conversion yields nothing becomes 0, 0.0 or a default
// DateTime rather than null. A type outside the switch becomes null.
SqlValue toSqlValue(const db::Value& v)
{
    switch (v.type()) {
    case db::Value::Type::Null:
        return std::monostate{};
    case db::Value::Type::Integer:
    case db::Value::Type::Boolean:
        return v.toInt().value_or(0);
    case db::Value::Type::Double:
        return v.toDouble().value_or(0.0);
    case db::Value::Type::DateTime:
        return v.toDateTime().value_or(time::DateTime{});
    case db::Value::Type::Text:
        return *v.text();
    }
    return std::monostate{};
}

// std::monostate becomes a default-constructed db::Value; every other alternative goes to the
// db::Value constructor taking that type.
db::Value toDbValue(const SqlValue& v)
{
    return std::visit(
        [](const auto& x) -> db::Value {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return db::Value();
            else
                return db::Value(x);
        },
        v);
}

class DbRowSink : public RowSink {
  public:
    DbRowSink(db::RowWriter writer, std::vector<std::string> columns)
        : m_writer(std::move(writer))
        , m_columns(std::move(columns))
    {}
    // Values are paired with columns by position, up to the shorter of the two lists, so with 3
    // columns and 2 values only the first two columns are set. The first set that fails returns
    // false before update is called.
    bool addRow(std::span<const SqlValue> values) override
    {
        m_writer.addNew();
        for (std::size_t i = 0; i < values.size() && i < m_columns.size(); ++i)
            if (!m_writer.set(m_columns[i], toDbValue(values[i])))
                return false;
        return m_writer.update();
    }

  private:
    db::RowWriter m_writer;
    std::vector<std::string> m_columns;
};

} // namespace

bool DbEngineBackend::open()
{
    const bool ok = m_slot.open();
    // The failed connection stays in the slot: its errors say whether another try could do better.
    const db::Connection* c = ok ? nullptr : connection();
    // This flag is recomputed on every open, so a later successful open clears it. It becomes true
    // only when the open failed and either the connection's first error is marked lasting or the
    // slot's refusedForGood callback, when one is bound, returns true.
    m_openRefusedForGood = !ok && ((c && !c->errors().empty() && c->errors().front().lasting) ||
                                   (m_slot.refusedForGood && m_slot.refusedForGood()));
    return ok;
}

bool DbEngineBackend::noteOutcome(bool ok)
{
    db::Connection* c = connection();
    // With no connection in the slot the failure counts as Rejected. Returning ok lets each caller
    // return noteOutcome(...) directly.
    m_failure = ok ? FailureKind::None : (c ? failureOf(*c) : FailureKind::Rejected);
    return ok;
}

void DbEngineBackend::setCommandTimeout(int seconds)
{
    if (db::Connection* c = connection())
        c->setCommandTimeout(seconds);
}

bool DbEngineBackend::execute(const std::string& sql, ExecuteMode mode)
{
    db::Connection* c = connection();
    if (!c)
        return noteOutcome(false);
    return noteOutcome(mode == ExecuteMode::Async ? c->executeAsync(sql) : c->execute(sql));
}

bool DbEngineBackend::isExecuting()
{
    db::Connection* c = connection();
    // Without a connection this is false, so a polling loop over it ends at once.
    return c && c->isExecuting();
}

void DbEngineBackend::waitForCompletion(int ms)
{
    if (db::Connection* c = connection())
        c->waitFor(std::chrono::milliseconds(ms));
}

void DbEngineBackend::cancel()
{
    if (db::Connection* c = connection())
        c->cancel();
}

bool DbEngineBackend::finishStatement()
{
    db::Connection* c = connection();
    // A missing connection counts as a failed end, which noteOutcome records as Rejected.
    return noteOutcome(c && c->endExecute());
}

db::Dialect DbEngineBackend::dialect() const
{
    const db::Connection* c = connection();
    return c && c->isOpen() ? c->dialect() : db::Dialect::None;
}

void DbEngineBackend::rollback()
{
    db::Connection* c = connection();
    // rollback never calls noteOutcome, so lastFailure still describes the statement that failed
    // before it.
    if (!c || !c->isOpen())
        return;
    // "no transaction is active" when the failure has rolled it back already: not a failure of
    // the step's, and not a detail of the next error line.
    (void)c->execute("ROLLBACK");
    c->clearErrors();
}

bool DbEngineBackend::queryValue(const std::string& sql, SqlValue& value)
{
    db::Connection* c = connection();
    if (!c)
        return noteOutcome(false);
    std::optional<db::RecordSet> rs = c->query(sql);
    if (!rs)
        return noteOutcome(false);
    // Only the first column of the first row is read, and no row gives an empty SqlValue. On any
    // failure, value is left as the caller passed it.
    value = rs->eof() ? SqlValue{} : toSqlValue(rs->value(std::size_t{0}));
    return noteOutcome(true);
}

bool DbEngineBackend::runLockStatements(std::int64_t key, db::RunLockStatements& out) const
{
    db::Connection* c = connection();
    if (!c)
        return false;
    // Returns false both when the slot holds no connection and when the database layer has no
    // statements for this dialect. m_failure is not touched here.
    auto statements = db::runLockStatements(c->dialect(), key);
    if (!statements)
        return false;
    out = std::move(*statements);
    return true;
}

bool DbEngineBackend::holdRunLock(std::optional<std::int64_t> key)
{
    // A slot with no setRunLock callback treats the lock as held, so the call succeeds and records
    // no failure.
    return noteOutcome(!m_slot.setRunLock || m_slot.setRunLock(key));
}

std::unique_ptr<RowSink> DbEngineBackend::openRowSink(const std::string& source, std::span<const std::string> columns)
{
    db::Connection* c = connection();
    if (!c) {
        noteOutcome(false);
        return nullptr;
    }
    std::optional<db::RowWriter> writer = c->openRowWriter(source);
    if (!writer) {
        noteOutcome(false);
        return nullptr;
    }
    noteOutcome(true);
    // The column names are copied into the sink, so the sink does not depend on the caller's span
    // once this returns.
    return std::make_unique<DbRowSink>(std::move(*writer), std::vector<std::string>(columns.begin(), columns.end()));
}

DbEngineBackend::Slot connessioniSlot(Connessioni& c, const program::ProgramSettings& settings)
{
    DbEngineBackend::Slot s;
    // The lambdas keep references to c and settings, so both must outlive the slot. Settings are
    // read at each call, so the server type in force at that moment chooses between the server
    // open and the Access open.
    s.open = [&c, &settings] {
        if (program::runsOnServer(settings.TipoServer))
            return c.ApriConnessioneServer(settings.ProviderServer, settings.NomeServer, settings.NomeDatabase,
                                           settings.UtenteServer, settings.PasswordServer);
        return c.ApriConnessione(settings.ProviderAccess, settings.PercorsoAccess);
    };
    s.close = [&c, &settings] {
        if (program::runsOnServer(settings.TipoServer))
            c.ChiudiConnessioni();
        else
            c.ChiudiConnessione();
    };
    s.connection = [&c] { return c.Connessione(); };
    s.refusedForGood = [&c] { return c.openRefusedForGood(); };
    s.inizioPasso = [&c](const std::string& t) { return c.InizioPasso(t); };
    s.dettaglioPasso = [&c](const std::string& t) { return c.DettaglioPasso(t); };
    s.logSuccesso = [&c](bool ok) { c.LogSuccesso(ok); };
    s.descriviErrore = [&c](const std::string& t) { c.DescriviErrore(t); };
    s.descriviErroreCorrente = [&c](const std::string& t, const RunTimeError& e) { c.DescriviErrore(t, e); };
    s.setRunLock = [&c](std::optional<std::int64_t> key) { return c.setRunLock(key); };
    return s;
}

} // namespace zs::engine
