/*
 * Plans and paces remote lookups for a database link. A Plan records which columns a query reads,
 * as a 64-bit mask, plus its comparison constraints, and round-trips through text of the form
 * "mask|col:op[:in],...". keyTerms splits key literals into SQL terms. LookupPlan watches a run of
 * key lookups. After enough lookups it asks the caller for the remote row count and then a cache.
 * When keys ascend closely, takeKey returns ReadWindow, and the caller passes the rows it read to
 * takeWindow, which answers later keys from them.
 */
#include "dblink/LookupPlan.h"

#include <algorithm>
#include <cstdlib>

namespace zs::dblink {

const char* sqlOperator(Compare op)
{
    switch (op) {
    case Compare::Equal:
        return " = ";
    case Compare::Greater:
        return " > ";
    case Compare::AtLeast:
        return " >= ";
    case Compare::Less:
        return " < ";
    // Any other value maps to "<=", including an op number cast unchecked from parsed text.
    default:
        return " <= ";
    }
}

Plan Plan::parse(const char* text)
{
    Plan plan;
    if (!text)
        return plan;
    const std::string s(text);
    const std::size_t bar = s.find('|');
    if (bar == std::string::npos)
        return plan;
    // strtoull reads the hex mask and stops at the first non-hex character, so a missing mask
    // gives 0.
    plan.used = std::strtoull(s.substr(0, bar).c_str(), nullptr, 16);
    std::size_t pos = bar + 1;
    while (pos < s.size()) {
        const std::size_t comma = s.find(',', pos);
        const std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const std::size_t colon = item.find(':');
        // Items without a colon are skipped. atoi stops at the colon, so "3:0:in" gives column 3,
        // op 0, inList true.
        if (colon != std::string::npos)
            plan.constraints.push_back({std::atoi(item.c_str()),
                                        static_cast<Compare>(std::atoi(item.c_str() + colon + 1)),
                                        item.find(":in") != std::string::npos});
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return plan;
}

std::string Plan::text() const
{
    std::string out;
    // Always writes 16 digits, most significant first, so used 0x5 becomes "0000000000000005",
    // which parse reads back.
    for (int shift = 60; shift >= 0; shift -= 4)
        out += "0123456789abcdef"[(used >> shift) & 15];
    out += '|';
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const Constraint& k = constraints[i];
        out += (i ? "," : "") + std::to_string(k.column) + ":" + std::to_string(static_cast<int>(k.op)) +
               (k.inList ? ":in" : "");
    }
    return out;
}

bool Plan::isLookup() const
{
    // An empty constraint list is not a lookup; otherwise every constraint must be Equal.
    return !constraints.empty() && std::all_of(constraints.begin(), constraints.end(),
                                               [](const Constraint& k) { return k.op == Compare::Equal; });
}

std::vector<int> Plan::usedColumns(std::size_t tableColumns) const
{
    std::vector<bool> marked(tableColumns);
    for (std::size_t i = 0; i < marked.size(); ++i)
        marked[i] = (used >> std::min<std::size_t>(i, 63) & 1) != 0;
    // Constraint columns outside the table are ignored rather than growing the result.
    for (const Constraint& k : constraints)
        if (k.column >= 0 && static_cast<std::size_t>(k.column) < tableColumns)
            marked[static_cast<std::size_t>(k.column)] = true;
    std::vector<int> out;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i])
            out.push_back(static_cast<int>(i));
    return out;
}

std::vector<std::string> keyTerms(const std::string& column, const std::vector<std::string>& literals)
{
    std::vector<std::string> terms;
    // Each term covers up to kKeysPerQuery literals; no literals give no terms.
    for (std::size_t from = 0; from < literals.size(); from += kKeysPerQuery) {
        const std::size_t to = std::min(literals.size(), from + kKeysPerQuery);
        // A batch of one literal uses "col = x"; larger batches use "col in (a, b)".
        std::string term = column + (to - from == 1 ? " = " : " in (");
        for (std::size_t i = from; i < to; ++i)
            term += (i > from ? ", " : "") + literals[i];
        term += to - from == 1 ? "" : ")";
        terms.push_back(std::move(term));
    }
    return terms;
}

LookupPlan::CacheStep LookupPlan::cacheStep() const
{
    // The steps run in order: AskSize until setRemoteRows is called, then Fill only for a known,
    // non-negative count small enough for the lookups made. Once a cache is set or refused, the
    // result is None.
    if (m_cache || m_refused || m_lookups < kLookupsBeforeCache)
        return CacheStep::None;
    if (!m_sized)
        return CacheStep::AskSize;
    if (m_remoteRows < 0 || m_remoteRows > m_lookups * kRowsPerLookup)
        return CacheStep::None;
    return CacheStep::Fill;
}

void LookupPlan::setRemoteRows(long long rows)
{
    m_sized = true;
    m_remoteRows = rows;
}

void LookupPlan::setCache(std::shared_ptr<const RowCache> cache)
{
    m_cache = std::move(cache);
    // A null cache counts as refused, so cacheStep stops asking.
    m_refused = !m_cache;
}

LookupPlan::KeyStep LookupPlan::takeKey(std::int64_t key, std::size_t field, std::optional<db::RecordSet>& rows)
{
    // Counts consecutive strictly rising keys; an equal or lower key resets the run to 0.
    m_ascending = m_lastKey && key > *m_lastKey ? m_ascending + 1 : 0;
    m_lastKey = key;
    auto& earlier = m_recent[m_lookups % kAscendingBeforeWindow]; // the key that many lookups ago
    // spanned is later compared with m_windowSpan, the key range the last full window covered.
    const std::int64_t spanned = key - earlier;
    earlier = key;
    if (fromWindow(key, field, rows))
        return KeyStep::Answered;
    // A window that answered only the lookup that read it: the keys are too far apart.
    if (m_window && m_windowHits <= 1)
        m_ascending = 0;
    // Any key the window could not answer drops it, so a following ReadWindow starts a fresh one.
    m_window.reset();
    // A window once the last keys ascend close enough together that one would have held them.
    if (m_ascending >= kAscendingBeforeWindow && static_cast<double>(spanned) <= m_windowSpan)
        return KeyStep::ReadWindow;
    return KeyStep::Keyed;
}

bool LookupPlan::takeWindow(db::RecordSet window, std::int64_t key, std::size_t field,
                            std::optional<db::RecordSet>& rows)
{
    m_windowFrom = key;
    // An empty window leaves last as a default Value, which is not numeric, so the window is open.
    const db::Value last = window.rowCount() ? window.at(window.rowCount() - 1, field) : db::Value();
    const bool numeric = last.type() == db::Value::Type::Integer || last.type() == db::Value::Type::Double;
    // Past the numbers a SQLite column orders its texts: every number from the key on is in.
    m_windowOpen = window.rowCount() < kWindowRows || !numeric;
    m_windowTo = numeric ? last.toDouble().value_or(0) : 0;
    // Only a full numeric window sets the span: key 100 with last row 180 gives 80.
    if (!m_windowOpen)
        m_windowSpan = m_windowTo - static_cast<double>(key);
    m_windowHits = 0;
    m_window = std::move(window);
    if (fromWindow(key, field, rows))
        return true;
    m_window.reset(); // every row of the window has the one key: no use
    return false;
}

/// The rows of the window whose key equals `key`; false when the window does not tell (no
/// window, or the key outside it).
bool LookupPlan::fromWindow(std::int64_t key, std::size_t field, std::optional<db::RecordSet>& rows)
{
    const auto exact = static_cast<double>(key);
    // A closed window excludes its last key itself, since rows with that key may run past the
    // window's end.
    if (!m_window || key < m_windowFrom || (!m_windowOpen && exact >= m_windowTo))
        return false;
    std::vector<std::vector<db::Value>> found;
    for (std::size_t r = 0; r < m_window->rowCount(); ++r) {
        const db::Value& v = m_window->at(r, field);
        // Only integer or double cells can match; text cells never do.
        if ((v.type() == db::Value::Type::Integer && v.toInt() == key) ||
            (v.type() == db::Value::Type::Double && v.toDouble() == exact)) {
            std::vector<db::Value> row;
            for (std::size_t f = 0; f < m_window->fieldCount(); ++f)
                row.push_back(m_window->at(r, f));
            found.push_back(std::move(row));
        }
    }
    // A covered key with no matching rows still answers, with an empty RecordSet, and counts as a
    // hit.
    ++m_windowHits;
    rows.emplace(m_window->columns(), std::move(found));
    return true;
}

} // namespace zs::dblink
