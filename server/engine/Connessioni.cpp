/*
 * Opens and closes the engine's two connection slots and writes the step lines of the run log.
 * Each open first sleeps the settings' pause, then composes a connection text: for a file database
 * the path is appended to the provider text's last item, and for a server the template's items 1
 * to 4 receive server, database, user and password, braced through the db helpers when needed. For
 * server types a server open also fills the file slot, so both shared pointers hold one connection
 * until both let go. InizioPasso starts the step timer that LogSuccesso reads. Failures keep a
 * run-time error for DescriviErrore when no connection can hold one.
 */
#include "engine/Connessioni.h"

#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "program/Crono.h"
#include "program/ProgramSettings.h"
#include "program/ShellServices.h"
#include "text/ItalianFormat.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace zs::engine {

namespace {

// Source of the run-time error recorded when a server template cannot be composed.
constexpr const char* kSource = "ZentrikServer";

std::vector<std::string> splitItems(const std::string& text)
{
    // Splits at every ";" and keeps empty items, paying no heed to braces: "A=1;B=" gives "A=1"
    // and "B=", "x;" gives "x" and "", and an empty text gives one empty item.
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

/// `item` ("Key=" or "Key=start") with `value` appended, braced as a whole when it needs it so
/// that any character passes as itself. False when the item has no "=" to carry such a value.
bool appendValue(std::string& item, const std::string& value)
{
    // The first "=" ends the key, so a value that itself holds "=" stays part of the value.
    const std::size_t equals = item.find('=');
    // Blanks after the "=" are the template's layout, not the value's (the parser skips them).
    const std::size_t start =
        equals == std::string::npos ? std::string::npos : item.find_first_not_of(" \t", equals + 1);
    const std::string rest = start == std::string::npos ? std::string() : item.substr(start);
    // The part already in the item and the appended value are judged as one value. With item "Data
    // Source=" and value "C:\a.mdb", nothing needs braces and the path is simply appended.
    if (!db::needsBraces(rest + value)) {
        item += value;
        return true;
    }
    // Without an "=", a value that needs no braces is still appended as it is; only one that needs
    // them is refused.
    if (equals == std::string::npos)
        return false;
    // Keeps "Key=" and replaces the rest, including its leading blanks, with the braced whole.
    // With "Server= x" and ";y", rest is "x" and the item becomes "Server=" followed by the braced
    // "x;y".
    item = item.substr(0, equals + 1) + db::quoteValue(rest + value);
    return true;
}

std::string joinItems(const std::vector<std::string>& items)
{
    // Undoes splitItems: {"A=1","B="} gives "A=1;B=", and a trailing empty item gives a trailing
    // ";".
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i)
        joined += (i ? ";" : "") + items[i];
    return joined;
}

} // namespace

// By default the pause blocks the calling thread; setSleeper replaces this.
Connessioni::Connessioni(program::ProgramLog& log, const program::ProgramSettings& settings, program::Crono& crono,
                         program::YieldHook& yield)
    : m_log(log)
    , m_settings(settings)
    , m_crono(crono)
    , m_yield(yield)
    , m_sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{}

Connessioni::~Connessioni() = default;

bool Connessioni::isServerType() const
{
    // Decides whether a server open also fills the file slot and whether ChiudiConnessioni empties
    // it.
    return program::runsOnServer(m_settings.TipoServer);
}

double Connessioni::leadingNumber(std::string_view text)
{
    // Every blank is dropped first, even inside the text, so "1 500" reads 1500.
    std::string s;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            s += c;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t digitsStart = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
    }
    // No digits at all, or only a lone ".", gives 0; ".5" still passes because two characters were
    // read.
    if (i == digitsStart || (i == digitsStart + 1 && s[digitsStart] == '.'))
        return 0;
    // An exponent counts only when a digit follows it: "1.5e3ms" gives 1500, while "2e" and "2e+"
    // give 2.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
            i = j;
        }
    }
    // std::stod throws out of range for "1e999", which then reads as 0.
    try {
        return std::stod(s.substr(0, i));
    } catch (const std::exception&) {
        return 0;
    }
}

void Connessioni::pause()
{
    if (!m_readPause)
        return;
    const auto text = m_readPause();
    if (!text)
        return;
    // A missing reader or setting means no pause; the text is read again at every attempt.
    const double ms = leadingNumber(*text);
    // At most a day: a pause is a courtesy to a busy server, not a way to stop the run.
    if (ms >= 0.5 && ms <= 86'400'000.0)
        m_sleep(static_cast<int>(std::nearbyint(ms)));
}

bool Connessioni::ApriConnessione(const std::string& providerAccess, const std::string& percorsoAccess)
{
    pause();
    // The new connection replaces this slot only; one shared with the server slot lives on there.
    m_connessione = std::make_shared<db::Connection>();
    // Every statement of the step, whoever sends it, runs under the settings' time-out.
    m_connessione->setCommandTimeout(m_settings.TimeoutComandi);
    // A file open never counts as refused for good, whatever the last server open set.
    m_refusedForGood = false;
    // The path is the value of the provider text's last item ("…;Data Source="): braced when it
    // holds what would end or open a value.
    const std::size_t lastItem = providerAccess.rfind(';') == std::string::npos ? 0 : providerAccess.rfind(';') + 1;
    std::string last = providerAccess.substr(lastItem);
    if (!appendValue(last, percorsoAccess))
        last += percorsoAccess;
    if (m_runLock)
        (void)m_connessione->setRunLock(*m_runLock); // not open yet: it cannot fail
    const std::string cs = providerAccess.substr(0, lastItem) + last + ";";
    if (!m_connessione->open(cs)) {
        // Cleared so that no stale error from an earlier failure is reported in place of this
        // connection's own.
        m_currentError = {};
        DescriviErrore("Impossibile aprire la connessione:" + db::maskPasswords(cs));
        return false;
    }
    // The text the connection itself reports is what gets logged.
    m_log.WriteInLog("Apertura connessione:" + m_connessione->reportedConnectionString(), false, false);
    return true;
}

std::optional<std::string> Connessioni::buildServerConnectionString(const std::string& providerTemplate,
                                                                    const std::string& server,
                                                                    const std::string& database,
                                                                    const std::string& user,
                                                                    const std::string& password, std::string& reason)
{
    std::vector<std::string> items = splitItems(providerTemplate);
    // Items beyond the fifth are kept unchanged after the password item.
    if (items.size() < 5) {
        reason = "Il testo del provider ha " + std::to_string(items.size()) +
                 " elementi separati da \";\": ne servono almeno cinque (provider, server, database, utente, password)";
        return std::nullopt;
    }
    // Each value has a label, so the reason names which value failed without quoting it.
    const std::pair<const char*, const std::string*> values[] = {{"il nome del server", &server},
                                                                 {"il nome del database", &database},
                                                                 {"l'utente", &user},
                                                                 {"la password", &password}};
    // Item 0, the provider, is never filled; value i goes into item i+1.
    for (std::size_t i = 0; i < 4; ++i)
        if (!appendValue(items[i + 1], *values[i].second)) {
            reason = std::string("Impossibile comporre la stringa di connessione: ") + values[i].first +
                     " va tra parentesi graffe, ma l'elemento " + std::to_string(i + 1) +
                     " del testo del provider non ha \"=\"";
            return std::nullopt;
        }
    return joinItems(items);
}

std::string Connessioni::connectionLine(const std::string& providerTemplate, const std::string& server,
                                        const std::string& database, const std::string& user,
                                        const std::string& password)
{
    std::vector<std::string> items = splitItems(providerTemplate);
    const std::string* values[] = {&server, &database, &user, &password};
    // Unlike buildServerConnectionString, a short template is tolerated: only the items that exist
    // are filled.
    for (std::size_t i = 1; i < items.size() && i <= 4; ++i) {
        // A non-empty password shows as "****"; an empty one stays empty, so its absence is
        // visible.
        const std::string& value = i == 4 && !password.empty() ? std::string("****") : *values[i - 1];
        if (!appendValue(items[i], value))
            items[i] += db::quoteValue(value);
    }
    return db::maskPasswords(joinItems(items));
}

bool Connessioni::ApriConnessioneServer(const std::string& providerTemplate, const std::string& server,
                                        const std::string& database, const std::string& user,
                                        const std::string& password)
{
    pause();
    // Every logged text passes through both maskers, the item masking and the masking of the
    // password value itself.
    auto masked = [&](const std::string& text) { return db::maskSecret(db::maskPasswords(text), password); };
    std::string reason;
    const auto cs = buildServerConnectionString(providerTemplate, server, database, user, password, reason);
    // Released first, so a failed composition leaves the server slot empty; the file slot is not
    // touched.
    m_connessioneServer.reset();
    // Only the template can mend a string that cannot be composed: no later try does better.
    m_refusedForGood = !cs;
    if (!cs) {
        // No connection exists to hold this error, so the composed reason becomes the reported
        // run-time error and a null connection is passed.
        m_currentError = {5, reason, kSource};
        zs::engine::DescriviErrore(m_log,
                                   "Impossibile aprire la connessione al database:" +
                                       masked(connectionLine(providerTemplate, server, database, user, password)),
                                   nullptr, m_currentError);
        return false;
    }
    m_connessioneServer = std::make_shared<db::Connection>();
    m_connessioneServer->setCommandTimeout(m_settings.TimeoutComandi);
    if (m_runLock)
        (void)m_connessioneServer->setRunLock(*m_runLock); // not open yet: it cannot fail
    if (!m_connessioneServer->open(*cs)) {
        // The server connection's own errors say why (a refused login, an unknown server).
        m_currentError = {};
        zs::engine::DescriviErrore(m_log, "Impossibile aprire la connessione al database:" + masked(*cs),
                                   m_connessioneServer.get(), m_currentError);
        return false;
    }
    m_log.WriteInLog("Apertura connessione:" + masked(m_connessioneServer->reportedConnectionString()), false, false);
    if (isServerType())
        m_connessione = m_connessioneServer;
    return true;
}

bool Connessioni::setRunLock(std::optional<std::int64_t> key)
{
    // Stored before anything else, so later opens take the new key even when the open session
    // refuses it.
    m_runLock = key;
    db::Connection* open = m_connessione && m_connessione->isOpen() ? m_connessione.get() : nullptr;
    // An empty key, or no open file-slot connection, gives true without touching any session.
    return !key || !open || open->setRunLock(*key);
}

void Connessioni::ChiudiConnessione()
{
    // close() acts on the shared object, so after a server open of a server type this also closes
    // what ConnessioneServer holds; only this slot's pointer is released.
    if (m_connessione && m_connessione->isOpen())
        m_connessione->close();
    m_connessione.reset();
}

void Connessioni::ChiudiConnessioni()
{
    if (m_connessioneServer && m_connessioneServer->isOpen())
        m_connessioneServer->close();
    m_connessioneServer.reset();
    // For the other types the file slot keeps its connection.
    if (isServerType())
        m_connessione.reset();
}

program::LogNodeId Connessioni::InizioPasso(std::string_view text)
{
    const program::LogNodeId node = m_log.OutputResponse(text, false, 0);
    if (m_view.setExpanded)
        m_view.setExpanded(node, true);
    // The timer starts after the yield, so the time spent yielding to the interface is not part of
    // the step.
    m_yield.yield();
    m_stepStart = m_crono.AvviaCrono();
    return node;
}

program::LogNodeId Connessioni::DettaglioPasso(std::string_view text)
{
    const program::LogNodeId node = m_log.OutputResponse(text, false, 1);
    // Expands the step line the detail went under, not the detail itself.
    if (const auto parent = m_log.currentParent(); parent && m_view.setExpanded)
        m_view.setExpanded(*parent, true);
    m_yield.yield();
    return node;
}

std::string Connessioni::testoTempo(double seconds)
{
    // Negatives and NaN read "0".
    if (!(seconds >= 0))
        return "0";
    // Rounded to the millisecond before splitting, so 119.9996 s reads "2 minuti e 0".
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    // Example: 61.25 s gives 61250 ms, so 1 minute and a rest of 1.25, which reads "1 minuti e
    // 1,25".
    const std::int64_t minutes = ms / 60000;
    const double rest = static_cast<double>(ms % 60000) / 1000.0;
    const std::string restText = text::formatNumber(rest);
    if (minutes == 0)
        return restText;
    return std::to_string(minutes) + " minuti e " + restText;
}

void Connessioni::LogSuccesso(bool success)
{
    // The timer is stopped even on failure, so a failed step leaves no running time behind.
    const std::int32_t stop = m_crono.FermaCrono();
    if (!success)
        return;
    // The tick wraps like a 32-bit counter: subtract as unsigned, read as signed.
    const auto elapsedMs =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(stop) - static_cast<std::uint32_t>(m_stepStart));
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    const program::LogNodeId node =
        m_log.OutputResponse("eseguito con successo in " + testoTempo(seconds) + " secondi.", false, 1);
    m_log.setImage(node, program::LogImage::Start);
    // Collapses the finished step line and scrolls to it, leaving only its summary in view.
    if (const auto parent = m_log.currentParent()) {
        if (m_view.setExpanded)
            m_view.setExpanded(*parent, false);
        if (m_view.ensureVisible)
            m_view.ensureVisible(*parent);
    }
    m_yield.yield();
}

void Connessioni::DescriviErrore(std::string_view firstLine, const RunTimeError& current)
{
    // The given error is used for this report only and is not stored.
    zs::engine::DescriviErrore(m_log, firstLine, m_connessione.get(), current);
}

void Connessioni::DescriviErrore(std::string_view firstLine)
{
    zs::engine::DescriviErrore(m_log, firstLine, m_connessione.get(), m_currentError);
}

} // namespace zs::engine
