#pragma once
// The lookup plan of the linked tables: what one statement decides for its lookups by one plan
// into one table (when to read the table into a cache, when ascending integer keys are read a
// window at a time, how the keys of an `in (…)` list go to the remote database together), apart
// from the virtual table that asks the remote database. Internal to the module.

#include "db/RecordSet.h"
#include "db/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zs::dblink {

class RowCache;

// A statement that looks rows up by the same columns again and again (a join, a correlated
// update) first sends each lookup to the remote database as a keyed query (a list of keys, an
// `in (…)` of up to kKeysPerQuery keys, as one query). Once its lookups would cost more than
// reading the table (kRowsPerLookup rows a lookup) it reads the columns it uses once into a
// cache and looks up in memory. The table's size is asked once per statement.
inline constexpr int kLookupsBeforeCache = 16;
inline constexpr long long kRowsPerLookup = 64;
inline constexpr std::size_t kKeysPerQuery = 500;
// Keys that come in ascending order (a join along the order of the other table's key) are looked
// up a window at a time: the rows from one key on, kWindowRows of them, answer every key below
// the window's last (or every key, when the window holds fewer rows).
inline constexpr std::size_t kWindowRows = 500;
inline constexpr int kAscendingBeforeWindow = 8;

/// How a constraint compares its column with its value. The numbers are SQLite's own for the
/// operators, so a plan's text reads as the constraints SQLite passed.
enum class Compare : unsigned char { Equal = 2, Greater = 4, AtMost = 8, Less = 16, AtLeast = 32 };

/// The remote SQL operator of a comparison, blanks around it.
const char* sqlOperator(Compare op);

struct Constraint {
    int column = 0;
    Compare op = Compare::Equal;
    bool inList = false; ///< an equality whose whole `in (…)` list comes at once
};

/// A filter's plan as the table's best index hands it to the filter in a text: the columns the
/// statement uses (SQLite's colUsed, in hex), then the constraints passed down,
/// "column:operator" joined by ",", ":in" marking an `in (…)` list.
struct Plan {
    std::uint64_t used = ~std::uint64_t{0};
    std::vector<Constraint> constraints;

    /// The plan of a text as text() writes it; no text: every column, no constraint.
    static Plan parse(const char* text);
    std::string text() const;
    /// Whether every constraint is an equality (there is at least one): a lookup.
    bool isLookup() const;
    /// The columns a statement reads, in order: those marked used (the last bit stands for every
    /// column from the 64th on) and those of the constraints, which SQLite checks again.
    std::vector<int> usedColumns(std::size_t tableColumns) const;
};

/// The terms of the keyed queries for the literals of an `in (…)` list, kKeysPerQuery a term:
/// "column = k" for a single key, "column in (k, …)" for more.
std::vector<std::string> keyTerms(const std::string& column, const std::vector<std::string>& literals);

/// What one statement decided for its lookups by one plan into one table: how large the remote
/// table is (asked once), whether its cache is held or cannot be, and the keys looked up with
/// the window of rows in hand. It decides; the virtual table asks the remote database.
class LookupPlan {
  public:
    explicit LookupPlan(std::string plan)
        : m_plan(std::move(plan))
    {}

    /// The plan's text the lookups were decided for.
    const std::string& plan() const { return m_plan; }

    /// Counts the keys of a filter's lookup (those of its `in (…)` list, or one).
    void count(std::size_t keys) { m_lookups += static_cast<long long>(keys); }

    enum class CacheStep {
        None,    ///< keyed queries: too few lookups yet, the cache in hand, or none can be held
        AskSize, ///< the remote table's size is wanted (once): setRemoteRows
        Fill,    ///< the lookups now cost more than reading the table: read it, then setCache
    };
    CacheStep cacheStep() const;
    /// The remote table's rows; -1 when it cannot be told (no cache is read then).
    void setRemoteRows(long long rows);
    /// The cache read; null when the used columns did not fit the budget or could not be read:
    /// keyed queries to the statement's end.
    void setCache(std::shared_ptr<const RowCache> cache);
    const std::shared_ptr<const RowCache>& cache() const { return m_cache; }

    enum class KeyStep {
        Answered,   ///< the window in hand gave the key's rows
        ReadWindow, ///< the keys ascend closely: read the rows from the key on, then takeWindow
        Keyed,      ///< a keyed query for the key alone
    };
    /// A lookup by one integer key (after count), `field` its column's place in the rows read.
    /// Answered: `rows` holds the key's rows (none, when the window tells there are none).
    KeyStep takeKey(std::int64_t key, std::size_t field, std::optional<db::RecordSet>& rows);
    /// The rows read for a window from `key` on (ordered by it, at most kWindowRows): true with
    /// the key's rows in `rows`; false when the window is of no use (all its rows have the one
    /// key), and the key goes as a keyed query.
    bool takeWindow(db::RecordSet window, std::int64_t key, std::size_t field, std::optional<db::RecordSet>& rows);

  private:
    bool fromWindow(std::int64_t key, std::size_t field, std::optional<db::RecordSet>& rows);

    std::string m_plan;
    long long m_lookups = 0;
    bool m_sized = false;
    long long m_remoteRows = -1; // -1: unknown
    bool m_refused = false;      // no cache can be held: keyed queries to the end
    // Shared with the cursors that give its rows: a cursor keeps them while it reads even after
    // the statement clock or an append dropped this plan, and the last holder gives the cache's
    // bytes back to the process's budget.
    std::shared_ptr<const RowCache> m_cache;

    std::optional<db::RecordSet> m_window;
    std::int64_t m_windowFrom = 0;
    double m_windowTo = 0;
    bool m_windowOpen = false; // the window holds every row from m_windowFrom on
    int m_windowHits = 0;
    double m_windowSpan = static_cast<double>(kWindowRows); // the keys the last full window spanned
    std::optional<std::int64_t> m_lastKey;
    int m_ascending = 0;                                // keys looked up in ascending order, one after another
    std::int64_t m_recent[kAscendingBeforeWindow] = {}; // the last keys, by lookup number
};

} // namespace zs::dblink
